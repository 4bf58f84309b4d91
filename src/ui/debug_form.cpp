#include "ui/debug_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/format.h"
#include "machine/board.h"
#include "machine/config.h"
#include "machine/z80_thread.h"
#include "ui/main_form.h"
#include "ui/ui_fonts.h"
#include "z80/disassembler.h"

TDebugForm* DebugForm = nullptr;

namespace {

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

}  // namespace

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
    EditIM->setEnabled(false);
    ChkBP = new QCheckBox(GrpRegs);
    ChkBP->setObjectName(QStringLiteral("ChkBP"));
    ChkBP->setGeometry(188, 20 + 7 * 21 + 1, 17, 17);
    ChkBP->setToolTip(QStringLiteral("Break at this address"));
    // Like the toolkit's OnClick, a change made by the program fires too.
    connect(ChkBP, &QCheckBox::toggled, this, &TDebugForm::ChkBPClick);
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

    // Memory: eight rows of eight bytes with their address and characters.
    GrpMem = new QGroupBox(QStringLiteral(" Memory "), this);
    GrpMem->setObjectName(QStringLiteral("GrpMem"));
    GrpMem->setGeometry(8, 276, 322, 180);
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
    MemoryGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MemoryGrid->setShowGrid(true);
    for (int row = 0; row < kMemoryRows; ++row)
        for (int column = 0; column < 10; ++column) MemoryGrid->setItem(row, column, new QTableWidgetItem);
    MemoryScroll = new QScrollBar(Qt::Vertical, GrpMem);
    MemoryScroll->setObjectName(QStringLiteral("MemoryScroll"));
    MemoryScroll->setGeometry(294, 20, 17, 148);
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
    BtnTrace->setEnabled(false);
    TagSourceTrace = new QCheckBox(QStringLiteral("Follow PC in Source Listing"), GrpControl);
    TagSourceTrace->setObjectName(QStringLiteral("TagSourceTrace"));
    TagSourceTrace->setGeometry(12, 124, 186, 17);
    TagSourceTrace->setChecked(true);
    connect(BtnStep, &QPushButton::clicked, this, &TDebugForm::BtnStepClick);
    connect(BtnStepOver, &QPushButton::clicked, this, &TDebugForm::BtnStepOverClick);
    connect(BtnRun, &QPushButton::clicked, this, &TDebugForm::BtnRunClick);
    connect(BtnReset, &QPushButton::clicked, this, &TDebugForm::BtnResetClick);

    CPUTimer = new QTimer(this);
    CPUTimer->setObjectName(QStringLiteral("CPUTimer"));
    CPUTimer->setInterval(kTimerMs);
    CPUTimer->setTimerType(Qt::PreciseTimer);
    connect(CPUTimer, &QTimer::timeout, this, &TDebugForm::DoCPU);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    Attach();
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
    if (board == board_ && thread == thread_ && (thread == nullptr || thread->HasSliceObserver())) return;
    board_ = board;
    thread_ = thread;
    lastMemoryPosition_ = -1;
    lastListedPc_ = -1;
    pendingMemoryPosition_ = -1;
    {
        std::lock_guard lock(viewMutex_);
        shared_ = SharedView{};
    }
    if (thread != nullptr) {
        thread->SetHoldAtBreakpoint(!closed_);
        thread->SetSliceObserver([this, board] { TakeView(*board); });
    }
}

bool TDebugForm::ProcessorHeld() {
    Attach();
    return board_ != nullptr && (thread_ == nullptr || !thread_->IsStarted() || thread_->IsHeld());
}

bool TDebugForm::HoldProcessor() {
    Attach();
    if (board_ == nullptr) return false;
    if (ProcessorHeld()) return true;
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
    if (!viewWanted_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(viewMutex_);
    board.GetRegisters(&shared_.regs);
    if (!shared_.listed || shared_.listedPc != shared_.regs.PC) {
        BuildListing(board, shared_.regs.PC, shared_.listing);
        shared_.listed = true;
        shared_.listedPc = shared_.regs.PC;
    }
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

void TDebugForm::BuildListing(TKUVOBoard& board, uint32_t pc, Listing& listing) {
    uint32_t t = pc;
    for (Line& line : listing) {
        uint8_t code[4];
        for (uint32_t i = 0; i < 4; ++i) code[i] = ListingByte(board, t, i);
        char text[kDisassemblyTextSize];
        const int length = Disassemble(code, text, static_cast<uint16_t>(t));
        std::snprintf(line.data(), line.size(), "%04x: %s", t, text);
        t += static_cast<uint32_t>(length);
    }
}

void TDebugForm::ReadMemoryRows(TKUVOBoard& board, int position, MemoryRows& rows) {
    const uint32_t base = static_cast<uint32_t>(position) * 8;
    for (uint32_t k = 0; k < rows.size(); ++k) rows[k] = board.ReadMemory(static_cast<uint16_t>(base + k));
}

void TDebugForm::ShowRegisters(const Z80Registers& r) {
    for (int i = 0; i < 8; ++i) {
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
    const uint32_t base = static_cast<uint32_t>(position) * 8;
    for (int row = 0; row < kMemoryRows; ++row) {
        const uint32_t a = base + static_cast<uint32_t>(row) * 8;
        MemoryGrid->item(row, 0)->setText(Hex("%04x", a));
        QString characters;
        for (int k = 0; k < 8; ++k) {
            const uint8_t v = rows[static_cast<std::size_t>(row * 8 + k)];
            MemoryGrid->item(row, k + 1)->setText(Hex("%02x", v));
            characters += (v >= 0x20 && v <= 0x7F) ? QChar(v) : QChar(u'.');
        }
        MemoryGrid->item(row, 9)->setText(characters);
    }
    MemoryGrid->viewport()->update();
}

void TDebugForm::ShowListing(const Listing& listing) {
    if (SourceList->count() != kListingLines) {
        SourceList->clear();
        for (int i = 0; i < kListingLines; ++i) {
            auto* item = new QListWidgetItem(SourceList);
            item->setSizeHint(QSize(0, 14));
        }
        // The first line is always the instruction at PC.
        QListWidgetItem* pcLine = SourceList->item(0);
        pcLine->setBackground(QColor(255, 255, 160));
        pcLine->setForeground(QColor(Qt::black));
        QFont bold = SourceList->font();
        bold.setBold(true);
        pcLine->setFont(bold);
    }
    for (int i = 0; i < kListingLines; ++i)
        SourceList->item(i)->setText(QString::fromLatin1(listing[static_cast<std::size_t>(i)].data()));
    ShowPcLine();
}

void TDebugForm::ShowPcLine() {
    if (SourceList->count() > 0)
        SourceList->scrollToItem(SourceList->item(0), QAbstractItemView::PositionAtTop);
}

void TDebugForm::RefreshView() {
    Attach();
    if (board_ == nullptr) return;
    const int position = MemoryScroll->value();
    const bool follow = TagSourceTrace->isChecked();
    if (ProcessorHeld()) {
        Z80Registers regs;
        board_->GetRegisters(&regs);
        ShowRegisters(regs);
        if (position != lastMemoryPosition_) {
            MemoryRows rows;
            ReadMemoryRows(*board_, position, rows);
            ShowMemory(position, rows);
            lastMemoryPosition_ = position;
            pendingMemoryPosition_ = -1;
        }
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
    std::unique_lock lock(viewMutex_);
    ShowRegisters(shared_.regs);
    if (position != lastMemoryPosition_) {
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
    BtnReset->setEnabled(!running);
    BtnRun->setText(running ? QStringLiteral("Stop") : QStringLiteral("Run"));
}

void TDebugForm::EnterStopped() {
    CPUTimer->stop();
    SetPanel(TMainForm::kPanelRunState, QStringLiteral("IDLE"));
    SetButtonsForRunning(false);
    ShowPcLine();
}

void TDebugForm::BtnRunClick() {
    Attach();
    if (!Running()) {
        SetPanel(TMainForm::kPanelRunState, QStringLiteral("RUN"));
        SetButtonsForRunning(true);
        if (board_ != nullptr) board_->StopRun();  // the slice in progress ends early
        viewWanted_.store(isVisible(), std::memory_order_relaxed);
        if (thread_ != nullptr) thread_->Release();
        CPUTimer->start();
    } else {
        EnterStopped();
        HoldProcessor();
        if (isVisible()) RefreshView();
    }
}

void TDebugForm::BtnStepClick() {
    if (Running() || !HoldProcessor()) return;
    board_->BudgetPeriod.store(2, std::memory_order_relaxed);
    board_->CycleBudget.store(2, std::memory_order_relaxed);
    board_->Execute();
    RefreshView();
    ShowPcLine();  // also when the instruction left PC where it was
}

void TDebugForm::BtnStepOverClick() {
    if (Running() || !HoldProcessor()) return;
    const uint32_t pc = board_->GetPC();
    uint8_t code[4];
    for (uint32_t i = 0; i < 4; ++i) code[i] = ListingByte(*board_, pc, i);
    char text[kDisassemblyTextSize];
    const int length = Disassemble(code, text, static_cast<uint16_t>(pc));
    board_->BreakpointAddress.store(static_cast<int32_t>(pc) + length, std::memory_order_relaxed);
    BtnRunClick();
}

void TDebugForm::BtnResetClick() {
    Attach();
    if (board_ == nullptr) return;
    // Stopped, the processor stays held through the reset.
    if (!Running()) HoldProcessor();
    board_->ColdReset();
    BoardWasReset();
}

void TDebugForm::BoardWasReset() {
    lastListedPc_ = -1;                     // new memory behind the listing, even at the same PC
    if (Running() || !isVisible()) return;  // the next tick or showing the window refreshes
    RefreshView();
    ShowPcLine();
}

void TDebugForm::ChkBPClick() {
    Attach();
    if (board_ == nullptr) return;
    const int32_t address =
        ChkBP->isChecked() ? HexToInt(EditBP->text().toStdString()) : TKUVOBoard::kBreakpointOff;
    board_->SetBreakpoint(address);
}

void TDebugForm::BPChange() { ChkBP->setChecked(false); }

void TDebugForm::ScrollChange() { RefreshView(); }

void TDebugForm::PrepareGrids() {
    MemoryGrid->setColumnWidth(0, 40);
    MemoryGrid->setColumnWidth(9, 80);
    lastMemoryPosition_ = -1;
    pendingMemoryPosition_ = -1;
    RefreshView();
    ShowPcLine();
}

void TDebugForm::showEvent(QShowEvent* event) {
    closed_ = false;
    if (thread_ != nullptr) thread_->SetHoldAtBreakpoint(true);
    viewWanted_.store(true, std::memory_order_relaxed);
    PrepareGrids();
    QWidget::showEvent(event);
}

// Closing the window while it is stopped would leave the board held with
// nothing on screen to release it: the board runs on instead, and until the
// window is back its breakpoint only ends a slice.
void TDebugForm::closeEvent(QCloseEvent* event) {
    closed_ = true;
    if (thread_ != nullptr) thread_->SetHoldAtBreakpoint(false);
    if (!Running()) BtnRunClick();
    QWidget::closeEvent(event);
}

// The breakpoint field is always full, so typed digits have nowhere to go
// after its last one: taking the focus selects the address, and so does a
// click after the last digit, so typing replaces it (elsewhere typing
// replaces the digits from the cursor on).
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
    }
    return QWidget::eventFilter(watched, event);
}

QString TDebugForm::SpeedText(uint32_t tstates, uint32_t elapsedMs) {
    // T-states per microsecond: the emulated clock in MHz.
    return QString::fromStdString(FormatC("%4.1f MHz", tstates / (elapsedMs * 1000.0)));
}

QString TDebugForm::FrameRateText(uint32_t frames, uint32_t elapsedMs) {
    return QString::fromStdString(FormatC("%3.0f FPS", frames * 1000.0 / elapsedMs));
}

void TDebugForm::DoCPU() {
    Attach();
    // A run that reached the breakpoint has held the CPU thread: stop here.
    if (thread_ != nullptr && Running() && thread_->TakeBreakpointStop()) {
        if (closed_) {
            thread_->Release();  // held just as the window closed: run on
        } else {
            EnterStopped();
            RefreshView();
            return;
        }
    }

    const uint32_t now = TickCount();
    const uint32_t elapsed = now - lastStatisticsTime_;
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
    viewWanted_.store(isVisible(), std::memory_order_relaxed);
    if (isVisible()) RefreshView();
}
