/*
 * Two viewers share this file. TBitmapViewer turns its option fields into a BitmapView through
 * ReadOptions, draws it with DrawBitmap and keeps that view in shown_ so the hover line decodes
 * pixels with the same options. The first Redraw that has a snapshot fills every field once
 * through FromRegisters. The setting_ flag stops the field setters' change signals from reaching
 * OptionsChanged while the code itself writes the fields. TLineCopViewer fills a status label and
 * a table from ListLineCop, reusing the table items between redraws, and RenderListing paints
 * those same texts into an image for saving.
 */
#include "ui/viewers_bitmap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ui_fonts.h"
#include "ui/video_viewers.h"
#include "ui/viewers_tiles.h"  // ViewerImage, HexText
#include "video/video_formats.h"

namespace {

// Caps the width and height that ReadOptions accepts; FromRegisters clamps register values to it
// so that its own output always passes.
constexpr int kMaxSide = 2048;  // the largest bitmap width or height shown
constexpr uint32_t kVramMask = video_format::kVramMask;

// A number typed into a field: decimal, or hexadecimal with "0x" or "$"
// before it (or always hexadecimal, for the address fields).
bool ParseNumber(const QString& text, bool hex, uint32_t low, uint32_t high, uint32_t* value) {
    QString t = text.trimmed();
    int base = hex ? 16 : 10;
    // A prefix overrides the hex flag in either direction: in the decimal width field "0x1F" gives
    // 31 and "$20" gives 32. In the address fields a bare "10000" is already hexadecimal.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        t = t.mid(2);
        base = 16;
    } else if (t.startsWith(QLatin1Char('$'))) {
        t = t.mid(1);
        base = 16;
    }
    // A bare prefix such as "0x" or "$" leaves nothing to parse and is rejected.
    if (t.isEmpty()) return false;
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, base);
    // The bounds are inclusive and are checked on the 64-bit value before narrowing, so an
    // out-of-range entry is refused rather than wrapped; for example, width "0" fails against low
    // 1.
    if (!ok || v < low || v > high) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

QLineEdit* AddField(QHBoxLayout* row, QWidget* parent, const QString& caption, const QString& name,
                    int chars) {
    row->addWidget(new QLabel(caption, parent));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // The field is sized in digit widths plus 12 pixels of frame: 7 digits for addresses, 5 for
    // sizes, 4 for the modulo.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12);
    row->addWidget(edit);
    return edit;
}

}  // namespace

// ---- TBitmapViewer -------------------------------------------------------------

TBitmapViewer::TBitmapViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("Bitmap"), QStringLiteral("BitmapViewer"), QStringLiteral("kuvo-bitmap.png"),
                  2, parent) {
    resize(840, 600);
    // Two rows of options: where the data lies, then its shape.
    auto* column = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    column->addLayout(first);
    column->addLayout(second);
    Options->addLayout(column);

    first->addWidget(new QLabel(QStringLiteral("Mode:"), this));
    ModeBox = new QComboBox(this);
    ModeBox->setObjectName(QStringLiteral("ModeBox"));
    ModeBox->addItems({QStringLiteral("Planar"), QStringLiteral("Chunky")});
    first->addWidget(ModeBox);
    EditAddress = AddField(first, this, QStringLiteral("Address:"), QStringLiteral("EditAddress"), 7);
    CheckPlanesFromRegisters = new QCheckBox(QStringLiteral("Planes from registers"), this);
    CheckPlanesFromRegisters->setObjectName(QStringLiteral("CheckPlanesFromRegisters"));
    CheckPlanesFromRegisters->setChecked(true);
    first->addWidget(CheckPlanesFromRegisters);
    EditPlaneSize = AddField(first, this, QStringLiteral("Plane size:"), QStringLiteral("EditPlaneSize"), 7);
    BtnFromRegisters = new QPushButton(QStringLiteral("From Registers"), this);
    BtnFromRegisters->setObjectName(QStringLiteral("BtnFromRegisters"));
    first->addWidget(BtnFromRegisters);
    first->addStretch(1);

    second->addWidget(new QLabel(QStringLiteral("Planes:"), this));
    PlanesBox = new QSpinBox(this);
    PlanesBox->setObjectName(QStringLiteral("PlanesBox"));
    PlanesBox->setRange(1, 8);
    second->addWidget(PlanesBox);
    EditWidth = AddField(second, this, QStringLiteral("Width:"), QStringLiteral("EditWidth"), 5);
    EditHeight = AddField(second, this, QStringLiteral("Height:"), QStringLiteral("EditHeight"), 5);
    EditModulo = AddField(second, this, QStringLiteral("Modulo:"), QStringLiteral("EditModulo"), 4);
    second->addWidget(new QLabel(QStringLiteral("Palette:"), this));
    PaletteBox = new QComboBox(this);
    PaletteBox->setObjectName(QStringLiteral("PaletteBox"));
    PaletteBox->addItems({QStringLiteral("0"), QStringLiteral("1")});
    second->addWidget(PaletteBox);
    second->addStretch(1);

    // The default plane size matches the FromRegisters formula for 320 by 200 planar: (320 + 7) /
    // 8 = 40 bytes a line, times 200 lines, gives 8000 = 0x1F40.
    EditAddress->setText(QStringLiteral("0x00000"));
    EditPlaneSize->setText(QStringLiteral("0x01F40"));
    EditWidth->setText(QStringLiteral("320"));
    EditHeight->setText(QStringLiteral("200"));
    EditModulo->setText(QStringLiteral("0"));
    EditAddress->setToolTip(
        QStringLiteral("Video address of plane 0 (chunky: of the first pixel), hexadecimal"));
    EditPlaneSize->setToolTip(QStringLiteral("From one plane to the next, hexadecimal"));
    EditModulo->setToolTip(QStringLiteral("Bytes skipped after each line; 255 starts every line again"));

    // Every option change goes through OptionsChanged, which does nothing while setting_ is true.
    connect(ModeBox, &QComboBox::currentIndexChanged, this, &TBitmapViewer::OptionsChanged);
    connect(PaletteBox, &QComboBox::currentIndexChanged, this, &TBitmapViewer::OptionsChanged);
    connect(PlanesBox, &QSpinBox::valueChanged, this, &TBitmapViewer::OptionsChanged);
    connect(CheckPlanesFromRegisters, &QCheckBox::toggled, this, &TBitmapViewer::OptionsChanged);
    for (QLineEdit* edit : {EditAddress, EditPlaneSize, EditWidth, EditHeight, EditModulo})
        connect(edit, &QLineEdit::textChanged, this, &TBitmapViewer::OptionsChanged);
    connect(BtnFromRegisters, &QPushButton::clicked, this, &TBitmapViewer::FromRegisters);
    View->onHover = [this](QPoint p) { ShowHover(p); };
    // With the defaults (Planar, box ticked), the address and plane size fields start disabled.
    UpdateEnabled();
}

void TBitmapViewer::UpdateEnabled() {
    // Chunky mode has one plane and no register plane addresses, so the checkbox and plane count
    // are disabled. In planar mode with the box ticked, ReadOptions takes plane addresses from the
    // registers, so both address fields are disabled.
    const bool planar = ModeBox->currentIndex() == 0;
    const bool fromRegisters = planar && CheckPlanesFromRegisters->isChecked();
    CheckPlanesFromRegisters->setEnabled(planar);
    EditAddress->setEnabled(!fromRegisters);
    EditPlaneSize->setEnabled(planar && !fromRegisters);
    PlanesBox->setEnabled(planar);
}

void TBitmapViewer::FromRegisters() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    const video_inspect::BitmapView view = video_inspect::BitmapFromRegisters(s->registers);
    // Bytes per line are taken as the width for chunky and as one bit per pixel rounded up for
    // planar; for example, width 321 gives 41 bytes.
    const uint32_t lineBytes = static_cast<uint32_t>(view.chunky ? view.width : (view.width + 7) / 8);
    uint32_t planeSize = lineBytes * static_cast<uint32_t>(view.height);
    // When the registers place plane 1 above plane 0, that real distance replaces the computed
    // size of one plane.
    if (view.planes > 1 && view.planeAddress[1] > view.planeAddress[0])
        planeSize = view.planeAddress[1] - view.planeAddress[0];
    // Without this guard, each setter below would fire OptionsChanged and redraw from half-updated
    // fields; a single OptionsChanged runs at the end instead.
    setting_ = true;
    ModeBox->setCurrentIndex(view.chunky ? 1 : 0);
    EditAddress->setText(HexText(view.planeAddress[0], 5));
    CheckPlanesFromRegisters->setChecked(true);
    EditPlaneSize->setText(HexText(planeSize & kVramMask, 5));
    PlanesBox->setValue(view.planes);
    EditWidth->setText(QString::number(std::min(view.width, kMaxSide)));
    EditHeight->setText(QString::number(std::min(view.height, kMaxSide)));
    EditModulo->setText(QString::number(view.modulo));
    // Only the low bit of livePalette is used, picking item 0 or 1.
    PaletteBox->setCurrentIndex(s->registers.livePalette & 1);
    setting_ = false;
    // Set before OptionsChanged so that the Redraw it triggers uses the fields instead of calling
    // back here.
    fromRegistersDone_ = true;
    OptionsChanged();
}

bool TBitmapViewer::ReadOptions(video_inspect::BitmapView* view, QString* error) const {
    video_inspect::BitmapView v;
    v.chunky = ModeBox->currentIndex() == 1;
    // Chunky always means one plane, whatever the spin box holds.
    v.planes = v.chunky ? 1 : PlanesBox->value();
    uint32_t address = 0, planeSize = 0, width = 0, height = 0, modulo = 0;
    const bool fromRegisters = !v.chunky && CheckPlanesFromRegisters->isChecked();
    // Fields are checked in order and the first bad one supplies the message; the address and
    // plane size fields are skipped when the registers supply the plane addresses.
    if (!fromRegisters && !ParseNumber(EditAddress->text(), true, 0, kVramMask, &address)) {
        *error = QStringLiteral("Address: enter a hexadecimal video address from 0 to 7FFFF.");
        return false;
    }
    if (!v.chunky && !fromRegisters && !ParseNumber(EditPlaneSize->text(), true, 0, kVramMask, &planeSize)) {
        *error = QStringLiteral("Plane size: enter a hexadecimal size from 0 to 7FFFF.");
        return false;
    }
    if (!ParseNumber(EditWidth->text(), false, 1, kMaxSide, &width)) {
        *error = QStringLiteral("Width: enter a number of pixels from 1 to %1.").arg(kMaxSide);
        return false;
    }
    if (!ParseNumber(EditHeight->text(), false, 1, kMaxSide, &height)) {
        *error = QStringLiteral("Height: enter a number of lines from 1 to %1.").arg(kMaxSide);
        return false;
    }
    if (!ParseNumber(EditModulo->text(), false, 0, 255, &modulo)) {
        *error = QStringLiteral("Modulo: enter a number from 0 to 255 (255 starts every line again).");
        return false;
    }
    const VideoSnapshot* s = Snapshot();
    // Each plane address is masked into video memory. Computed ones are address + p times plane
    // size, so a large address or size wraps around instead of running past the mask. Register
    // ones become 0 when there is no snapshot.
    for (size_t p = 0; p < v.planeAddress.size(); ++p) {
        if (fromRegisters)
            v.planeAddress[p] = s != nullptr ? s->registers.planeAddress[p] & kVramMask : 0;
        else
            v.planeAddress[p] = (address + static_cast<uint32_t>(p) * planeSize) & kVramMask;
    }
    v.width = static_cast<int>(width);
    v.height = static_cast<int>(height);
    // The 0 to 255 check above makes this narrowing lossless.
    v.modulo = static_cast<uint8_t>(modulo);
    *view = v;
    return true;
}

// A redraw happens only when the window is visible and a snapshot exists; otherwise only the
// enabled state is updated.
void TBitmapViewer::OptionsChanged() {
    if (setting_) return;
    UpdateEnabled();
    if (isVisible() && Snapshot() != nullptr) Redraw();
}

void TBitmapViewer::Redraw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    ShowSourceOf(*s);
    // FromRegisters ends in OptionsChanged, which calls this method again (when visible) with
    // fromRegistersDone_ now set.
    if (!fromRegistersDone_) {
        FromRegisters();  // draws
        return;
    }
    video_inspect::BitmapView view;
    QString error;
    // error_ also makes ShowHover leave the message on the hover line instead of replacing it with
    // pixel details.
    if (!ReadOptions(&view, &error)) {
        // The last good picture stays.
        error_ = error;
        SetHoverText(error_);
        return;
    }
    // The message is cleared once, on the first valid read after an error.
    if (!error_.isEmpty()) {
        error_.clear();
        SetHoverText(QString());
    }
    // The write runs under setting_, so its textChanged signal does not call OptionsChanged and
    // start another Redraw from inside this one.
    if (!view.chunky && CheckPlanesFromRegisters->isChecked()) {
        // The address field follows the registers' plane 0.
        const QString plane0 = HexText(view.planeAddress[0], 5);
        if (EditAddress->text() != plane0) {
            setting_ = true;
            EditAddress->setText(plane0);
            setting_ = false;
        }
    }
    // shown_ records the view actually drawn, so hover decoding stays correct even if the fields
    // later become invalid.
    const QImage picture = ViewerImage(video_inspect::DrawBitmap(*s, view, PaletteBox->currentIndex()));
    shown_ = view;
    haveShown_ = true;
    // The image is replaced only when its pixels differ.
    if (picture != View->Image()) View->SetImage(picture);
}

void TBitmapViewer::ShowHover(QPoint p) {
    // While the fields are invalid, the error message takes over the hover line.
    if (!error_.isEmpty()) return;  // the message stays until the fields are right
    const VideoSnapshot* s = Snapshot();
    // A negative x clears the line, as does having no snapshot or no picture drawn yet.
    if (p.x() < 0 || s == nullptr || !haveShown_) {
        SetHoverText(QString());
        return;
    }
    const video_inspect::BitmapPixel pixel = video_inspect::BitmapPixelAt(*s, shown_, p.x(), p.y());
    QString text = QStringLiteral("(%1, %2) = %3 at %4")
                       .arg(p.x())
                       .arg(p.y())
                       .arg(HexText(pixel.index, 2), HexText(pixel.address, 5));
    // The bit number is appended only when BitmapPixelAt reports one (bit >= 0).
    if (pixel.bit >= 0) text += QStringLiteral(" bit %1").arg(pixel.bit);
    SetHoverText(text);
}

// ---- TLineCopViewer ------------------------------------------------------------

TLineCopViewer::TLineCopViewer(QWidget* parent)
    : TViewerForm(QStringLiteral("LineCop"), QStringLiteral("LineCopViewer"),
                  QStringLiteral("kuvo-linecop.png"), 1, parent) {
    // The table replaces the picture, so the scroll area and the zoom controls are hidden.
    resize(700, 520);
    // A listing, not a picture: the table takes the picture's place.
    Scroll->hide();
    ZoomLabel->hide();
    ZoomBox->hide();

    State = new QLabel(this);
    State->setObjectName(QStringLiteral("State"));
    State->setFont(uifonts::Mono(12));
    State->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Body->addWidget(State);

    Table = new QTableWidget(0, ColumnCount, this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setFont(uifonts::Mono(12));
    Table->setHorizontalHeaderLabels({QString(), QStringLiteral("Offset"), QStringLiteral("Word"),
                                      QStringLiteral("Instruction"), QStringLiteral("Line"),
                                      QStringLiteral("Writes to")});
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->verticalHeader()->hide();
    // Rows are the font height plus 2 pixels, which is the same line height RenderListing uses.
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 2);
    Table->setWordWrap(false);
    const int digit = Table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Column widths are given in digit widths plus padding; the last column, Writes to, stretches
    // to fill the rest.
    Table->setColumnWidth(ColMark, digit * 2 + 6);
    Table->setColumnWidth(ColOffset, digit * 8 + 8);
    Table->setColumnWidth(ColWord, digit * 7 + 8);
    Table->setColumnWidth(ColInstruction, digit * 32 + 12);
    Table->setColumnWidth(ColLine, digit * 5 + 8);
    Table->horizontalHeader()->setStretchLastSection(true);
    Body->addWidget(Table, 1);
}

// Items are created only when missing, and text or font is touched only on change, so frequent
// redraws of an unchanged listing do not repaint every cell.
void TLineCopViewer::SetCell(int row, int column, const QString& text, bool bold) {
    QTableWidgetItem* item = Table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem(text);
        Table->setItem(row, column, item);
    } else if (item->text() != text) {
        item->setText(text);
    }
    if (item->font().bold() != bold) {
        QFont font = Table->font();
        font.setBold(bold);
        item->setFont(font);
    }
}

void TLineCopViewer::Redraw() {
    const VideoSnapshot* s = Snapshot();
    if (s == nullptr) return;
    // While the board runs a table redrawn 25 times a second is no more
    // readable than one redrawn 5 times, and costs five times as much.
    if (DrawnRecently(*s, 200)) return;
    ShowSourceOf(*s);
    const VideoRegisterView& r = s->registers;
    const QString pointerName = QString::fromStdString(video_inspect::RegisterName(r.lineCopPointer));
    // Start and PC are offsets that are ORed with kLineCopArea to show full video addresses; the
    // pointer is masked to 11 bits and shown as 3 hex digits.
    QString state =
        QStringLiteral("Start %1, PC %2, pointer %3")
            .arg(HexText(video_format::kLineCopArea | r.lineCopStart, 5),
                 HexText(video_format::kLineCopArea | r.lineCopPC, 5), HexText(r.lineCopPointer & 0x7FFu, 3));
    if (!pointerName.isEmpty()) state += QStringLiteral(" (%1)").arg(pointerName);
    state += QStringLiteral(", wait line %1, %2")
                 .arg(r.lineCopWaitLine)
                 .arg(r.lineCopRunning ? QStringLiteral("running") : QStringLiteral("idle"));
    // The label is set only when the text changes, as with the table cells.
    if (State->text() != state) State->setText(state);

    // listing_ is kept for Listing() and for the row count in RenderListing.
    listing_ = video_inspect::ListLineCop(*s);
    const int rows = static_cast<int>(listing_.size());
    // The row count changes only when the listing length changes; SetCell creates any items that
    // are missing.
    if (Table->rowCount() != rows) Table->setRowCount(rows);
    // currentRow_ stays -1 when no listed word is marked current.
    currentRow_ = -1;
    for (int row = 0; row < rows; ++row) {
        const video_inspect::LineCopLine& l = listing_[static_cast<size_t>(row)];
        const bool current = l.current;
        if (current) currentRow_ = row;
        QString writes;
        // A negative pointer leaves the column empty; a pointer with no register name is shown as
        // 3 hex digits.
        if (l.pointer >= 0) {
            writes = QString::fromStdString(video_inspect::RegisterName(static_cast<uint16_t>(l.pointer)));
            if (writes.isEmpty()) writes = HexText(static_cast<uint32_t>(l.pointer), 3);
        }
        SetCell(row, ColMark, current ? QStringLiteral(">") : QString(), current);
        SetCell(row, ColOffset, HexText(video_format::kLineCopArea | l.offset, 5), current);
        SetCell(row, ColWord, HexText(l.word, 4), current);
        SetCell(row, ColInstruction, QString::fromStdString(l.text), current);
        SetCell(row, ColLine, l.line >= 0 ? QString::number(l.line) : QStringLiteral("-"), current);
        SetCell(row, ColWrites, writes, current);
    }
    // Auto-scroll to the current word happens only when the snapshot was taken mid-frame.
    if (s->midFrame && currentRow_ >= 0) Table->scrollToItem(Table->item(currentRow_, ColOffset));
}

QImage TLineCopViewer::PictureToSave() const { return RenderListing(); }

QImage TLineCopViewer::RenderListing() const {
    constexpr int kMaxRows = 2000;  // a longer listing ends with how many more there are
    const QFont font = uifonts::Mono(12);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height() + 2;
    // At most 2000 rows are drawn, and one extra line then reports how many were left out.
    const int rows = std::min(static_cast<int>(listing_.size()), kMaxRows);
    const bool more = static_cast<int>(listing_.size()) > kMaxRows;
    const int columns = Table->columnCount();
    // The columns as wide as the table shows them, the last as wide as its
    // longest text.
    std::vector<int> x(static_cast<size_t>(columns) + 1, 8);
    for (int c = 0; c < columns; ++c) {
        int width = Table->columnWidth(c);
        if (c == columns - 1) {
            width = metrics.horizontalAdvance(Table->horizontalHeaderItem(c)->text()) + 16;
            for (int row = 0; row < rows; ++row)
                if (const QTableWidgetItem* item = Table->item(row, c))
                    width = std::max(width, metrics.horizontalAdvance(item->text()) + 16);
        }
        x[static_cast<size_t>(c) + 1] = x[static_cast<size_t>(c)] + width;
    }
    // The image is also wide enough for the state line.
    const int width = std::max(x.back(), metrics.horizontalAdvance(State->text()) + 16);
    // Lines are the state line, a blank line, the header, the rows and the optional "more" line,
    // plus 4 pixels above and below; for example, 10 rows give 13 line heights plus 8.
    const int height = lineHeight * (rows + 3 + (more ? 1 : 0)) + 8;
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 4;
    // Text is drawn at the current y, and the font is reset on every call because bold varies from
    // cell to cell.
    auto text = [&](int left, const QString& s, bool bold) {
        QFont f = font;
        f.setBold(bold);
        painter.setFont(f);
        painter.drawText(QRect(left, y, width - left, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, s);
    };
    text(8, State->text(), false);
    y += lineHeight * 2;
    for (int c = 0; c < columns; ++c)
        text(x[static_cast<size_t>(c)], Table->horizontalHeaderItem(c)->text(), true);
    y += lineHeight;
    // A rule is drawn just above the first row, under the header.
    painter.drawLine(8, y - 1, width - 8, y - 1);
    for (int row = 0; row < rows; ++row) {
        // The current row gets a yellow band and bold text, as in the table. Texts are read from
        // the table items, so the image matches what the table shows.
        const bool current = row == currentRow_;
        if (current) painter.fillRect(QRect(0, y, width, lineHeight), QColor(255, 240, 160));
        for (int c = 0; c < columns; ++c)
            if (const QTableWidgetItem* item = Table->item(row, c))
                text(x[static_cast<size_t>(c)], item->text(), current);
        y += lineHeight;
    }
    // The count is the number of listing entries beyond the 2000 drawn.
    if (more) text(8, QStringLiteral("... %1 more words").arg(listing_.size() - kMaxRows), false);
    return image;
}

// ---- The windows ---------------------------------------------------------------

TViewerForm* MakeBitmapViewer(QWidget* parent) { return new TBitmapViewer(parent); }

TViewerForm* MakeLineCopViewer(QWidget* parent) { return new TLineCopViewer(parent); }
