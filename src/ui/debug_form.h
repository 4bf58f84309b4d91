// TDebugForm: the "Z80 Debugger" tool window. It shows the processor's
// registers and flags, eight rows of memory and a listing that follows PC, and
// offers Step Into, Step Over, Run/Stop, Reset and one breakpoint. Its 5 ms
// timer also turns the board's counters into the main window's speed and
// frame-rate figures about twice a second, whether or not the window is
// visible.
//
// Stopped, the debugger holds the CPU thread (the thread's hold handshake),
// so its steps and views act on a processor that nothing else runs; Run
// releases it. When a run reaches the breakpoint, the CPU thread holds itself
// and the next timer tick switches the window to the stopped state. While the
// processor runs, the view is taken by the CPU thread between its slices and
// handed over under a lock: the window never reads the running processor.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "z80/z80cpu.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;
class QTableWidget;
class QTimer;
class TKUVOBoard;
class Z80Thread;

class TDebugForm final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 5;
    static constexpr uint32_t kStatisticsMs = 500;
    static constexpr int kListingLines = 50;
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
    QTimer* CPUTimer = nullptr;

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

    // The board was cold reset from elsewhere (the main window's menu): while
    // stopped, the view shows the reset processor at once.
    void BoardWasReset();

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
    using Line = std::array<char, 32>;
    using Listing = std::array<Line, kListingLines>;
    using MemoryRows = std::array<uint8_t, kMemoryRows * 8>;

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
    void SetButtonsForRunning(bool running);
    void TakeView(TKUVOBoard& board);  // on the CPU thread, between slices
    static void BuildListing(TKUVOBoard& board, uint32_t pc, Listing& listing);
    static void ReadMemoryRows(TKUVOBoard& board, int position, MemoryRows& rows);
    void ShowRegisters(const Z80Registers& regs);
    void ShowMemory(int position, const MemoryRows& rows);
    void ShowListing(const Listing& listing);
    // Scrolls the listing back to its first line, the instruction at PC.
    void ShowPcLine();

    uint32_t lastStatisticsTime_ = 0;
    // Closed by the user: the window neither holds the board at the
    // breakpoint nor stays stopped until it is shown again.
    bool closed_ = false;
    int lastMemoryPosition_ = -1;
    int64_t lastListedPc_ = -1;
    int pendingMemoryPosition_ = -1;  // asked of the CPU thread, not yet shown
    uint32_t pendingSerial_ = 0;

    TKUVOBoard* board_ = nullptr;  // the board attached to, and its CPU thread
    Z80Thread* thread_ = nullptr;
    std::atomic<bool> viewWanted_{false};
    std::mutex viewMutex_;  // guards shared_
    SharedView shared_;
};

extern TDebugForm* DebugForm;
