// History: the board's ring of snapshots of the whole machine and the log of
// what the machine took from the host between them, from which rewind and
// reverse debugging go back to an earlier moment.
//
// Each snapshot is the machine's saved state (the board's Snapshot scope)
// kept as a difference against the one before: the two images XORed and
// packed with zstd at a fast level, so the memory that did not change costs
// next to nothing. Every few snapshots one is kept whole (a keyframe), so
// that rebuilding any of them unpacks a bounded number. The newest image is
// also kept unpacked, for the next difference.
//
// Moments are T-states since the last cold reset. Running forward from a
// snapshot with the logged input gives exactly what happened: host keys and
// NMI requests at the T-state the board took them, the mouse's host input by
// the count of its takes, the sound output's play cursors at each fill.
//
// The board owns it and only whoever holds the processor touches it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct HistoryStatistics {
    size_t bytes = 0;    // memory held: snapshots, the unpacked newest image, the input log
    double seconds = 0;  // emulated time from the oldest snapshot to the newest moment recorded
    size_t snapshots = 0;
};

struct HistoryLimits {
    // The memory the snapshots and the log may hold; the oldest go first.
    size_t maxBytes = size_t{256} << 20;
    // Snapshots older than this (before the newest) go, as long as what
    // remains still reaches this far back.
    uint64_t keepTStates = uint64_t{30} * 33333333;
    // Video frames between two snapshots.
    uint32_t snapshotFrames = 64;
    // Snapshots from one whole image to the next.
    uint32_t keyframeEvery = 16;
};

class History {
public:
    // The board's clock: 300000 T-states every 9 ms.
    static constexpr double kTStatesPerSecond = 33333333.0;
    using Cursors = std::array<uint32_t, 4>;  // the sound output's four play cursors

    struct Snapshot {
        uint64_t t = 0;      // T-states since the cold reset
        uint64_t frame = 0;  // the video frame it was taken in
        bool keyframe = false;
        uint32_t size = 0;          // of the unpacked image
        std::vector<uint8_t> data;  // packed: the image, or its XOR with the one before
        uint64_t mouseTakes = 0;    // the mouse's host-input takes before it
        Cursors cursors{};          // the play cursors its image holds
        bool atMark = false;        // taken at its frame's mark (see the board)
        int32_t budget = 0;         // what was left of the processor's run then
    };
    // A run of the processor began: its budget decides where a HALT ends it.
    struct RunStart {
        uint64_t t;
        int32_t budget;
    };
    struct KeyEvent {
        uint64_t t;
        uint16_t key;
        int shift;
        bool down;
    };
    struct MouseTake {
        uint64_t ordinal;
        int64_t dx, dy;
        unsigned buttons;
    };
    struct CursorRead {
        uint64_t t;
        Cursors cursors;
    };

    History();
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    void SetLimits(const HistoryLimits& limits);
    const HistoryLimits& Limits() const { return limits_; }

    // Drops everything: a new history starts.
    void Clear();

    // Adds the newest snapshot (t after every snapshot held), then lets the
    // oldest go as the limits say.
    void Push(uint64_t t, uint64_t frame, bool atMark, std::span<const uint8_t> image, uint64_t mouseTakes,
              const Cursors& cursors, int32_t budget);
    size_t Count() const { return snapshots_.size(); }
    const Snapshot& At(size_t i) const { return snapshots_[i]; }
    // The unpacked image of snapshot i.
    std::vector<uint8_t> Image(size_t i) const;
    // The newest snapshot taken before t, or the newest taken in a frame at
    // or before the frame given.
    std::optional<size_t> Before(uint64_t t) const;
    std::optional<size_t> AtOrBeforeFrame(uint64_t frame) const;

    // The machine runs on from moment t with the mouse's take count
    // mouseTakes: what was recorded after it goes.
    void Truncate(uint64_t t, uint64_t mouseTakes);

    // The input log, in the order taken.
    void LogKey(const KeyEvent& event) { keys_.push_back(event); }
    void LogNmi(uint64_t t) { nmis_.push_back(t); }
    void LogMouse(const MouseTake& take) { mouse_.push_back(take); }
    void LogCursors(const CursorRead& read) { cursors_.push_back(read); }
    // A later start at the same moment replaces an earlier one that ran nothing.
    void LogRun(const RunStart& start) {
        if (!runs_.empty() && runs_.back().t == start.t)
            runs_.back() = start;
        else
            runs_.push_back(start);
    }
    // The budget of the run that began at t, if one did.
    std::optional<int32_t> RunAt(uint64_t t) const;
    const std::deque<KeyEvent>& Keys() const { return keys_; }
    const std::deque<uint64_t>& Nmis() const { return nmis_; }
    const std::deque<MouseTake>& MouseTakes() const { return mouse_; }
    const std::deque<CursorRead>& CursorLog() const { return cursors_; }
    // The play cursors in force at t: those of the last fill at or before t.
    std::optional<Cursors> CursorsAt(uint64_t t) const;

    // newest: the latest moment recorded (for the seconds held).
    HistoryStatistics Statistics(uint64_t newest) const;

private:
    // Snapshot i unpacked from its keyframe on.
    std::vector<uint8_t> Rebuild(size_t i) const;
    void DropOldest();
    void TrimLog();
    size_t Bytes() const;
    size_t LogBytes() const;

    HistoryLimits limits_;
    std::deque<Snapshot> snapshots_;
    size_t packedBytes_ = 0;
    size_t logAtPush_ = 0;         // the log's size after the last snapshot
    std::vector<uint8_t> newest_;  // the unpacked image of the newest snapshot
    std::vector<uint8_t> scratch_;
    struct Packer;
    std::unique_ptr<Packer> packer_;

    std::deque<KeyEvent> keys_;
    std::deque<uint64_t> nmis_;
    std::deque<MouseTake> mouse_;
    std::deque<CursorRead> cursors_;
    std::deque<RunStart> runs_;
};
