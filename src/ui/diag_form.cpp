/*
 * Implements the diagnostics window: a table model holding a capped copy of the channel's rows,
 * and the form that builds the category check boxes, the list and the buttons, creates the channel
 * and hands it to the board. A timer calls Drain every kPollMs; Drain asks the channel for the
 * rows past the mark next_ and either appends them or, when the channel reports the mark out of
 * step, replaces the whole list. Each box toggle writes straight into the channel's per-category
 * or log-all flag. Copy and export both take the channel's own list text, not the model's rows.
 */
#include "ui/diag_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>

#include "ui/main_form.h"
#include "ui/ui_fonts.h"

// Set by the constructor before the channel exists, and cleared again if the channel cannot be
// made or when this form is destroyed.
TDiagForm* DiagForm = nullptr;

// ---- DiagListModel ------------------------------------------------------------------

int DiagListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows; any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DiagListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant DiagListModel::data(const QModelIndex& index, int role) const {
    // Only the display role is served; other roles and rows past the end give an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const DiagRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (index.column() == 0) return QString::fromLatin1(DiagTypeText(row.category));
    // The message is read by its stored length, not up to a zero byte, and taken as Latin-1.
    return QString::fromLatin1(row.text.data(), static_cast<qsizetype>(row.text.size()));
}

QVariant DiagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    return section == 0 ? QStringLiteral("Type") : QStringLiteral("Diagnostic Message");
}

// Keeps rows_ at no more than kMaxRows. Were the cap 12, with 10 rows kept and 5 arriving, total
// is 15 and excess 3: rows 0 to 2 are removed, leaving 7, and the 5 new rows are inserted as rows
// 7 to 11.
void DiagListModel::Append(std::vector<DiagRow>&& rows) {
    if (rows.empty()) return;
    // A batch as large as the cap would push out every old row, so a reset that keeps the batch's
    // newest rows costs less than removing and inserting.
    if (rows.size() >= DiagChannel::kMaxRows) {
        Replace(std::move(rows));
        return;
    }
    const std::size_t total = rows_.size() + rows.size();
    if (total > DiagChannel::kMaxRows) {
        // The oldest rows are removed and announced before the insert, so the view never sees more
        // than the cap or stale indices.
        const int excess = static_cast<int>(total - DiagChannel::kMaxRows);
        beginRemoveRows({}, 0, excess - 1);
        rows_.erase(rows_.begin(), rows_.begin() + excess);
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (DiagRow& row : rows) rows_.push_back(std::move(row));
    endInsertRows();
}

// Resets the view, since the whole content changes at once.
void DiagListModel::Replace(std::vector<DiagRow>&& rows) {
    beginResetModel();
    rows_.clear();
    // Only the newest kMaxRows are kept: were the cap 12 and 15 rows given, skip is 3 and rows 3
    // to 14 are moved in.
    const std::size_t skip = rows.size() > DiagChannel::kMaxRows ? rows.size() - DiagChannel::kMaxRows : 0;
    for (std::size_t i = skip; i < rows.size(); ++i) rows_.push_back(std::move(rows[i]));
    endResetModel();
}

void DiagListModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// ---- TDiagForm ------------------------------------------------------------------------

namespace {

// One category box: its object name, caption and position in the group box.
struct BoxRow {
    const char* name;
    const char* caption;
    int left, top, width;
};
// Positions inside the group box; the index is the category.
constexpr BoxRow kBoxes[kDiagCategoryCount] = {
    {"ChkCPU", "CPU", 12, 20, 97},           {"ChkPIC", "PIC/EEPROM", 115, 20, 97},
    {"ChkTimer", "Timer", 218, 20, 97},      {"ChkAudio", "Audio", 321, 20, 97},
    {"ChkKUVOMisc", "KUVO Misc", 12, 40, 97}, {"ChkPalette", "Palette", 115, 40, 97},
    {"ChkVideo", "Video", 218, 40, 97},      {"ChkKBMouse", "KB/Mouse", 321, 40, 97},
    {"ChkMathsUnit", "Maths Unit", 12, 63, 97}, {"ChkSDMMC", "SD/MMC", 115, 60, 97},
    {"ChkRS232", "RS232", 218, 60, 97},      {"ChkUnused8", "Unused", 321, 60, 96},
};

// Buttons share one 75 by 25 size; auto-default is off, so a focused button does not become the
// window's default button.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 75, 25);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TDiagForm::TDiagForm(const std::filesystem::path& logPath, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint) {
    // Set before the channel is made; if DiagChannel throws, the catch clears it again and
    // rethrows, so the global never points at a half-built form.
    DiagForm = this;
    setObjectName(QStringLiteral("DiagForm"));
    setWindowTitle(QStringLiteral("Device Diagnostics Monitor"));
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(444, 551);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    try {
        channel_ = std::make_unique<DiagChannel>(logPath);
    } catch (...) {
        DiagForm = nullptr;
        throw;
    }

    GrpFilters = new QGroupBox(QStringLiteral(" Messages to Display "), this);
    GrpFilters->setObjectName(QStringLiteral("GrpFilters"));
    GrpFilters->setGeometry(8, 8, 425, 125);
    for (int i = 0; i < kDiagCategoryCount; ++i) {
        const BoxRow& row = kBoxes[i];
        auto* box = new QCheckBox(QString::fromLatin1(row.caption), GrpFilters);
        box->setObjectName(QString::fromLatin1(row.name));
        box->setGeometry(row.left, row.top, row.width, 17);
        // The Tag property carries the category index that ChkTypeModified reads back, so one
        // handler serves every box.
        box->setProperty("Tag", i);
        connect(box, &QCheckBox::toggled, this, [this, box] { ChkTypeModified(box); });
        categoryBoxes[static_cast<std::size_t>(i)] = box;
    }
    // The named pointers alias categoryBoxes by index, in kBoxes order.
    ChkCPU = categoryBoxes[0];
    ChkPIC = categoryBoxes[1];
    ChkTimer = categoryBoxes[2];
    ChkAudio = categoryBoxes[3];
    ChkKUVOMisc = categoryBoxes[4];
    ChkPalette = categoryBoxes[5];
    ChkVideo = categoryBoxes[6];
    ChkKBMouse = categoryBoxes[7];
    ChkMathsUnit = categoryBoxes[8];
    ChkSDMMC = categoryBoxes[9];
    ChkRS232 = categoryBoxes[10];
    ChkUnused8 = categoryBoxes[11];
    ChkLogToFile = new QCheckBox(
        QStringLiteral("Log ALL Messages to Log File (CAUTION! Large file produced, VERY SLOW)"), GrpFilters);
    ChkLogToFile->setObjectName(QStringLiteral("ChkLogToFile"));
    ChkLogToFile->setGeometry(12, 96, 397, 17);
    connect(ChkLogToFile, &QCheckBox::toggled, this, &TDiagForm::ChkLogModified);

    ListMessages = new QTableView(this);
    ListMessages->setObjectName(QStringLiteral("ListMessages"));
    ListMessages->setGeometry(8, 139, 425, 372);
    ListMessages->setFont(uifonts::Mono(11));
    ListMessages->setModel(&model_);
    ListMessages->setShowGrid(true);
    ListMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListMessages->setWordWrap(false);
    ListMessages->setSortingEnabled(false);
    ListMessages->verticalHeader()->hide();
    ListMessages->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are fixed at the list font's height plus 3 pixels.
    ListMessages->verticalHeader()->setDefaultSectionSize(QFontMetrics(ListMessages->font()).height() + 3);
    QHeaderView* header = ListMessages->horizontalHeader();
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->resizeSection(0, 60);
    header->resizeSection(1, 340);

    BtnClear = MakeButton(this, "BtnClear", "Clear", 8, 517);
    BtnCopy = MakeButton(this, "BtnCopy", "Copy All", 89, 518);
    BtnExport = MakeButton(this, "BtnExport", "Export All...", 170, 517);
    BtnClose = MakeButton(this, "BtnClose", "Close", 358, 517);
    connect(BtnClear, &QPushButton::clicked, this, &TDiagForm::BtnClearClick);
    connect(BtnCopy, &QPushButton::clicked, this, &TDiagForm::BtnCopyClick);
    connect(BtnExport, &QPushButton::clicked, this, &TDiagForm::BtnExportClick);
    connect(BtnClose, &QPushButton::clicked, this, &TDiagForm::BtnCloseClick);

    // The flags start as the boxes are: all clear.
    channel_->SetLogAll(ChkLogToFile->isChecked());
    for (int i = 0; i < kDiagCategoryCount; ++i)
        channel_->SetEnabled(static_cast<DiagCategory>(i), categoryBoxes[static_cast<std::size_t>(i)]->isChecked());

    // Centres the window on the primary screen's free area, when there is a screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, &TDiagForm::Drain);
    pollTimer_->start(kPollMs);

    // The channel goes to the board last, once the model, list and timer exist; with no board,
    // nothing posts until one is given the channel elsewhere.
    if (KUVOBoard != nullptr) KUVOBoard->SetDiagnostics(channel_.get());
}

TDiagForm::~TDiagForm() {
    // The board goes first at exit; should it still exist, it stops posting.
    if (KUVOBoard != nullptr) KUVOBoard->SetDiagnostics(nullptr);
    channel_.reset();  // closes the log file
    // Only clears the global when it still points at this form.
    if (DiagForm == this) DiagForm = nullptr;
}

// TakeRowsSince advances next_ and reports whether the mark was still in step; if not, the rows it
// gives replace the list, otherwise any new rows are appended.
void TDiagForm::Drain() {
    std::vector<DiagRow> rows;
    const bool inStep = channel_->TakeRowsSince(&next_, &rows);
    if (!inStep)
        model_.Replace(std::move(rows));
    else if (!rows.empty())
        model_.Append(std::move(rows));
    else
        return;
    // Reached only when the list changed; an in-step look with no new rows returns early and
    // leaves the scroll position alone.
    ListMessages->scrollToBottom();
}

void TDiagForm::ChkTypeModified(QCheckBox* sender) {
    channel_->SetEnabled(static_cast<DiagCategory>(sender->property("Tag").toInt()), sender->isChecked());
}

void TDiagForm::ChkLogModified() { channel_->SetLogAll(ChkLogToFile->isChecked()); }

void TDiagForm::BtnClearClick() {
    channel_->Clear();  // the log file keeps what it has
    // Draining at once shows the cleared list now rather than at the next timer tick.
    Drain();
}

void TDiagForm::BtnCopyClick() {
    // Brings the view up to date before the channel's text is copied.
    Drain();
    const std::string text = channel_->ListText();
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text.c_str()));  // up to the zero byte
}

void TDiagForm::BtnExportClick() {
    if (SaveDialog == nullptr) {  // made when first needed: a file dialog watches folders
        SaveDialog = new QFileDialog(this);
        SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
        SaveDialog->setWindowTitle(QStringLiteral("Export Diagnostic Messages"));
        SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog->setFileMode(QFileDialog::AnyFile);
        SaveDialog->setNameFilter(QStringLiteral("Text Files (*.txt)"));
        SaveDialog->setDefaultSuffix(QStringLiteral("txt"));
        // Overwrite confirmation stays on, so choosing an existing file asks first.
        SaveDialog->setOption(QFileDialog::DontConfirmOverwrite, false);
        SaveDialog->setSizeGripEnabled(true);
    }
    if (SaveDialog->exec() != QDialog::Accepted) return;
    const QStringList files = SaveDialog->selectedFiles();
    // A cancelled dialog or an empty selection writes nothing.
    if (!files.isEmpty()) ExportTo(files.first());
}

// Writes the channel's list text byte for byte, truncating any existing file; an open failure, a
// short write or a failed flush each yields a message naming the file and the device's error text.
bool TDiagForm::ExportTo(const QString& fileName) {
    const std::string text = channel_->ListText();
    QFile file(fileName);
    QString error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error = QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    else if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
             !file.flush())
        error = QStringLiteral("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    if (error.isEmpty()) return true;
    QMessageBox::critical(this, QApplication::applicationName(), error);
    return false;
}

void TDiagForm::BtnCloseClick() { close(); }
