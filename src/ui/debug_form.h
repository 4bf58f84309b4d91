// TDebugForm: the "Z80 Debugger" tool window. It shows the processor's
// registers and flags, eight rows of memory and a listing that follows PC, and
// offers Step Into, Step Over, Step Out, Run/Stop, Reset and one breakpoint,
// and, through the board's history, Step Back and Reverse Continue.
// Its 5 ms timer also turns the board's counters into the main window's speed
// and frame-rate figures about twice a second, whether or not the window is
// visible. Stopped, the registers, flags and memory bytes can be edited; the
// listing names addresses by their symbols and offers Run to Cursor, a
// breakpoint toggle and Go to Address. The Trace button opens the debugger's
// tools (TDebugToolsForm): the breakpoint list, call stack and trace.
//
// Stopped, the debugger holds the CPU thread (the thread's hold handshake),
// so its steps and views act on a processor that nothing else runs; Run
// releases it. When a run reaches the breakpoint, the CPU thread holds itself
// and the next timer tick switches the window to the stopped state (so does a
// stop of the debugging core: a breakpoint of the list, a watchpoint, the end
// of Step Over, Step Out or Run to Cursor). While the processor runs, the view
// is taken by the CPU thread between its slices and handed over under a lock:
// the window never reads the running processor, and whatever it changes in
// the debugging core it changes under a short hold (CoreHold).
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "z80/z80cpu.h"

class DebugCore;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class TDebugToolsForm;
class TKUVOBoard;
class Z80Thread;

class TDebugForm final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 5;
    static constexpr uint32_t kStatisticsMs = 500;
    static constexpr int kListingLines = 50;  // instructions; label lines come on top
    static constexpr int kListingRows = 2 * kListingLines;
    static constexpr int kMemoryRows = 8;
    static constexpr int kMemoryScrollMax = 8184;  // the last row of eight shows 0xFFC0-0xFFFF
    // How long a debugger action waits for the CPU thread to hold.
    static constexpr int kHoldTimeoutMs = 2000;

    explicit TDebugForm(QWidget* parent = nullptr);
    ~TDebugForm() override;

    // The instruction byte the listing shows at offset i of the instruction
    // that starts at t (t may lie past 0xFFFF): the boot ROM below 0x0200,
    // then system RAM, the upper half through the page in sys_mem_select
    // bits 3-0 when that is 2 or more. The boot ROM is followed by system RAM
    // offset 0; bytes past the end of system RAM read as 0xFF.
    static uint8_t ListingByte(const TKUVOBoard& board, uint32_t t, uint32_t i);
    // The status bar's figures for a statistics interval of elapsed ms.
    static QString SpeedText(uint32_t tstates, uint32_t elapsedMs);
    static QString FrameRateText(uint32_t frames, uint32_t elapsedMs);

    // Controls.
    QGroupBox* GrpSource = nullptr;
    QListWidget* SourceList = nullptr;
    QGroupBox* GrpRegs = nullptr;
    QLineEdit *EditAF = nullptr, *EditBC = nullptr, *EditDE = nullptr, *EditHL = nullptr;
    QLineEdit *EditAAF = nullptr, *EditABC = nullptr, *EditADE = nullptr, *EditAHL = nullptr;
    QLineEdit *EditIX = nullptr, *EditIY = nullptr, *EditSP = nullptr, *EditPC = nullptr;
    QLineEdit *EditI = nullptr, *EditR = nullptr, *EditIM = nullptr, *EditBP = nullptr;
    QCheckBox* ChkBP = nullptr;
    QGroupBox* GrpFlags = nullptr;
    std::array<QCheckBox*, 8> FlagsPri{};  // FlagS, FlagZ, Flag5, FlagH, Flag3, FlagP, FlagN, FlagC
    std::array<QCheckBox*, 8> FlagsAlt{};  // FlagAS ... FlagAC
    QCheckBox* TagSourceTrace = nullptr;
    QGroupBox* GrpMem = nullptr;
    QTableWidget* MemoryGrid = nullptr;
    QScrollBar* MemoryScroll = nullptr;
    QGroupBox* GrpControl = nullptr;
    QPushButton* BtnStep = nullptr;
    QPushButton* BtnRun = nullptr;
    QPushButton* BtnStepOver = nullptr;
    QPushButton* BtnReset = nullptr;
    QPushButton* BtnTrace = nullptr;
    QPushButton* BtnStepOut = nullptr;
    QPushButton* BtnStepBack = nullptr;
    QPushButton* BtnReverseContinue = nullptr;
    QTimer* CPUTimer = nullptr;
    // The listing's and the memory grid's context menus.
    QAction* ActRunToCursor = nullptr;
    QAction* ActToggleBreakpoint = nullptr;
    QAction* ActGoToAddress = nullptr;
    QAction* ActTools = nullptr;
    QAction* ActMemoryGoTo = nullptr;
    // The breakpoint list, call stack and trace (created with the window).
    TDebugToolsForm* Tools = nullptr;

    // Holds the processor for the length of a debugger action: stopped, the
    // window holds it already; running, the CPU thread stands still until
    // the scope ends and then runs on. The board and its debugging core may
    // be used while the hold is true.
    class CoreHold {
    public:
        explicit CoreHold(TDebugForm& form);
        ~CoreHold();
        CoreHold(const CoreHold&) = delete;
        CoreHold& operator=(const CoreHold&) = delete;
        explicit operator bool() const { return board_ != nullptr; }
        TKUVOBoard& Board() const { return *board_; }
        DebugCore& Core() const;

    private:
        TDebugForm& form_;
        TKUVOBoard* board_ = nullptr;
        bool release_ = false;
    };

    // Handlers.
    void RefreshView();
    void DoCPU();
    void BtnRunClick();
    void BtnStepClick();
    void BtnStepOverClick();
    void BtnResetClick();
    void ChkBPClick();
    void BPChange();
    void ScrollChange();
    void PrepareGrids();
    void BtnStepOutClick();
    // Stopped: one instruction back, or back to the last breakpoint or
    // watchpoint hit (or the oldest moment kept), through the board's
    // history; a message when it keeps nothing to go back to.
    void BtnStepBackClick();
    void BtnReverseContinueClick();
    void BtnTraceClick();  // opens the tools on the trace
    // The listing's context menu (F9 toggles too). The cursor is the
    // listing's selected line.
    void RunToCursor();
    void ToggleBreakpointAtCursor();
    // An address expression or symbol: the listing shows from there until
    // the next step or stop, or until Follow PC is ticked again; the memory
    // grid scrolls to it. A bad expression gets a message; false then.
    bool GoToAddress(const QString& text);
    bool GoToMemory(const QString& text);
    void ShowCodeAt(uint16_t address);
    // The listing line's address (-1: none), and PC's line (-1: not listed).
    int ListingAddress(int row) const;
    int PcRow() const { return pcRow_; }
    // Why the processor stands still, or "Running".
    QString StopText() const { return stopText_; }
    // A message for the user, that does not block the window.
    void ShowError(const QString& text);
    // The tools re-read the core (when they are shown).
    void RefreshTools();
    // Held: the listing again from where it starts now (PC, or the address
    // gone to), with the breakpoints as they are now.
    void RebuildListing(TKUVOBoard& board);

    // The board was cold reset from elsewhere (the main window's menu): while
    // stopped, the view shows the reset processor at once.
    void BoardWasReset();
    // The machine was replaced from elsewhere (a saved state loaded, a
    // rewind): while stopped, the view shows it at once, with why.
    void BoardStateChanged(const QString& why);
    // A debug adapter's client controls the processor: the window leaves
    // the stops at breakpoints to it (and keeps the thread holding at them).
    void SetExternalControl(bool on);

    // Running: the statistics timer runs and the processor is released.
    bool Running() const;
    // True when nothing but this window runs the processor now (the CPU
    // thread holds, or there is none).
    bool ProcessorHeld();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Line = std::array<char, 80>;
    // The listing's rows: each instruction, with a line before it for each
    // label at its address.
    struct Listing {
        std::array<Line, kListingRows> lines{};
        std::array<uint32_t, kListingRows> addresses{};
        std::array<bool, kListingRows> breakpoint{};  // an instruction with a breakpoint
        int count = 0;
        int pcRow = -1;     // PC's instruction
        int pcTopRow = -1;  // its first label line, or the instruction
    };
    struct MemoryRows {
        std::array<uint8_t, kMemoryRows * 8> bytes{};
        std::array<std::string, kMemoryRows> names;  // each row address's symbol
    };

    // The view as the CPU thread takes it between slices.
    struct SharedView {
        Z80Registers regs{};
        bool listed = false;
        uint32_t listedPc = 0;
        Listing listing{};
        int memoryAsked = -1;  // scroll position wanted, -1 none
        uint32_t askSerial = 0;
        uint32_t servedSerial = 0;
        int memoryPosition = -1;
        MemoryRows memory{};
    };

    void Attach();
    bool HoldProcessor();
    void EnterStopped();
    // After a step or a stop, held: the view, the memory grid and the tools
    // are read anew.
    void AfterStop(const QString& why);
    // Lets the processor run; resume: not a run to a temporary stop.
    void StartRunning(bool resume);
    QString DescribeStop();  // held
    void SetButtonsForRunning(bool running);
    void TakeView(TKUVOBoard& board);  // on the CPU thread, between slices
    // The listing from start, PC's line marked (the processor held).
    static void BuildListing(TKUVOBoard& board, uint32_t start, Listing& listing);
    static void ReadMemoryRows(TKUVOBoard& board, int position, MemoryRows& rows);
    void ShowRegisters(const Z80Registers& regs);
    void ShowMemory(int position, const MemoryRows& rows);
    void ShowListing(const Listing& listing);
    // Scrolls the listing back to PC's line (and the labels before it).
    void ShowPcLine();
    void LeaveGoTo();  // a step or stop: the listing follows PC again
    void RegisterEdited(QLineEdit* edit);
    void FlagClicked(bool alternate, int bit, bool checked);
    void MemoryItemChanged(QTableWidgetItem* item);
    void AskAddress(const QString& title, bool memory);

    uint32_t lastStatisticsTime_ = 0;
    // Closed by the user: the window neither holds the board at the
    // breakpoint nor stays stopped until it is shown again.
    bool closed_ = false;
    bool external_ = false;  // SetExternalControl
    int lastMemoryPosition_ = -1;
    int64_t lastListedPc_ = -1;
    int pendingMemoryPosition_ = -1;  // asked of the CPU thread, not yet shown
    uint32_t pendingSerial_ = 0;
    bool memoryStale_ = false;    // a step or stop: the grid is read again
    bool showingMemory_ = false;  // the grid's texts are being set
    bool stopPending_ = false;    // a hold found the run stopped by the debugger
    bool goTo_ = false;           // the listing shows an address gone to
    uint32_t goToAddress_ = 0;
    int pcRow_ = -1;
    int pcTopRow_ = -1;
    Z80Registers shownRegs_{};  // what the register fields show
    QString stopText_ = QStringLiteral("Stopped");

    TKUVOBoard* board_ = nullptr;  // the board attached to, and its CPU thread
    Z80Thread* thread_ = nullptr;
    std::atomic<bool> viewWanted_{false};
    std::mutex viewMutex_;  // guards shared_
    SharedView shared_;
};

extern TDebugForm* DebugForm;

// The debugger's keys, while window (the debugger or its tools) has the
// focus: F5 Run, Shift+F5 Stop, F9 toggles the breakpoint at the listing's
// line, F10 Step Over, F11 Step Into, Shift+F11 Step Out, Ctrl+F11 Step
// Back, Ctrl+F5 Reverse Continue.
void AddDebuggerShortcuts(QWidget* window, TDebugForm& form);
