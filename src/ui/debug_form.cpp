/*
 * Implements the debugger window over a board whose processor runs on its own thread. Actions that
 * read or change the machine first hold that thread, through HoldProcessor or a CoreHold for a
 * block, and then read the board directly. While the program runs, the thread's slice observer
 * calls TakeView after each slice, which copies registers, a listing and requested memory rows
 * into shared_ under viewMutex_; the CPUTimer's DoCPU shows that copy, turns a breakpoint stop
 * into the stopped state and updates the speed panels. Attach is called before board_ or thread_
 * is used, so a replaced board or thread is picked up.
 */
#include "ui/debug_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "host/format.h"
#include "machine/board.h"
#include "machine/config.h"
#include "machine/z80_thread.h"
#include "ui/debug_tools_form.h"
#include "ui/main_form.h"
#include "ui/ui_fonts.h"
#include "z80/disassembler.h"

// The open debugger window, set by the constructor and cleared by the destructor; the debug bridge
// reaches the window through it.
TDebugForm* DebugForm = nullptr;

namespace {

// The video viewers show the machine as the debugger leaves it (the
// processor held).
void ShowVideoToViewers(TKUVOBoard& board) {
    if (board.GetVideo().Viewers().Wanted()) board.CaptureVideoForViewers();
}

// Steady-clock milliseconds cut to 32 bits; the difference of two values stays right across the
// wrap because unsigned subtraction is modular.
uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

QLabel* MakeLabel(const QString& text, QWidget* parent, int x, int y, int w = 28, int h = 13) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, h);
    return label;
}

// A display field with an input mask, as the window's register fields are.
QLineEdit* MakeEdit(const char* name, const QString& mask, const QString& text, QWidget* parent, int x, int y,
                    int w) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setInputMask(mask);
    edit->setText(text);
    edit->setGeometry(x, y, w, 19);
    return edit;
}

QString Hex(const char* format, uint32_t value) { return QString::fromStdString(FormatC(format, value)); }

void SetPanel(int panel, const QString& text) {
    if (MainForm != nullptr) MainForm->StatusBar->SetPanelText(panel, text);
}

// Hexadecimal digits only, at least one: the value, else nothing.
std::optional<uint32_t> ParseHex(const QString& text) {
    // More than eight digits cannot fit 32 bits, and empty text is no value.
    if (text.isEmpty() || text.size() > 8) return std::nullopt;
    bool ok = false;
    const uint32_t value = text.toUInt(&ok, 16);
    // Besides what toUInt refuses, a sign or a 0x prefix makes the text no value: "ff" gives 255,
    // "+ff" and "0xff" give nothing.
    if (!ok || text.contains(u'+') || text.contains(u'-') ||
        text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        return std::nullopt;
    return value;
}

// " (name+0x3)" for an address near a symbol, else nothing.
QString SymbolSuffix(const DebugCore& core, uint16_t address) {
    // An empty name from Describe means no symbol is near.
    const std::string name = core.Describe(address);
    return name.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(name));
}

// A call's or jump's "$XXXX" target by its symbol's name, when one is near.
void NameTarget(const DebugCore& core, char* text, std::size_t size) {
    // Only these mnemonics get their first $ operand replaced.
    static constexpr const char* kJumps[] = {"call ", "jp ", "jr ", "djnz "};
    bool jump = false;
    for (const char* mnemonic : kJumps)
        jump = jump || std::strncmp(text, mnemonic, std::strlen(mnemonic)) == 0;
    if (!jump) return;
    char* dollar = std::strchr(text, '$');
    // The $ must be followed by at least four characters, the digits %4x reads.
    if (dollar == nullptr || std::strlen(dollar) < 5) return;
    unsigned target = 0;
    if (std::sscanf(dollar + 1, "%4x", &target) != 1) return;
    const std::string name = core.Describe(static_cast<uint16_t>(target));
    if (name.empty()) return;
    // The text after the four digits is copied out before snprintf writes over it: "call $1234"
    // becomes "call init" if Describe gives "init" for 0x1234.
    const std::string rest = dollar + 5;
    std::snprintf(dollar, size - static_cast<std::size_t>(dollar - text), "%s%s", name.c_str(), rest.c_str());
}

// The memory grid's byte cells take one or two hexadecimal digits.
class ByteDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Two characters and a hex-only validator, so a cell takes 0 to FF; MemoryItemChanged
            // parses the value again.
            line->setMaxLength(2);
            line->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9A-Fa-f]{1,2}")), line));
        }
        return editor;
    }
};

const QColor kPcBackground(255, 255, 160);
const QColor kBreakpointBackground(255, 200, 200);

}  // namespace

// ---- Holding the processor for an action --------------------------------------

TDebugForm::CoreHold::CoreHold(TDebugForm& form) : form_(form) {
    // Attach first, so board_ and thread_ name the current board.
    form.Attach();
    if (form.board_ == nullptr) return;
    // Whether the processor was already held decides who releases it: a hold that existed before
    // is left as it was.
    const bool wasHeld = form.ProcessorHeld();
    if (!form.HoldProcessor()) return;
    // board_ stays null when there is no board or the hold timed out.
    board_ = form.board_;
    // Held before, or the window stopped: the processor stays held after this object, as the
    // stopped window needs.
    if (wasHeld || !form.Running()) return;
    // The run may have stopped at a breakpoint just now: that stop is the
    // next timer tick's to show, and the processor stays held for it.
    if (form.thread_ != nullptr && form.thread_->TakeBreakpointStop())
        form.stopPending_ = true;
    else
        release_ = true;
}

TDebugForm::CoreHold::~CoreHold() {
    // Only a hold this object took on a running processor is released.
    if (release_ && form_.thread_ != nullptr) form_.thread_->Release();
}

DebugCore& TDebugForm::CoreHold::Core() const { return board_->Debugger(); }

TDebugForm::TDebugForm(QWidget* parent) : QWidget(parent, Qt::Tool) {
    DebugForm = this;
    setObjectName(QStringLiteral("DebugForm"));
    setWindowTitle(QStringLiteral("Z80 Debugger"));
    setFont(uifonts::Sans(11, QStringLiteral("MS Sans Serif")));
    setFixedSize(550, 464);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    const QFont mono = uifonts::Mono(12);

    // Registers: two columns of eight, the breakpoint last.
    GrpRegs = new QGroupBox(QStringLiteral(" Registers "), this);
    GrpRegs->setObjectName(QStringLiteral("GrpRegs"));
    GrpRegs->setGeometry(8, 4, 254, 194);
    // Masks: > upper-cases, N takes one letter or digit, and the space after ; is the blank
    // character, so a field always shows four or two places.
    const QString mask4 = QStringLiteral(">NNNN; ");
    const QString mask2 = QStringLiteral(">NN; ");
    struct Field {
        const char* label;
        const char* name;
        QLineEdit** edit;
        QString mask, text;
        int width;
    };
    const Field left[] = {
        {"AF", "EditAF", &EditAF, mask4, "FFFF", 44}, {"BC", "EditBC", &EditBC, mask4, "FFFF", 44},
        {"DE", "EditDE", &EditDE, mask4, "FFFF", 44}, {"HL", "EditHL", &EditHL, mask4, "FFFF", 44},
        {"IX", "EditIX", &EditIX, mask4, "FFFF", 44}, {"IY", "EditIY", &EditIY, mask4, "FFFF", 44},
        {"SP", "EditSP", &EditSP, mask4, "FFFF", 44}, {"PC", "EditPC", &EditPC, mask4, "FFFF", 44},
    };
    // R is a 32-bit cell: its field has room for all eight digits.
    const Field right[] = {
        {"AF'", "EditAAF", &EditAAF, mask4, "FFFF", 44},
        {"BC'", "EditABC", &EditABC, mask4, "FFFF", 44},
        {"DE'", "EditADE", &EditADE, mask4, "FFFF", 44},
        {"HL'", "EditAHL", &EditAHL, mask4, "FFFF", 44},
        {"I", "EditI", &EditI, mask2, "FF", 28},
        {"R", "EditR", &EditR, QStringLiteral(">NNNNNNNN; "), "FFFFFFFF", 76},
        {"IM", "EditIM", &EditIM, mask2, "", 28},
        {"BP", "EditBP", &EditBP, mask4, "FFFF", 44},
    };
    // Row i sits 21 pixels below the one before, starting at 20; labels sit 3 pixels lower to line
    // up with the field's text.
    for (int i = 0; i < 8; ++i) {
        const int y = 20 + i * 21;
        MakeLabel(QString::fromLatin1(left[i].label), GrpRegs, 12, y + 3);
        *left[i].edit = MakeEdit(left[i].name, left[i].mask, left[i].text, GrpRegs, 40, y, left[i].width);
        MakeLabel(QString::fromLatin1(right[i].label), GrpRegs, 110, y + 3);
        *right[i].edit =
            MakeEdit(right[i].name, right[i].mask, right[i].text, GrpRegs, 138, y, right[i].width);
    }
    for (QLineEdit* edit : {EditAF, EditBC, EditDE, EditHL, EditIX, EditIY, EditSP, EditPC, EditAAF, EditABC,
                            EditADE, EditAHL, EditI, EditR, EditIM, EditBP})
        edit->setFont(mono);
    // IM is shown but not edited: it gets no event filter and RegisterEdited has no case for it.
    EditIM->setEnabled(false);
    // Stopped, Enter or leaving a register field writes it into the processor.
    for (QLineEdit* edit : {EditAF, EditBC, EditDE, EditHL, EditIX, EditIY, EditSP, EditPC, EditAAF, EditABC,
                            EditADE, EditAHL, EditI, EditR})
        edit->installEventFilter(this);
    ChkBP = new QCheckBox(GrpRegs);
    ChkBP->setObjectName(QStringLiteral("ChkBP"));
    // The box sits in the BP row (row 7), beside the field.
    ChkBP->setGeometry(188, 20 + 7 * 21 + 1, 17, 17);
    ChkBP->setToolTip(QStringLiteral("Break at this address"));
    // Like the toolkit's OnClick, a change made by the program fires too.
    connect(ChkBP, &QCheckBox::toggled, this, &TDebugForm::ChkBPClick);
    // Any edit of the address unchecks the box, so the board's breakpoint is off until it is
    // checked again for the new address.
    connect(EditBP, &QLineEdit::textChanged, this, &TDebugForm::BPChange);
    EditBP->installEventFilter(this);  // typing replaces the address (eventFilter)

    // Flags: bits 7 to 0 of F and F'.
    GrpFlags = new QGroupBox(QStringLiteral(" Flags "), this);
    GrpFlags->setObjectName(QStringLiteral("GrpFlags"));
    GrpFlags->setGeometry(8, 200, 254, 72);
    const char* flagNames[] = {"S", "Z", "5", "H", "3", "P", "N", "C"};
    MakeLabel(QStringLiteral("Pri"), GrpFlags, 12, 32, 24);
    MakeLabel(QStringLiteral("Alt"), GrpFlags, 12, 51, 24);
    for (int i = 0; i < 8; ++i) {
        // Columns are 25 pixels apart from 44; column i holds bit 7 - i, so the first is S (bit 7)
        // and the last C (bit 0).
        const int x = 44 + i * 25;
        auto* column = MakeLabel(QString::fromLatin1(flagNames[i]), GrpFlags, x, 15, 17);
        column->setAlignment(Qt::AlignCenter);
        FlagsPri[static_cast<std::size_t>(i)] = new QCheckBox(GrpFlags);
        FlagsPri[static_cast<std::size_t>(i)]->setObjectName(QStringLiteral("Flag") +
                                                             QLatin1String(flagNames[i]));
        FlagsPri[static_cast<std::size_t>(i)]->setGeometry(x + 2, 30, 17, 17);
        FlagsAlt[static_cast<std::size_t>(i)] = new QCheckBox(GrpFlags);
        FlagsAlt[static_cast<std::size_t>(i)]->setObjectName(QStringLiteral("FlagA") +
                                                             QLatin1String(flagNames[i]));
        FlagsAlt[static_cast<std::size_t>(i)]->setGeometry(x + 2, 49, 17, 17);
        // clicked, unlike toggled, is not emitted by setChecked, so ShowRegisters filling the
        // boxes writes nothing back.
        connect(FlagsPri[static_cast<std::size_t>(i)], &QCheckBox::clicked, this,
                [this, i](bool checked) { FlagClicked(false, 7 - i, checked); });
        connect(FlagsAlt[static_cast<std::size_t>(i)], &QCheckBox::clicked, this,
                [this, i](bool checked) { FlagClicked(true, 7 - i, checked); });
    }

    // The listing that follows PC.
    GrpSource = new QGroupBox(QStringLiteral(" Disassembly Listing "), this);
    GrpSource->setObjectName(QStringLiteral("GrpSource"));
    GrpSource->setGeometry(268, 4, 274, 268);
    SourceList = new QListWidget(GrpSource);
    SourceList->setObjectName(QStringLiteral("SourceList"));
    SourceList->setGeometry(8, 18, 258, 242);
    SourceList->setFont(mono);
    SourceList->setUniformItemSizes(true);
    SourceList->setContextMenuPolicy(Qt::CustomContextMenu);
    ActRunToCursor = new QAction(QStringLiteral("Run to Cursor"), this);
    ActToggleBreakpoint = new QAction(QStringLiteral("Toggle Breakpoint\tF9"), this);
    ActGoToAddress = new QAction(QStringLiteral("Go to Address..."), this);
    ActTools = new QAction(QStringLiteral("Breakpoints, Call Stack and Trace..."), this);
    ActMemoryGoTo = new QAction(QStringLiteral("Go to Address..."), this);
    connect(ActRunToCursor, &QAction::triggered, this, &TDebugForm::RunToCursor);
    connect(ActToggleBreakpoint, &QAction::triggered, this, &TDebugForm::ToggleBreakpointAtCursor);
    connect(ActGoToAddress, &QAction::triggered, this,
            [this] { AskAddress(QStringLiteral("Go to Address"), false); });
    connect(ActTools, &QAction::triggered, this, [this] {
        Tools->show();
        Tools->raise();
        RefreshTools();
    });
    connect(ActMemoryGoTo, &QAction::triggered, this,
            [this] { AskAddress(QStringLiteral("Go to Address"), true); });
    // A right-click selects the line under the pointer first, so the actions work on that line;
    // Run to Cursor is enabled only while stopped.
    connect(SourceList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QListWidgetItem* item = SourceList->itemAt(at)) SourceList->setCurrentItem(item);
        ActRunToCursor->setEnabled(!Running());
        QMenu menu(this);
        menu.addActions({ActRunToCursor, ActToggleBreakpoint, ActGoToAddress});
        menu.addSeparator();
        menu.addAction(ActTools);
        menu.exec(SourceList->viewport()->mapToGlobal(at));
    });

    // Memory: eight rows of eight bytes with their address and characters.
    GrpMem = new QGroupBox(QStringLiteral(" Memory "), this);
    GrpMem->setObjectName(QStringLiteral("GrpMem"));
    GrpMem->setGeometry(8, 276, 322, 180);
    // Ten columns: the address, eight bytes and their characters.
    MemoryGrid = new QTableWidget(kMemoryRows, 10, GrpMem);
    MemoryGrid->setObjectName(QStringLiteral("MemoryGrid"));
    MemoryGrid->setGeometry(8, 20, 284, 148);
    MemoryGrid->setFont(mono);
    MemoryGrid->horizontalHeader()->hide();
    MemoryGrid->verticalHeader()->hide();
    MemoryGrid->horizontalHeader()->setMinimumSectionSize(10);
    MemoryGrid->horizontalHeader()->setDefaultSectionSize(20);
    MemoryGrid->verticalHeader()->setMinimumSectionSize(10);
    MemoryGrid->verticalHeader()->setDefaultSectionSize(18);
    MemoryGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoryGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoryGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // AnyKeyPressed starts an edit as soon as a digit is typed on a selected cell.
    MemoryGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    MemoryGrid->setItemDelegate(new ByteDelegate(MemoryGrid));
    MemoryGrid->setShowGrid(true);
    for (int row = 0; row < kMemoryRows; ++row) {
        for (int column = 0; column < 10; ++column) {
            auto* item = new QTableWidgetItem;
            // Only the byte cells are typed into, and only while stopped.
            if (column == 0 || column == 9) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            MemoryGrid->setItem(row, column, item);
        }
    }
    // itemChanged fires for every setText too; ShowMemory raises showingMemory_ so those are
    // ignored.
    connect(MemoryGrid, &QTableWidget::itemChanged, this, &TDebugForm::MemoryItemChanged);
    MemoryGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoryGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(ActMemoryGoTo);
        menu.exec(MemoryGrid->viewport()->mapToGlobal(at));
    });
    MemoryScroll = new QScrollBar(Qt::Vertical, GrpMem);
    MemoryScroll->setObjectName(QStringLiteral("MemoryScroll"));
    MemoryScroll->setGeometry(294, 20, 17, 148);
    // One step scrolls one row of eight bytes, a page eight rows.
    MemoryScroll->setRange(0, kMemoryScrollMax);
    MemoryScroll->setSingleStep(1);
    MemoryScroll->setPageStep(8);
    connect(MemoryScroll, &QScrollBar::valueChanged, this, &TDebugForm::ScrollChange);

    // Control.
    GrpControl = new QGroupBox(QStringLiteral(" Control "), this);
    GrpControl->setObjectName(QStringLiteral("GrpControl"));
    GrpControl->setGeometry(336, 276, 206, 180);
    auto button = [this](const char* name, const char* caption, int x, int y) {
        auto* b = new QPushButton(QString::fromLatin1(caption), GrpControl);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, 88, 25);
        return b;
    };
    BtnStep = button("BtnStep", "Step Into", 12, 22);
    BtnStepOver = button("BtnStepOver", "Step Over", 106, 22);
    BtnRun = button("BtnRun", "Run", 12, 54);
    BtnReset = button("BtnReset", "Reset", 106, 54);
    BtnTrace = button("BtnTrace", "Trace", 12, 86);
    BtnStepOut = button("BtnStepOut", "Step Out", 106, 86);
    // Going backwards, below the rest.
    BtnStepBack = button("BtnStepBack", "Step Back", 12, 148);
    BtnReverseContinue = button("BtnReverseContinue", "Reverse Continue", 106, 148);
    BtnStepBack->setToolTip(QStringLiteral("One instruction back (Ctrl+F11)"));
    BtnReverseContinue->setToolTip(QStringLiteral("Back to the last breakpoint or watchpoint hit (Ctrl+F5)"));
    TagSourceTrace = new QCheckBox(QStringLiteral("Follow PC in Source Listing"), GrpControl);
    TagSourceTrace->setObjectName(QStringLiteral("TagSourceTrace"));
    TagSourceTrace->setGeometry(12, 124, 186, 17);
    TagSourceTrace->setChecked(true);
    connect(TagSourceTrace, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        goTo_ = false;  // following PC again: the listing is rebuilt at PC
        lastListedPc_ = -1;
        if (isVisible()) RefreshView();
    });
    connect(BtnStep, &QPushButton::clicked, this, &TDebugForm::BtnStepClick);
    connect(BtnStepOver, &QPushButton::clicked, this, &TDebugForm::BtnStepOverClick);
    connect(BtnRun, &QPushButton::clicked, this, &TDebugForm::BtnRunClick);
    connect(BtnReset, &QPushButton::clicked, this, &TDebugForm::BtnResetClick);
    connect(BtnStepOut, &QPushButton::clicked, this, &TDebugForm::BtnStepOutClick);
    connect(BtnStepBack, &QPushButton::clicked, this, &TDebugForm::BtnStepBackClick);
    connect(BtnReverseContinue, &QPushButton::clicked, this, &TDebugForm::BtnReverseContinueClick);
    connect(BtnTrace, &QPushButton::clicked, this, &TDebugForm::BtnTraceClick);

    CPUTimer = new QTimer(this);
    CPUTimer->setObjectName(QStringLiteral("CPUTimer"));
    CPUTimer->setInterval(kTimerMs);
    // A precise timer keeps the polling close to kTimerMs.
    CPUTimer->setTimerType(Qt::PreciseTimer);
    connect(CPUTimer, &QTimer::timeout, this, &TDebugForm::DoCPU);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    Tools = new TDebugToolsForm(*this);
    AddDebuggerShortcuts(this, *this);
    // The tools' first row is the breakpoint field and its box.
    connect(EditBP, &QLineEdit::textChanged, Tools, &TDebugToolsForm::RefreshBpFieldRow);
    connect(ChkBP, &QCheckBox::toggled, Tools, &TDebugToolsForm::RefreshBpFieldRow);
    Attach();
}

// Each shortcut's WindowShortcut context limits it to the window it was added to, so another
// window can get the same keys for the same form.
void AddDebuggerShortcuts(QWidget* window, TDebugForm& form) {
    const auto add = [window](QKeySequence key, std::function<void()> action) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);  // never the main window's keys
        QObject::connect(shortcut, &QShortcut::activated, window, std::move(action));
    };
    TDebugForm* f = &form;
    // F5 only starts a stopped run and Shift+F5 only stops a running one, though both go through
    // BtnRunClick's toggle.
    add(QKeySequence(Qt::Key_F5), [f] {
        if (!f->Running()) f->BtnRunClick();
    });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F5), [f] {
        if (f->Running()) f->BtnRunClick();
    });
    add(QKeySequence(Qt::Key_F9), [f] { f->ToggleBreakpointAtCursor(); });
    add(QKeySequence(Qt::Key_F10), [f] { f->BtnStepOverClick(); });
    add(QKeySequence(Qt::Key_F11), [f] { f->BtnStepClick(); });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F11), [f] { f->BtnStepOutClick(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_F11), [f] { f->BtnStepBackClick(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_F5), [f] { f->BtnReverseContinueClick(); });
}

TDebugForm::~TDebugForm() {
    CPUTimer->stop();
    // Let go of a board that outlives the window, so that it runs on.
    if (thread_ != nullptr && KUVOBoard == board_ && board_->GetCpuThread() == thread_) {
        thread_->SetSliceObserver(nullptr);
        thread_->SetHoldAtBreakpoint(false);
        thread_->Release();
    }
    if (DebugForm == this) DebugForm = nullptr;
}

// ---- The processor and its CPU thread --------------------------------------

void TDebugForm::Attach() {
    TKUVOBoard* board = KUVOBoard;
    Z80Thread* thread = board != nullptr ? board->GetCpuThread() : nullptr;
    // Nothing to do when board and thread are unchanged and the thread still has an observer; a
    // thread that lost its observer is set up again.
    if (board == board_ && thread == thread_ && (thread == nullptr || thread->HasSliceObserver())) return;
    board_ = board;
    thread_ = thread;
    // A new board or thread: -1 means nothing shown, so the next refresh reads memory and listing
    // afresh, and the shared copy is emptied.
    lastMemoryPosition_ = -1;
    lastListedPc_ = -1;
    pendingMemoryPosition_ = -1;
    {
        std::lock_guard lock(viewMutex_);
        shared_ = SharedView{};
    }
    if (thread != nullptr) {
        // Breakpoints hold the thread while an outside client controls it or the window is open;
        // otherwise a breakpoint only ends a slice.
        thread->SetHoldAtBreakpoint(external_ || !closed_);
        // The observer runs on the processor's thread and captures board, not board_, so it keeps
        // working on the board it was set for.
        thread->SetSliceObserver([this, board] { TakeView(*board); });
    }
}

bool TDebugForm::ProcessorHeld() {
    Attach();
    // A thread that is absent or not started counts as held: nothing runs the processor then.
    return board_ != nullptr && (thread_ == nullptr || !thread_->IsStarted() || thread_->IsHeld());
}

bool TDebugForm::HoldProcessor() {
    Attach();
    if (board_ == nullptr) return false;
    if (ProcessorHeld()) return true;
    // Hold asks the thread to stop after its slice, and StopRun shortens that slice; the loop then
    // waits up to kHoldTimeoutMs in 1 ms sleeps.
    thread_->Hold();
    board_->StopRun();  // the slice in progress ends soon
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldTimeoutMs);
    while (!thread_->IsHeld()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TDebugForm::TakeView(TKUVOBoard& board) {
    // Runs on the processor's thread after each slice; nothing is copied while the window wants no
    // view.
    if (!viewWanted_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(viewMutex_);
    board.GetRegisters(&shared_.regs);
    // The listing is rebuilt only when PC moved or it was marked unlisted.
    if (!shared_.listed || shared_.listedPc != shared_.regs.PC) {
        BuildListing(board, shared_.regs.PC, shared_.listing);
        shared_.listed = true;
        shared_.listedPc = shared_.regs.PC;
    }
    // A memory request is served once per serial: RefreshView raises askSerial with a new
    // position, and servedSerial catching up tells it the rows are ready.
    if (shared_.memoryAsked >= 0 && shared_.askSerial != shared_.servedSerial) {
        ReadMemoryRows(board, shared_.memoryAsked, shared_.memory);
        shared_.memoryPosition = shared_.memoryAsked;
        shared_.servedSerial = shared_.askSerial;
    }
}

// ---- What the window shows --------------------------------------------------

uint8_t TDebugForm::ListingByte(const TKUVOBoard& board, uint32_t t, uint32_t i) {
    // The boot ROM and system RAM as one run of bytes, the ROM first.
    uint32_t start;
    // Addresses below kRomSize read the ROM; higher ones read system RAM, where 0x8000 and up map
    // to page sys_mem_select & 0x0F when that page is 2 or more: t = 0x9000 with page 3 reads RAM
    // offset 0x1000 + 3 * 0x8000 = 0x19000.
    if (t < TKUVOBoard::kRomSize) {
        start = t;
    } else {
        uint32_t offset = t;
        const uint32_t page = board.sys_mem_select & 0x0F;
        if (t >= 0x8000 && page >= 2) offset = (t & 0x7FFF) + page * 0x8000;
        start = TKUVOBoard::kRomSize + offset;
    }
    const uint32_t at = start + i;
    if (at < TKUVOBoard::kRomSize) return board.BootRom()[at];
    if (at - TKUVOBoard::kRomSize < TKUVOBoard::kRamSize) return board.Ram()[at - TKUVOBoard::kRomSize];
    return 0xFF;  // past the end of system RAM
}

void TDebugForm::BuildListing(TKUVOBoard& board, uint32_t start, Listing& listing) {
    const DebugCore& core = board.Debugger();
    // Label rows appear only when symbols are loaded.
    const bool symbols = !core.Symbols().Empty();
    const uint32_t pc = board.GetPC();
    listing.count = 0;
    listing.pcRow = -1;
    listing.pcTopRow = -1;
    uint32_t t = start;
    // kListingLines instructions are decoded from start, each below its labels, into at most
    // kListingRows rows.
    for (int i = 0; i < kListingLines; ++i) {
        const int firstRow = listing.count;
        if (symbols) {
            // Room is kept for the instructions still to come.
            for (const Symbol* label : core.Symbols().At(static_cast<uint16_t>(t))) {
                // At line i, kListingLines - i rows must stay free for this instruction and the
                // later ones, so labels stop once count reaches kListingRows minus that.
                if (listing.count >= kListingRows - (kListingLines - i)) break;
                const auto row = static_cast<std::size_t>(listing.count++);
                std::snprintf(listing.lines[row].data(), listing.lines[row].size(),
                              "%s:", label->name.c_str());
                listing.addresses[row] = t;
                listing.breakpoint[row] = false;
            }
        }
        uint8_t code[4];
        // Four bytes are read; Disassemble's result is the step to the next instruction.
        for (uint32_t k = 0; k < 4; ++k) code[k] = ListingByte(board, t, k);
        char text[kDisassemblyTextSize + 48];
        const int length = Disassemble(code, text, static_cast<uint16_t>(t));
        if (symbols) NameTarget(core, text, sizeof text);
        const auto row = static_cast<std::size_t>(listing.count++);
        std::snprintf(listing.lines[row].data(), listing.lines[row].size(), "%04x: %s", t, text);
        listing.addresses[row] = t;
        listing.breakpoint[row] = false;
        // A row is marked for an enabled breakpoint at its 16-bit address; breakpoints with a log
        // message are not marked.
        for (const Breakpoint& b : core.Breakpoints())
            if (b.enabled && b.address == (t & 0xFFFF) && b.logMessage.empty())
                listing.breakpoint[row] = true;
        // Only the first time PC is met; pcTopRow is the first of its label rows, so scrolling
        // there shows the labels too.
        if (t == pc && listing.pcRow < 0) {
            listing.pcRow = static_cast<int>(row);
            listing.pcTopRow = firstRow;
        }
        t += static_cast<uint32_t>(length);
    }
}

void TDebugForm::ReadMemoryRows(TKUVOBoard& board, int position, MemoryRows& rows) {
    // position counts rows of eight bytes: position 0x100 starts at address 0x800.
    const uint32_t base = static_cast<uint32_t>(position) * 8;
    for (uint32_t k = 0; k < rows.bytes.size(); ++k)
        rows.bytes[k] = board.ReadMemory(static_cast<uint16_t>(base + k));
    for (std::size_t row = 0; row < rows.names.size(); ++row)
        rows.names[row] = board.Debugger().Describe(static_cast<uint16_t>(base + row * 8));
}

void TDebugForm::ShowRegisters(const Z80Registers& r) {
    // Kept so a refused edit can put the fields back as they were.
    shownRegs_ = r;
    for (int i = 0; i < 8; ++i) {
        // Box i is bit 7 - i: the S box tests 0x80, the C box 0x01.
        const uint32_t bit = 0x80u >> i;
        FlagsPri[static_cast<std::size_t>(i)]->setChecked((r.AF & bit) != 0);
        FlagsAlt[static_cast<std::size_t>(i)]->setChecked((r.AF_ & bit) != 0);
    }
    EditAF->setText(Hex("%04x", r.AF));
    EditBC->setText(Hex("%04x", r.BC));
    EditDE->setText(Hex("%04x", r.DE));
    EditHL->setText(Hex("%04x", r.HL));
    EditSP->setText(Hex("%04x", r.SP));
    EditIX->setText(Hex("%04x", r.IX));
    EditIY->setText(Hex("%04x", r.IY));
    EditPC->setText(Hex("%04x", r.PC));
    EditAAF->setText(Hex("%04x", r.AF_));
    EditABC->setText(Hex("%04x", r.BC_));
    EditADE->setText(Hex("%04x", r.DE_));
    EditAHL->setText(Hex("%04x", r.HL_));
    EditIM->setText(Hex("%02x", r.IM));
    EditI->setText(Hex("%02x", r.I));
    EditR->setText(Hex("%08x", r.R));
}

void TDebugForm::ShowMemory(int position, const MemoryRows& rows) {
    // Marks the setText calls as the window's own, so MemoryItemChanged ignores them.
    showingMemory_ = true;
    const uint32_t base = static_cast<uint32_t>(position) * 8;
    for (int row = 0; row < kMemoryRows; ++row) {
        const uint32_t a = base + static_cast<uint32_t>(row) * 8;
        QTableWidgetItem* address = MemoryGrid->item(row, 0);
        address->setText(Hex("%04x", a));
        address->setToolTip(QString::fromStdString(rows.names[static_cast<std::size_t>(row)]));
        QString characters;
        for (int k = 0; k < 8; ++k) {
            const uint8_t v = rows.bytes[static_cast<std::size_t>(row * 8 + k)];
            MemoryGrid->item(row, k + 1)->setText(Hex("%02x", v));
            // Bytes 0x20 to 0x7F show as characters, the others as a dot.
            characters += (v >= 0x20 && v <= 0x7F) ? QChar(v) : QChar(u'.');
        }
        MemoryGrid->item(row, 9)->setText(characters);
    }
    showingMemory_ = false;
    MemoryGrid->viewport()->update();
}

void TDebugForm::ShowListing(const Listing& listing) {
    // Items are recreated only when the row count changes; otherwise they are reused and given new
    // text.
    if (SourceList->count() != listing.count) {
        SourceList->clear();
        for (int i = 0; i < listing.count; ++i) {
            auto* item = new QListWidgetItem(SourceList);
            item->setSizeHint(QSize(0, 14));
        }
    }
    QFont bold = SourceList->font();
    bold.setBold(true);
    for (int i = 0; i < listing.count; ++i) {
        const auto row = static_cast<std::size_t>(i);
        QListWidgetItem* item = SourceList->item(i);
        item->setText(QString::fromLatin1(listing.lines[row].data()));
        // ListingAddress reads this address back for Run to Cursor and F9.
        item->setData(Qt::UserRole, listing.addresses[row]);
        // PC's line is marked; so are lines with a breakpoint.
        if (i == listing.pcRow) {
            item->setBackground(kPcBackground);
            item->setForeground(QColor(Qt::black));
            item->setFont(bold);
        } else {
            item->setBackground(listing.breakpoint[row] ? QBrush(kBreakpointBackground) : QBrush());
            item->setForeground(listing.breakpoint[row] ? QBrush(QColor(Qt::black)) : QBrush());
            item->setFont(SourceList->font());
        }
    }
    pcRow_ = listing.pcRow;
    pcTopRow_ = listing.pcTopRow;
    ShowPcLine();
}

void TDebugForm::ShowPcLine() {
    if (SourceList->count() == 0) return;
    // During a Go to the listing starts at the chosen address, so row 0 goes to the top; otherwise
    // PC's first label row does, or row 0 when PC is not listed.
    const int row = goTo_ || pcTopRow_ < 0 ? 0 : pcTopRow_;
    SourceList->scrollToItem(SourceList->item(row), QAbstractItemView::PositionAtTop);
}

void TDebugForm::RebuildListing(TKUVOBoard& board) {
    Listing listing;
    if (goTo_) {
        BuildListing(board, goToAddress_, listing);
    } else {
        BuildListing(board, board.GetPC(), listing);
        // Recording the PC listed keeps the next refresh from building the same listing again.
        lastListedPc_ = board.GetPC();
    }
    ShowListing(listing);
}

void TDebugForm::RefreshView() {
    Attach();
    if (board_ == nullptr) return;
    const int position = MemoryScroll->value();
    const bool follow = TagSourceTrace->isChecked();
    // Held: the board is read directly, and memory and listing are redone only when the position,
    // staleness or PC calls for it.
    if (ProcessorHeld()) {
        Z80Registers regs;
        board_->GetRegisters(&regs);
        ShowRegisters(regs);
        if (position != lastMemoryPosition_ || memoryStale_) {
            MemoryRows rows;
            ReadMemoryRows(*board_, position, rows);
            ShowMemory(position, rows);
            lastMemoryPosition_ = position;
            pendingMemoryPosition_ = -1;
            memoryStale_ = false;
        }
        // With follow off, a Go to listing stays where it is.
        if (follow && static_cast<int64_t>(regs.PC) != lastListedPc_) {
            Listing listing;
            BuildListing(*board_, regs.PC, listing);
            ShowListing(listing);
            lastListedPc_ = regs.PC;
        }
        return;
    }

    // Running: what the CPU thread took after its last slice.
    viewWanted_.store(true, std::memory_order_relaxed);
    // The lock is kept while shared_ is shown, so the processor's thread cannot change it
    // meanwhile.
    std::unique_lock lock(viewMutex_);
    ShowRegisters(shared_.regs);
    if (position != lastMemoryPosition_) {
        // A new position takes two ticks: the first asks for it with a new serial, a later one
        // shows it once servedSerial equals that serial.
        if (pendingMemoryPosition_ != position) {
            shared_.memoryAsked = position;
            pendingSerial_ = ++shared_.askSerial;
            pendingMemoryPosition_ = position;
        } else if (shared_.servedSerial == pendingSerial_) {
            ShowMemory(position, shared_.memory);
            lastMemoryPosition_ = position;
            pendingMemoryPosition_ = -1;
        }
    }
    // Only once TakeView has listed, and only when its PC differs from what is shown.
    if (follow && shared_.listed && static_cast<int64_t>(shared_.listedPc) != lastListedPc_) {
        ShowListing(shared_.listing);
        lastListedPc_ = shared_.listedPc;
    }
}

// ---- Handlers ------------------------------------------------------------------

bool TDebugForm::Running() const { return CPUTimer->isActive(); }

void TDebugForm::SetButtonsForRunning(bool running) {
    BtnStep->setEnabled(!running);
    BtnStepOver->setEnabled(!running);
    BtnStepOut->setEnabled(!running);
    BtnStepBack->setEnabled(!running);
    BtnReverseContinue->setEnabled(!running);
    BtnReset->setEnabled(!running);
    BtnRun->setText(running ? QStringLiteral("Stop") : QStringLiteral("Run"));
}

void TDebugForm::EnterStopped() {
    CPUTimer->stop();
    SetPanel(TMainForm::kPanelRunState, QStringLiteral("IDLE"));
    SetButtonsForRunning(false);
    ShowPcLine();
}

void TDebugForm::LeaveGoTo() {
    // Checking the box runs its toggled handler, which rebuilds the listing at PC when the window
    // is visible.
    if (!goTo_) return;
    goTo_ = false;
    lastListedPc_ = -1;
    TagSourceTrace->setChecked(true);
}

void TDebugForm::AfterStop(const QString& why) {
    stopText_ = why;
    // A stop may have changed any memory, so the grid is read again even at the same position.
    memoryStale_ = true;
    LeaveGoTo();
    // Only while held, so the viewers are captured from a processor that is not running.
    if (board_ != nullptr && ProcessorHeld()) ShowVideoToViewers(*board_);
    if (isVisible()) {
        RefreshView();
        ShowPcLine();
    }
    RefreshTools();
}

void TDebugForm::StartRunning(bool resume) {
    Attach();
    // Step Over, Step Out and Run to Cursor pass false, having set up the core's stop themselves.
    if (resume && board_ != nullptr && ProcessorHeld()) board_->Debugger().Resume();
    SetPanel(TMainForm::kPanelRunState, QStringLiteral("RUN"));
    SetButtonsForRunning(true);
    if (board_ != nullptr) board_->StopRun();  // the slice in progress ends early
    // The copy after each slice is wanted only while the window shows.
    viewWanted_.store(isVisible(), std::memory_order_relaxed);
    stopText_ = QStringLiteral("Running");
    if (Tools != nullptr) Tools->ShowRunning();
    // Once released the thread runs; the timer started next polls it through DoCPU.
    if (thread_ != nullptr) thread_->Release();
    CPUTimer->start();
}

void TDebugForm::BtnRunClick() {
    Attach();
    // Stopped starts a run; running stops it.
    if (!Running()) {
        StartRunning(true);
    } else {
        EnterStopped();
        // The user's stop ends a Step Over, Step Out or Run to Cursor.
        if (HoldProcessor()) board_->Debugger().ClearTemporaryStop();
        AfterStop(QStringLiteral("Stopped"));
    }
}

void TDebugForm::BtnStepClick() {
    if (Running() || !HoldProcessor()) return;
    board_->Step();
    AfterStop(QStringLiteral("Step"));
    ShowPcLine();  // also when the instruction left PC where it was
}

// A call, a restart or a repeating block instruction runs to the instruction
// after it, as a temporary stop of the debugging core; any other instruction
// is a step into. The user's breakpoint is left alone.
void TDebugForm::BtnStepOverClick() {
    if (Running() || !HoldProcessor()) return;
    if (!board_->Debugger().StepOver()) {
        BtnStepClick();
        return;
    }
    StartRunning(false);
}

void TDebugForm::BtnStepOutClick() {
    if (Running() || !HoldProcessor()) return;
    board_->Debugger().StepOut();
    StartRunning(false);
}

void TDebugForm::BtnStepBackClick() {
    if (Running() || !HoldProcessor()) return;
    std::string message;
    // An empty message gets a general text.
    if (!board_->StepBack(&message)) {
        ShowError(message.empty() ? QStringLiteral("There is no earlier instruction to go back to.")
                                  : QString::fromStdString(message));
        return;
    }
    AfterStop(QStringLiteral("Step Back"));
    ShowPcLine();
}

void TDebugForm::BtnReverseContinueClick() {
    if (Running() || !HoldProcessor()) return;
    std::string message;
    if (!board_->ReverseContinue(&message)) {
        ShowError(message.empty() ? QStringLiteral("There is no history to go back through.")
                                  : QString::fromStdString(message));
        return;
    }
    // Back at a breakpoint or watchpoint hit, or at the oldest moment kept,
    // which the message says.
    AfterStop(message.empty() ? DescribeStop() : QString::fromStdString(message));
    ShowPcLine();
    if (!message.empty()) {
        // Opened without blocking and deleted when closed.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Z80 Debugger"),
                                    QString::fromStdString(message), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("DebuggerMessage"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void TDebugForm::BtnTraceClick() {
    Tools->Tabs->setCurrentWidget(Tools->TracePage);
    Tools->show();
    Tools->raise();
    Tools->activateWindow();
    RefreshTools();
}

void TDebugForm::RefreshTools() {
    if (Tools == nullptr || !Tools->isVisible()) return;
    if (Running()) {
        Tools->ShowRunning();
        Tools->RefreshBreakpoints();  // under a short hold
    } else {
        Tools->Refresh();
    }
}

int TDebugForm::ListingAddress(int row) const {
    const QListWidgetItem* item = row >= 0 && row < SourceList->count() ? SourceList->item(row) : nullptr;
    // -1 for a row outside the list; the address is cut to 16 bits.
    return item == nullptr ? -1 : static_cast<int>(item->data(Qt::UserRole).toUInt() & 0xFFFF);
}

void TDebugForm::RunToCursor() {
    const int address = ListingAddress(SourceList->currentRow());
    // With no line, while running, or without a hold, nothing happens.
    if (address < 0 || Running() || !HoldProcessor()) return;
    board_->Debugger().RunTo(static_cast<uint16_t>(address));
    StartRunning(false);
}

// A breakpoint of the list at the line's address goes, or one is added.
void TDebugForm::ToggleBreakpointAtCursor() {
    const int address = ListingAddress(SourceList->currentRow());
    if (address < 0) return;
    {
        CoreHold hold(*this);
        if (!hold) return;
        DebugCore& core = hold.Core();
        // Every breakpoint at that address is removed; with none, one is added by address text,
        // 0x01A0 for address 416.
        std::vector<int> present;
        for (const Breakpoint& b : core.Breakpoints())
            if (b.address == address) present.push_back(b.id);
        if (present.empty()) {
            Breakpoint b;
            b.addressText = FormatC("0x%04X", static_cast<uint32_t>(address));
            std::string error;
            // AddBreakpoint gives 0 when it fails, with the reason in error.
            if (core.AddBreakpoint(b, &error) == 0) ShowError(QString::fromStdString(error));
        } else {
            for (int id : present) core.Remove(id);
        }
        // The current row is restored after the rebuild, so F9 again toggles the same line.
        const int row = SourceList->currentRow();
        RebuildListing(hold.Board());
        SourceList->setCurrentRow(row);
    }
    {
        std::lock_guard lock(viewMutex_);
        shared_.listed = false;  // a running view is listed again with the change
    }
    RefreshTools();
}

bool TDebugForm::GoToAddress(const QString& text) {
    CoreHold hold(*this);
    if (!hold) return false;
    std::string error;
    // The text may be an address or a symbol; on failure error says why.
    const auto address = hold.Core().EvaluateAddress(text.trimmed().toStdString(), &error);
    if (!address) {
        ShowError(QStringLiteral("%1: %2").arg(text.trimmed(), QString::fromStdString(error)));
        return false;
    }
    goToAddress_ = *address;
    goTo_ = true;
    TagSourceTrace->setChecked(false);  // not following PC until a step or stop
    RebuildListing(hold.Board());
    return true;
}

void TDebugForm::ShowCodeAt(uint16_t address) { GoToAddress(QString::number(address)); }

bool TDebugForm::GoToMemory(const QString& text) {
    std::optional<uint16_t> address;
    std::string error;
    {
        CoreHold hold(*this);
        if (!hold) return false;
        address = hold.Core().EvaluateAddress(text.trimmed().toStdString(), &error);
    }
    if (!address) {
        ShowError(QStringLiteral("%1: %2").arg(text.trimmed(), QString::fromStdString(error)));
        return false;
    }
    // One scroll step per eight bytes, kept within range: 0x1234 scrolls to row 0x246.
    MemoryScroll->setValue(std::min<int>(*address / 8, kMemoryScrollMax));
    return true;
}

void TDebugForm::AskAddress(const QString& title, bool memory) {
    auto* dialog = new QInputDialog(this);
    // The dialog does not block; the chosen text is acted on in the callback, and the dialog
    // deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setLabelText(QStringLiteral("Address or symbol:"));
    connect(dialog, &QInputDialog::textValueSelected, this, [this, memory](const QString& text) {
        if (memory)
            GoToMemory(text);
        else
            GoToAddress(text);
    });
    dialog->open();
}

void TDebugForm::ShowError(const QString& text) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Z80 Debugger"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("DebuggerMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString TDebugForm::DescribeStop() {
    DebugCore& core = board_->Debugger();
    const auto pc = static_cast<uint16_t>(board_->GetPC());
    // The breakpoint field's stop comes after the instruction that reached
    // it; the core's stops come before an instruction.
    if (board_->BreakpointAddress.load(std::memory_order_relaxed) == pc)
        return QStringLiteral("Breakpoint at %1%2 (BP field)").arg(Hex("%04X", pc), SymbolSuffix(core, pc));
    const StopInfo& stop = core.LastStop();
    switch (stop.reason) {
        case StopInfo::Reason::Breakpoint:
            return QStringLiteral("Breakpoint %1 at %2%3")
                .arg(stop.id)
                .arg(Hex("%04X", stop.pc), SymbolSuffix(core, stop.pc));
        case StopInfo::Reason::Watchpoint: {
            const char* kind = "read";
            switch (stop.access.kind) {
                case AccessKind::Read: kind = "read"; break;
                case AccessKind::Write: kind = "write"; break;
                case AccessKind::In: kind = "in"; break;
                case AccessKind::Out: kind = "out"; break;
            }
            return QStringLiteral("Watchpoint %1: %2 0x%3 = 0x%4 by 0x%5%6")
                .arg(stop.id)
                .arg(QLatin1String(kind), Hex("%04X", stop.access.address), Hex("%02X", stop.access.value),
                     Hex("%04X", stop.access.pc), SymbolSuffix(core, stop.access.pc));
        }
        case StopInfo::Reason::Step: return QStringLiteral("Step");
        case StopInfo::Reason::StepOut: return QStringLiteral("Step Out");
        case StopInfo::Reason::RunTo: return QStringLiteral("Run to %1").arg(Hex("%04X", stop.pc));
        case StopInfo::Reason::None: break;
    }
    // With no reason recorded, the text is Stopped.
    return QStringLiteral("Stopped");
}

void TDebugForm::RegisterEdited(QLineEdit* edit) {
    // Only text the user changed is written, so Enter followed by losing the focus writes once.
    if (!edit->isModified()) return;
    edit->setModified(false);
    const std::optional<uint32_t> value = ParseHex(edit->text());
    // Running, or text that is not hexadecimal: the field shows the register again.
    if (!value || Running() || !HoldProcessor()) {
        ShowRegisters(shownRegs_);
        return;
    }
    Z80Registers& r = board_->Registers();
    const std::pair<QLineEdit*, uint32_t*> pairs[] = {
        {EditAF, &r.AF},   {EditBC, &r.BC},   {EditDE, &r.DE},   {EditHL, &r.HL},
        {EditIX, &r.IX},   {EditIY, &r.IY},   {EditSP, &r.SP},   {EditPC, &r.PC},
        {EditAAF, &r.AF_}, {EditABC, &r.BC_}, {EditADE, &r.DE_}, {EditAHL, &r.HL_},
    };
    for (const auto& [field, cell] : pairs)
        if (field == edit) *cell = *value & 0xFFFF;
    if (edit == EditI) r.I = *value & 0xFF;
    if (edit == EditR) {
        r.R = *value;
        r.R7 = *value & 0x80;  // the chip's R reads back as the low byte typed
    }
    board_->RestartHistory();  // the time before no longer leads here
    ShowVideoToViewers(*board_);
    RefreshView();
    ShowPcLine();
}

void TDebugForm::FlagClicked(bool alternate, int bit, bool checked) {
    // A refused click puts the boxes back to the shown registers.
    if (Running() || !HoldProcessor()) {
        ShowRegisters(shownRegs_);
        return;
    }
    uint32_t& af = alternate ? board_->Registers().AF_ : board_->Registers().AF;
    // bit is 7 minus the column: the Z box (column 1) sets or clears 0x40 of F.
    af = checked ? af | (1u << bit) : af & ~(1u << bit);
    board_->RestartHistory();
    ShowVideoToViewers(*board_);
    RefreshView();
}

void TDebugForm::MemoryItemChanged(QTableWidgetItem* item) {
    // Only byte columns 1 to 8, and never while ShowMemory fills the grid.
    if (showingMemory_ || item->column() < 1 || item->column() > 8) return;
    const std::optional<uint32_t> value = ParseHex(item->text());
    if (value && *value <= 0xFF && !Running() && HoldProcessor()) {
        // The shown position's base plus row * 8 + column - 1: position 0x10, row 2, column 3
        // gives 0x80 + 0x12 = 0x92.
        const uint32_t address = static_cast<uint32_t>(lastMemoryPosition_) * 8 +
                                 static_cast<uint32_t>(item->row() * 8 + item->column() - 1);
        board_->WriteMemory(static_cast<uint16_t>(address), static_cast<uint8_t>(*value));
        board_->RestartHistory();
        ShowVideoToViewers(*board_);
        // Code may have changed under the listing.
        lastListedPc_ = -1;
        if (goTo_) RebuildListing(*board_);
    }
    memoryStale_ = true;  // the grid shows what memory holds now
    if (!Running()) {
        RefreshView();
    } else {
        // Running: forgetting the shown position makes the next tick ask the thread for these rows
        // again.
        lastMemoryPosition_ = -1;
    }
}

void TDebugForm::BtnResetClick() {
    Attach();
    if (board_ == nullptr) return;
    // Stopped, the processor stays held through the reset.
    if (!Running()) HoldProcessor();
    board_->ColdReset();
    BoardWasReset();
}

void TDebugForm::SetExternalControl(bool on) {
    external_ = on;
    Attach();
    if (thread_ != nullptr) thread_->SetHoldAtBreakpoint(external_ || !closed_);
}

void TDebugForm::BoardWasReset() { BoardStateChanged(QStringLiteral("Reset")); }

void TDebugForm::BoardStateChanged(const QString& why) {
    lastListedPc_ = -1;                     // new memory behind the listing, even at the same PC
    if (Running() || !isVisible()) return;  // the next tick or showing the window refreshes
    AfterStop(why);
}

void TDebugForm::ChkBPClick() {
    Attach();
    if (board_ == nullptr) return;
    // Checked, the field's hexadecimal text is the breakpoint; unchecked, kBreakpointOff turns it
    // off.
    const int32_t address =
        ChkBP->isChecked() ? HexToInt(EditBP->text().toStdString()) : TKUVOBoard::kBreakpointOff;
    board_->SetBreakpoint(address);
}

// Unchecking emits toggled, which runs ChkBPClick and turns the field's breakpoint off; a box
// already unchecked stays as it is.
void TDebugForm::BPChange() { ChkBP->setChecked(false); }

void TDebugForm::ScrollChange() { RefreshView(); }

void TDebugForm::PrepareGrids() {
    // Column widths are set before the first refresh of the shown window.
    MemoryGrid->setColumnWidth(0, 40);
    MemoryGrid->setColumnWidth(9, 80);
    lastMemoryPosition_ = -1;
    pendingMemoryPosition_ = -1;
    RefreshView();
    ShowPcLine();
}

void TDebugForm::showEvent(QShowEvent* event) {
    closed_ = false;
    // An open window holds the thread at breakpoints so a stop waits for the user.
    if (thread_ != nullptr) thread_->SetHoldAtBreakpoint(true);
    viewWanted_.store(true, std::memory_order_relaxed);
    {
        // The call stack and the trace are kept while the window is open.
        CoreHold hold(*this);
        if (hold) hold.Core().SetAttached(true);
    }
    PrepareGrids();
    QWidget::showEvent(event);
}

// Closing the window while it is stopped would leave the board held with
// nothing on screen to release it: the board runs on instead, and until the
// window is back its breakpoint only ends a slice.
void TDebugForm::closeEvent(QCloseEvent* event) {
    closed_ = true;
    if (thread_ != nullptr) thread_->SetHoldAtBreakpoint(false);
    {
        CoreHold hold(*this);
        if (hold) hold.Core().SetAttached(false);
    }
    if (Tools != nullptr) Tools->close();
    if (!Running()) BtnRunClick();
    QWidget::closeEvent(event);
}

// The breakpoint field is always full, so typed digits have nowhere to go
// after its last one: taking the focus selects the address, and so does a
// click after the last digit, so typing replaces it (elsewhere typing
// replaces the digits from the cursor on). The register fields are written
// into the processor by Enter or when they lose the focus.
bool TDebugForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditBP) {
        if (event->type() == QEvent::FocusIn) {
            QTimer::singleShot(0, EditBP,
                               [edit = EditBP] { edit->selectAll(); });  // after a click placed the cursor
        } else if (event->type() == QEvent::MouseButtonRelease) {
            QTimer::singleShot(0, EditBP, [edit = EditBP] {
                if (!edit->hasSelectedText() && edit->cursorPosition() >= edit->displayText().size())
                    edit->selectAll();
            });
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        if (event->type() == QEvent::FocusOut) {
            RegisterEdited(edit);
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                RegisterEdited(edit);
                // Enter is consumed after the write, so it goes no further.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString TDebugForm::SpeedText(uint32_t tstates, uint32_t elapsedMs) {
    // T-states per microsecond: the emulated clock in MHz.
    return QString::fromStdString(FormatC("%4.1f MHz", tstates / (elapsedMs * 1000.0)));
}

QString TDebugForm::FrameRateText(uint32_t frames, uint32_t elapsedMs) {
    // 60 frames in 1000 ms gives 60 FPS.
    return QString::fromStdString(FormatC("%3.0f FPS", frames * 1000.0 / elapsedMs));
}

void TDebugForm::DoCPU() {
    Attach();
    // A run that reached a breakpoint (the field's, the list's, a watchpoint,
    // the end of a step) has held the CPU thread: stop here.
    if (!external_ && thread_ != nullptr && Running() && (stopPending_ || thread_->TakeBreakpointStop())) {
        stopPending_ = false;
        if (closed_) {
            thread_->Release();  // held just as the window closed: run on
        } else {
            EnterStopped();
            AfterStop(DescribeStop());
            // AfterStop refreshes only a visible window; a hidden one is brought up to date here.
            if (!isVisible()) RefreshView();
            return;
        }
    }

    const uint32_t now = TickCount();
    const uint32_t elapsed = now - lastStatisticsTime_;
    // Every kStatisticsMs the panels show the rates, and the counters are zeroed so the next
    // interval counts from zero.
    if (elapsed > kStatisticsMs && board_ != nullptr) {
        BoardStatistics& stats = board_->Statistics();
        SetPanel(TMainForm::kPanelSpeed,
                 SpeedText(stats.executedTStates.load(std::memory_order_relaxed), elapsed));
        SetPanel(TMainForm::kPanelFrameRate,
                 FrameRateText(stats.frames.load(std::memory_order_relaxed), elapsed));
        if (MainForm != nullptr) MainForm->StatusBar->update();
        lastStatisticsTime_ = now;
        stats.executedTStates.store(0, std::memory_order_relaxed);
        stats.frames.store(0, std::memory_order_relaxed);
    }
    // Whether the thread copies a view follows the window's visibility on every tick.
    viewWanted_.store(isVisible(), std::memory_order_relaxed);
    if (isVisible()) RefreshView();
}
