// The board's side of the history: snapshots taken as the machine runs, the
// log of what it takes from the host, replays of recorded time, and from
// them rewind, Step Back and Reverse Continue.
//
// Moments are instruction boundaries, told apart by the T-states since the
// cold reset: every instruction costs at least four, and the T-states an
// interrupt entry spends are not counted, so an interrupt taken after an
// instruction belongs to that instruction's step, as a forward Step runs the
// two together. Step Back undoes both; it never stops between them.
//
// Snapshots are taken at a frame's mark, the first instruction boundary in
// the blanking after the frame's last generated line (line 280) at which no
// interrupt is to be taken: the picture of the frame is then complete and
// the next frame not yet begun, and the processor would go on with the next
// instruction. Replays find the same marks, so rewind goes from mark to mark.
//
// A replay runs the machine from a snapshot with the logged input in place
// of the host's: host keys and NMI requests at the T-state the board took
// them, the mouse's takes by their count, the sound output's play cursors
// at each fill. Nothing reaches the host again meanwhile: the debug ports,
// log points and diagnostics are silent and no sample is written. Stepping
// forward while behind the newest moment recorded replays too; running on
// from the past drops the recorded future and records anew.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "machine/board.h"
#include "machine/z80_thread.h"
#include "state/history.h"

namespace {

constexpr uint64_t kFrameTStates = uint64_t{TKUVOVideo::kLinesPerFrame} * TKUVOVideo::kCyclesPerLine;
constexpr uint64_t kMarkOffset = uint64_t{280} * TKUVOVideo::kCyclesPerLine;

// The first frame's mark after t (a mark at t itself has been passed).
uint64_t NextMark(uint64_t t) {
    const uint64_t mark = t / kFrameTStates * kFrameTStates + kMarkOffset;
    return t < mark ? mark : mark + kFrameTStates;
}

}  // namespace

struct TKUVOBoard::HistoryRun {
    // Between the audio system and the host's sound output: logs the play
    // cursors of each fill, and in a replay gives the logged ones and keeps
    // everything from the output.
    class SoundTap final : public SoundOutput {
    public:
        SoundTap(TKUVOBoard& board, HistoryRun& run, SoundOutput* real)
            : board_(board), run_(run), real_(real) {}
        uint32_t PlayCursor(int channel) const override {
            uint32_t cursors[kChannels];
            PlayCursors(cursors);
            return cursors[channel & 3];
        }
        void PlayCursors(uint32_t (&cursors)[kChannels]) const override {
            if (board_.replaying_) {
                if (board_.audioFilling_)
                    if (const auto logged = run_.ring.CursorsAt(board_.TStatesSinceReset())) last_ = *logged;
                for (int n = 0; n < kChannels; ++n) cursors[n] = last_[n];
                return;
            }
            real_->PlayCursors(cursors);
            for (int n = 0; n < kChannels; ++n) last_[n] = cursors[n];
            if (!board_.audioFilling_) return;  // a state saved: not input
            if (run_.behind) board_.HistoryRunsOn();
            if (!run_.ring.CursorLog().empty() && run_.ring.CursorLog().back().cursors == last_) return;
            run_.ring.LogCursors({board_.TStatesSinceReset(), last_});
        }
        void WriteFrames(int channel, uint32_t first, const int16_t* frames, uint32_t count) override {
            if (!board_.replaying_) real_->WriteFrames(channel, first, frames, count);
        }
        void CyclesElapsed(uint32_t tstates) override {
            if (!board_.replaying_) real_->CyclesElapsed(tstates);
        }
        SoundOutput* Real() const { return real_; }
        // The cursors last given: those a state saved now holds.
        History::Cursors Last() const { return last_; }
        void SetLast(const History::Cursors& cursors) { last_ = cursors; }

    private:
        TKUVOBoard& board_;
        HistoryRun& run_;
        SoundOutput* real_;
        mutable History::Cursors last_{};
    };

    // Counts the mouse's takes of host input; logs those that took
    // something, and in a replay hands them back by their count.
    class MouseTap final : public MouseInputTap {
    public:
        MouseTap(TKUVOBoard& board, HistoryRun& run) : board_(board), run_(run) {}
        bool Replaying() const override { return board_.replaying_; }
        void Take(bool& changed, MouseHostInput& input) override {
            if (!board_.replaying_ && run_.behind) board_.HistoryRunsOn();
            const uint64_t n = takes++;
            if (board_.replaying_) {
                const auto& log = run_.ring.MouseTakes();
                const auto it = std::lower_bound(
                    log.begin(), log.end(), n,
                    [](const History::MouseTake& take, uint64_t v) { return take.ordinal < v; });
                changed = it != log.end() && it->ordinal == n;
                if (changed) input = MouseHostInput{it->dx, it->dy, it->buttons};
                return;
            }
            if (changed) run_.ring.LogMouse({n, input.dx, input.dy, input.buttons});
        }
        uint64_t takes = 0;

    private:
        TKUVOBoard& board_;
        HistoryRun& run_;
    };

    HistoryRun(TKUVOBoard& board, SoundOutput* realSound)
        : sound(board, *this, realSound), mouse(board, *this) {}

    History ring;
    SoundTap sound;
    MouseTap mouse;
    StateWriter writer;
    std::map<uint64_t, std::vector<CallFrame>> calls;  // the call stack at each snapshot, when followed
    uint64_t nextMark = 0;
    // Gone back: the machine stands before the newest moment recorded (head).
    bool behind = false;
    uint64_t head = 0;

    // The replay in progress.
    enum class Until { Moment, After, Mark };
    Until until = Until::Moment;
    uint64_t target = 0;  // Moment: stop at this boundary; After: at the first past it; Mark: this frame's
    uint64_t limit = 0;   // never past this, whatever happens
    bool done = false;
    bool stopNext = false;  // stop before the next instruction
    int32_t remaining = 0;  // the run's budget where the replay stands (runs replay as they ran)
    bool seen = false;      // lastBoundary is valid
    uint64_t lastBoundary = 0;
    uint64_t previous = 0;  // Moment: the last boundary before the target
    bool havePrevious = false;
    uint16_t lastPc = 0;
    // Reverse Continue: where breakpoints and watchpoints would have stopped.
    struct Hit {
        uint64_t t;
        int id;
        bool watch;
        WatchHit access;
    };
    bool search = false;
    std::vector<Hit> hits;
    bool watchPending = false;
    WatchHit watch;
    std::vector<int> ids;
    // Rewind: the whole state at each mark of the frames from a snapshot on.
    struct MarkState {
        uint64_t t;
        std::vector<uint8_t> image;
        uint64_t mouseTakes;
        History::Cursors cursors;
        int32_t budget;
    };
    bool collect = false;
    std::map<uint64_t, MarkState> marks;
};

// ---- Switching on and off ----------------------------------------------------------

void TKUVOBoard::SetHistoryEnabled(bool on) {
    if (on == (history_ != nullptr)) return;
    SoundOutput* real = options_.sound ? options_.sound : ownSound_.get();
    if (on) {
        history_.reset(new HistoryRun(*this, real));
        history_->ring.SetLimits(historyLimits_);
        audio_->SetOutput(&history_->sound);
        mouse_->SetInputTap(&history_->mouse);
        {
            std::lock_guard lock(hostKeyLock_);
            queueHostKeys_.store(true, std::memory_order_relaxed);
        }
        RestartHistory();
        return;
    }
    audio_->SetOutput(real);
    mouse_->SetInputTap(nullptr);
    std::vector<QueuedKey> keys;
    {
        std::lock_guard lock(hostKeyLock_);
        queueHostKeys_.store(false, std::memory_order_relaxed);
        keys.swap(hostKeyQueue_);
    }
    for (const QueuedKey& k : keys) {
        if (k.down)
            keyboard_->HostKeyDown(k.key, k.shift);
        else
            keyboard_->HostKeyUp(k.key, k.shift);
    }
    if (!keys.empty()) {
        hostKeys_.store(true, std::memory_order_seq_cst);
        LookAtNextCheck();
    }
    history_.reset();
}

bool TKUVOBoard::HistoryEnabled() const { return history_ != nullptr; }

HistoryStatistics TKUVOBoard::HistoryStats() const {
    if (!history_) return {};
    const HistoryRun& run = *history_;
    return run.ring.Statistics(run.behind ? run.head : TStatesSinceReset());
}

void TKUVOBoard::SetHistoryLimits(const HistoryLimits& limits) {
    historyLimits_ = limits;
    if (history_) history_->ring.SetLimits(limits);
}

void TKUVOBoard::RestartHistory() {
    if (!history_) return;
    HistoryRun& run = *history_;
    run.ring.Clear();
    run.calls.clear();
    run.marks.clear();
    run.behind = false;
    // Whoever holds the processor calls this between runs, where the
    // machine always stands at an instruction boundary: the first snapshot.
    const uint64_t t = TStatesSinceReset();
    run.writer.Clear();
    SaveState(run.writer, StateScope::Snapshot);
    run.ring.Push(t, t / kFrameTStates, false, run.writer.Data(), run.mouse.takes, run.sound.Last(), 0);
    if (debug_->Active()) run.calls[t] = debug_->CallStack();
    run.nextMark = NextMark(t);
}

// ---- Recording -------------------------------------------------------------------------

void TKUVOBoard::HistoryRunsOn() {
    HistoryRun& run = *history_;
    if (!run.behind || replaying_) return;
    const uint64_t t = TStatesSinceReset();
    run.ring.Truncate(t, run.mouse.takes);
    run.calls.erase(run.calls.upper_bound(t), run.calls.end());
    run.marks.clear();
    run.behind = false;
    run.nextMark = NextMark(t);
}

void TKUVOBoard::HistoryRunStarts(int32_t budget) {
    HistoryRunsOn();
    if (!replaying_) history_->ring.LogRun({TStatesSinceReset(), budget});
}

// hostKeysQueued: the host keys' flag was set, so the queue holds what
// HostKeyDown and HostKeyUp put there before setting it; without it the
// queue is not even locked.
bool TKUVOBoard::HistoryTakeInput(bool hostKeysQueued) {
    HistoryRun& run = *history_;
    if (!replaying_ && !hostKeysQueued) return false;
    const uint64_t t = TStatesSinceReset();
    bool keys = false;
    if (replaying_) {
        const auto& log = run.ring.Keys();
        auto it = std::lower_bound(log.begin(), log.end(), t,
                                   [](const History::KeyEvent& e, uint64_t v) { return e.t < v; });
        for (; it != log.end() && it->t == t; ++it) {
            if (it->down)
                keyboard_->HostKeyDown(it->key, it->shift);
            else
                keyboard_->HostKeyUp(it->key, it->shift);
            keys = true;
        }
        const auto& nmis = run.ring.Nmis();
        if (std::binary_search(nmis.begin(), nmis.end(), t))
            NmiPending.store(true, std::memory_order_relaxed);
        return keys;
    }
    std::vector<QueuedKey> queued;
    {
        std::lock_guard lock(hostKeyLock_);
        queued.swap(hostKeyQueue_);
    }
    if (queued.empty()) return false;
    if (run.behind) HistoryRunsOn();
    for (const QueuedKey& k : queued) {
        if (k.down)
            keyboard_->HostKeyDown(k.key, k.shift);
        else
            keyboard_->HostKeyUp(k.key, k.shift);
        run.ring.LogKey({t, k.key, k.shift, k.down});
    }
    return true;
}

void TKUVOBoard::HistoryNmiTaken() {
    if (replaying_) return;
    HistoryRun& run = *history_;
    if (run.behind) HistoryRunsOn();
    run.ring.LogNmi(TStatesSinceReset());
}

void TKUVOBoard::HistoryAfterCheck() {
    HistoryRun& run = *history_;
    uint64_t t = TStatesSinceReset();
    auto clean = [this] { return !NmiPending.load(std::memory_order_relaxed) && !(IrqPending && regs.IFF1); };
    if (t >= run.nextMark && clean()) {
        if (pendingCycles_ > 0) {
            SyncDevices();
            IrqPending =
                (sys_irq_enable & 0x80) && (rasterRequest_ || (deviceSources_ & sys_irq_enable & 0x0F) != 0);
        }
        if (clean()) {
            const uint64_t frame = t / kFrameTStates;
            run.nextMark = (frame + 1) * kFrameTStates + kMarkOffset;
            if (!replaying_) {
                if (run.behind) HistoryRunsOn();
                if (frame % run.ring.Limits().snapshotFrames == 0) {
                    run.writer.Clear();
                    SaveState(run.writer, StateScope::Snapshot);
                    run.ring.Push(t, frame, true, run.writer.Data(), run.mouse.takes, run.sound.Last(),
                                  CycleBudget.load(std::memory_order_relaxed));
                    if (debug_->Active()) run.calls[t] = debug_->CallStack();
                    if (run.calls.size() > run.ring.Count())
                        run.calls.erase(run.calls.begin(), run.calls.lower_bound(run.ring.At(0).t));
                }
            } else {
                if (run.collect) {
                    run.writer.Clear();
                    SaveState(run.writer, StateScope::Snapshot);
                    run.marks[frame] =
                        HistoryRun::MarkState{t, run.writer.Data(), run.mouse.takes, run.sound.Last(),
                                              CycleBudget.load(std::memory_order_relaxed)};
                }
                // Stopped before the next instruction: no interrupt comes between.
                if (run.until == HistoryRun::Until::Mark && frame >= run.target) run.stopNext = true;
            }
        }
    }
    // The next check comes no later than the next mark, nor in a replay the
    // next logged key or NMI request.
    uint64_t next = run.nextMark;
    if (replaying_) {
        const auto& keys = run.ring.Keys();
        const auto k = std::upper_bound(keys.begin(), keys.end(), t,
                                        [](uint64_t v, const History::KeyEvent& e) { return v < e.t; });
        if (k != keys.end()) next = std::min(next, k->t);
        const auto& nmis = run.ring.Nmis();
        const auto n = std::upper_bound(nmis.begin(), nmis.end(), t);
        if (n != nmis.end()) next = std::min(next, *n);
    }
    t = TStatesSinceReset();
    const uint64_t gathered = static_cast<uint64_t>(std::max(pendingCycles_, int32_t{0}));
    const uint64_t need = next > t ? next - t + gathered : gathered;
    const auto threshold = static_cast<int32_t>(std::min<uint64_t>(need, INT32_MAX));
    int32_t current = checkCycles_.load(std::memory_order_relaxed);
    while (threshold < current &&
           !checkCycles_.compare_exchange_weak(current, threshold, std::memory_order_seq_cst)) {
    }
}

// ---- Replays ------------------------------------------------------------------------------

bool TKUVOBoard::HistoryBeforeInstruction() {
    HistoryRun& run = *history_;
    const uint64_t t = TStatesSinceReset();
    // EI's follower is asked about within EI's step, at the same count.
    if (run.seen && t == run.lastBoundary) return false;
    run.seen = true;
    run.lastBoundary = t;
    // A run began here: with its budget, a HALT ends it where it ended.
    if (const std::optional<int32_t> budget = run.ring.RunAt(t))
        CycleBudget.store(*budget, std::memory_order_relaxed);
    if (debug_->Active()) debug_->FollowReplay();
    if (run.stopNext) {
        run.stopNext = false;
        run.done = true;
        run.remaining = CycleBudget.load(std::memory_order_relaxed);
        return true;
    }
    switch (run.until) {
        case HistoryRun::Until::Moment:
            if (t >= run.target) break;
            if (run.search) {
                if (run.watchPending) {
                    run.hits.push_back({t, run.watch.id, true, run.watch});
                    run.watchPending = false;
                }
                run.ids.clear();
                debug_->BreakpointsHolding(static_cast<uint16_t>(regs.PC), &run.ids);
                for (const int id : run.ids) run.hits.push_back({t, id, false, {}});
            }
            run.previous = t;
            run.havePrevious = true;
            run.lastPc = static_cast<uint16_t>(regs.PC);
            return false;
        case HistoryRun::Until::After:
            if (t > run.target) break;
            return false;
        case HistoryRun::Until::Mark: return false;
    }
    run.done = true;
    run.remaining = CycleBudget.load(std::memory_order_relaxed);
    return true;
}

void TKUVOBoard::HistoryAccess(AccessKind kind, uint16_t address, uint8_t value) {
    HistoryRun& run = *history_;
    if (!run.search || run.watchPending) return;
    run.ids.clear();
    debug_->WatchpointsHolding(kind, address, value, &run.ids);
    if (run.ids.empty()) return;
    run.watchPending = true;
    run.watch = WatchHit{kind, address, value, run.lastPc, run.ids.front()};
}

namespace {

// What a going back changes around the machine, put back when it ends.
struct HostRequests {
    bool nmi;
    int32_t breakpoint;
    DiagChannel* diagnostics;
};

}  // namespace

// Runs the machine in a replay, from where it stands, until the replay's
// stop (run.until) or its limit.
void TKUVOBoard::Replay() {
    HistoryRun& run = *history_;
    const bool hooksBefore = debugHooks_;
    debugHooks_ = true;
    replaying_ = true;
    run.done = false;
    run.stopNext = false;
    run.seen = false;
    run.havePrevious = false;
    run.watchPending = false;
    LeaveStop();
    checkCycles_.store(0, std::memory_order_relaxed);
    // The runs go on as they ran: each with what was left of its budget.
    BudgetPeriod.store(Z80Thread::kSlicePeriod, std::memory_order_relaxed);
    CycleBudget.store(run.remaining, std::memory_order_relaxed);
    while (!run.done && TStatesSinceReset() < run.limit) Execute();
    if (pendingCycles_ > 0) SyncDevices();
    checkCycles_.store(0, std::memory_order_relaxed);
    replaying_ = false;
    debugHooks_ = hooksBefore;
}

void TKUVOBoard::RestoreSnapshot(size_t index) {
    HistoryRun& run = *history_;
    const History::Snapshot& s = run.ring.At(index);
    LoadImage(run.ring.Image(index), s.t, s.mouseTakes, s.cursors);
    run.remaining = s.budget;
    const auto calls = run.calls.find(s.t);
    debug_->WentBack(calls != run.calls.end() ? calls->second : std::vector<CallFrame>{}, StopInfo{});
}

void TKUVOBoard::LoadImage(const std::vector<uint8_t>& image, uint64_t t, uint64_t mouseTakes,
                           const History::Cursors& cursors) {
    HistoryRun& run = *history_;
    LoadState(image, StateLoadOptions{StateScope::Snapshot, true});
    run.mouse.takes = mouseTakes;
    run.sound.SetLast(cursors);
    // The audio system lines up with the output's cursors after a load:
    // here those the state was saved with, so nothing moves.
    replaying_ = true;
    audio_->Elapse(0);
    replaying_ = false;
    run.nextMark = NextMark(t);
}

// Around every going back: the host's pending NMI request and the
// debugger's simple breakpoint wait, and the diagnostics are silent.
class TKUVOBoard::GoingBack {
public:
    explicit GoingBack(TKUVOBoard& board) : board_(board) {
        nmi_ = board.NmiPending.exchange(false);
        breakpoint_ = board.BreakpointAddress.exchange(0x10000);
        diagnostics_ = board.diag_.Get();
        board.diag_.Set(nullptr);
        HistoryRun& run = *board.history_;
        if (!run.behind) {
            run.behind = true;
            run.head = board.TStatesSinceReset();
        }
    }
    ~GoingBack() {
        board_.diag_.Set(diagnostics_);
        board_.BreakpointAddress.store(breakpoint_, std::memory_order_seq_cst);
        if (nmi_) board_.NmiPending.store(true, std::memory_order_seq_cst);
        bool keys;
        {
            std::lock_guard lock(board_.hostKeyLock_);
            keys = !board_.hostKeyQueue_.empty();
        }
        if (keys) board_.hostKeys_.store(true, std::memory_order_seq_cst);
        board_.LookAtNextCheck();
        board_.UpdateFrameSkipping();
        HistoryRun& run = *board_.history_;
        run.search = false;
        run.collect = false;
        if (board_.TStatesSinceReset() >= run.head) run.behind = false;
    }
    GoingBack(const GoingBack&) = delete;
    GoingBack& operator=(const GoingBack&) = delete;

private:
    TKUVOBoard& board_;
    bool nmi_;
    int32_t breakpoint_;
    DiagChannel* diagnostics_;
};

// Restores snapshot index and replays up to the boundary at t.
void TKUVOBoard::ReplayTo(size_t index, uint64_t t) {
    HistoryRun& run = *history_;
    RestoreSnapshot(index);
    run.until = HistoryRun::Until::Moment;
    run.target = t;
    run.limit = t + 1;
    run.search = false;
    Replay();
}

bool TKUVOBoard::StepBack(std::string* message) {
    auto fail = [message](const char* text) {
        if (message) *message = text;
        return false;
    };
    if (!history_) return fail("No history is kept: step back needs the history turned on.");
    HistoryRun& run = *history_;
    const uint64_t now = TStatesSinceReset();
    const std::optional<size_t> index = run.ring.Before(now);
    if (!index) return fail("Nothing earlier is kept.");
    GoingBack going(*this);
    // The last boundary before now, found by a first pass; the second
    // stops there.
    RestoreSnapshot(*index);
    run.until = HistoryRun::Until::Moment;
    run.target = now;
    run.limit = now + 1;
    run.search = false;
    Replay();
    const uint64_t previous = run.havePrevious ? run.previous : run.ring.At(*index).t;
    ReplayTo(*index, previous);
    StopInfo stop;
    stop.reason = StopInfo::Reason::Step;
    debug_->WentBack(debug_->CallStack(), stop);
    if (message) message->clear();
    return true;
}

bool TKUVOBoard::StepForwardInHistory() {
    HistoryRun& run = *history_;
    GoingBack going(*this);
    run.until = HistoryRun::Until::After;
    run.target = TStatesSinceReset();
    run.limit = run.head;
    run.search = false;
    Replay();
    StopInfo stop;
    stop.reason = StopInfo::Reason::Step;
    debug_->WentBack(debug_->CallStack(), stop);
    return true;
}

bool TKUVOBoard::ReverseContinue(std::string* message) {
    if (!history_) {
        if (message) *message = "No history is kept: reverse continue needs the history turned on.";
        return false;
    }
    HistoryRun& run = *history_;
    const uint64_t now = TStatesSinceReset();
    if (!run.ring.Before(now)) {
        if (message) *message = "Nothing earlier is kept.";
        return false;
    }
    GoingBack going(*this);
    // A breakpoint's hits as the debugger counts them now, less the hit at
    // this very moment when the run stopped here for it.
    std::map<int, int64_t> hitsNow;
    for (const Breakpoint& b : debug_->Breakpoints()) hitsNow[b.id] = b.hits;
    const StopInfo& last = debug_->LastStop();
    if (last.reason == StopInfo::Reason::Breakpoint && lastStopT_ == now && hitsNow.count(last.id))
        --hitsNow[last.id];
    std::map<int, int64_t> newer;  // occurrences found after the moment looked at
    auto hitCountOf = [this](int id) -> uint32_t {
        for (const Breakpoint& b : debug_->Breakpoints())
            if (b.id == id) return b.hitCount;
        return 0;
    };
    uint64_t end = now;
    for (std::optional<size_t> index = run.ring.Before(now); index;) {
        RestoreSnapshot(*index);
        run.until = HistoryRun::Until::Moment;
        run.target = end;
        run.limit = end + 1;
        run.search = true;
        run.hits.clear();
        Replay();
        run.search = false;
        for (auto it = run.hits.rbegin(); it != run.hits.rend(); ++it) {
            bool stops = it->watch;
            if (!it->watch) {
                const int64_t hits = hitsNow[it->id] - newer[it->id];  // counting this one
                ++newer[it->id];
                stops = hits >= static_cast<int64_t>(hitCountOf(it->id));
            }
            if (!stops) continue;
            const HistoryRun::Hit hit = *it;
            ReplayTo(*index, hit.t);
            // The hits as they stood when the run stopped there, this one counted.
            for (const auto& [id, count] : newer) {
                const int64_t counted = hit.watch || id != hit.id ? count : count - 1;
                debug_->SetHits(id, static_cast<uint32_t>(std::max<int64_t>(0, hitsNow[id] - counted)));
            }
            StopInfo stop;
            stop.reason = hit.watch ? StopInfo::Reason::Watchpoint : StopInfo::Reason::Breakpoint;
            stop.id = hit.id;
            stop.access = hit.access;
            debug_->WentBack(debug_->CallStack(), stop);
            lastStopT_ = hit.t;  // as if the run had stopped here
            if (message) message->clear();
            return true;
        }
        end = run.ring.At(*index).t;
        if (*index == 0) break;
        index = *index - 1;
    }
    RestoreSnapshot(0);
    for (const auto& [id, count] : newer)
        debug_->SetHits(id, static_cast<uint32_t>(std::max<int64_t>(0, hitsNow[id] - count)));
    StopInfo stop;
    stop.reason = StopInfo::Reason::Step;
    debug_->WentBack(debug_->CallStack(), stop);
    if (message) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "No breakpoint or watchpoint was hit in the time kept: back at the oldest moment kept "
                      "(%.1f s earlier).",
                      static_cast<double>(now - TStatesSinceReset()) / History::kTStatesPerSecond);
        *message = text;
    }
    return true;
}

bool TKUVOBoard::RewindFrame() {
    if (!history_) return false;
    HistoryRun& run = *history_;
    const uint64_t now = TStatesSinceReset();
    if (now < kMarkOffset) return false;
    // The frame shown now is that of the last mark; one back is the one
    // before it, drawn by running on from the mark before that.
    const uint64_t shown = (now - kMarkOffset) / kFrameTStates;
    if (shown < 2) return false;
    const uint64_t target = shown - 1;
    const uint64_t base = target - 1;
    if (run.marks.find(base) == run.marks.end()) {
        const std::optional<size_t> index = run.ring.AtOrBeforeFrame(base);
        if (!index) return false;
        const History::Snapshot& s = run.ring.At(*index);
        if (!s.atMark && s.frame == base && s.t >= s.frame * kFrameTStates + kMarkOffset) return false;
        GoingBack going(*this);
        run.marks.clear();
        RestoreSnapshot(*index);
        if (s.atMark)
            run.marks[s.frame] =
                HistoryRun::MarkState{s.t, run.ring.Image(*index), s.mouseTakes, s.cursors, s.budget};
        if (!s.atMark || s.frame < base) {
            run.collect = true;
            run.until = HistoryRun::Until::Mark;
            run.target = base;
            run.limit = (base + 1) * kFrameTStates + kMarkOffset;
            Replay();
            run.collect = false;
        }
        if (run.marks.find(base) == run.marks.end()) return false;
    }
    GoingBack going(*this);
    const HistoryRun::MarkState& mark = run.marks[base];
    LoadImage(mark.image, mark.t, mark.mouseTakes, mark.cursors);
    run.remaining = mark.budget;
    debug_->WentBack({}, StopInfo{});
    // The frame is drawn whole, and shown once its last line is done.
    video_->RequestFrame();
    run.until = HistoryRun::Until::Mark;
    run.target = target;
    run.limit = (target + 1) * kFrameTStates + kMarkOffset;
    Replay();
    // Marks after the one the machine stands at no longer lie ahead of it
    // in the time being shown; those before are what the next call needs.
    run.marks.erase(run.marks.upper_bound(target), run.marks.end());
    host_.RepaintScreen();
    return true;
}

bool TKUVOBoard::HistoryBehind() const { return history_ && history_->behind; }

void TKUVOBoard::HistoryRunDelete::operator()(HistoryRun* run) const { delete run; }
