/*
 * Keeps the machine's snapshots in a deque, each packed with zstd either whole (a keyframe) or as
 * the XOR of its image with the one before, beside logs of the input taken between them. Push
 * picks the kind and packs it through Packer's reused contexts. It then drops the oldest group (a
 * keyframe with the differences after it) while memory or the time window calls for it, and trims
 * the logs to the oldest snapshot kept. Reading rebuilds from the nearest earlier keyframe. The
 * exception is the newest image, which newest_ holds unpacked as the base of the next difference.
 * packedBytes_ and logAtPush_ are running totals that each change keeps current.
 */
#include "state/history.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// One of zstd's fast levels: a snapshot is taken every few frames while the
// machine runs, and most of a difference is zeros.
constexpr int kPackLevel = -4;

// XORs other into target eight bytes at a time through memcpy, which needs no alignment, then the
// rest byte by byte; for 13 bytes that is one 8-byte step and 5 single bytes.
void XorInto(uint8_t* target, const uint8_t* other, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t a, b;
        __builtin_memcpy(&a, target + i, 8);
        __builtin_memcpy(&b, other + i, 8);
        a ^= b;
        __builtin_memcpy(target + i, &a, 8);
    }
    for (; i < size; ++i) target[i] ^= other[i];
}

}  // namespace

struct History::Packer {
    ZSTD_CCtx* compress = ZSTD_createCCtx();
    ZSTD_DCtx* decompress = ZSTD_createDCtx();
    ~Packer() {
        ZSTD_freeCCtx(compress);
        ZSTD_freeDCtx(decompress);
    }
    std::vector<uint8_t> Pack(std::span<const uint8_t> bytes) {
        // The buffer starts at zstd's worst case for this input, so any input fits, and is cut to
        // the packed size after.
        std::vector<uint8_t> out(ZSTD_compressBound(bytes.size()));
        const size_t size =
            ZSTD_compressCCtx(compress, out.data(), out.size(), bytes.data(), bytes.size(), kPackLevel);
        if (ZSTD_isError(size)) throw std::runtime_error("a snapshot could not be packed");
        out.resize(size);
        // Drops the unused capacity, so the memory a snapshot holds stays close to the data.size()
        // that packedBytes_ counts.
        out.shrink_to_fit();
        return out;
    }
    void Unpack(const std::vector<uint8_t>& packed, uint8_t* out, size_t size) {
        const size_t got = ZSTD_decompressDCtx(decompress, out, size, packed.data(), packed.size());
        if (ZSTD_isError(got) || got != size) throw std::runtime_error("a snapshot could not be unpacked");
    }
};

// Packer is a complete type only in this file, so the constructor and destructor that own it
// through unique_ptr are defined here.
History::History() : packer_(std::make_unique<Packer>()) {}
History::~History() = default;

void History::SetLimits(const HistoryLimits& limits) {
    limits_ = limits;
    // A zero in either is raised to 1; with keyframeEvery 1 every snapshot is a keyframe.
    limits_.snapshotFrames = std::max<uint32_t>(limits_.snapshotFrames, 1);
    limits_.keyframeEvery = std::max<uint32_t>(limits_.keyframeEvery, 1);
}

void History::Clear() {
    snapshots_.clear();
    packedBytes_ = 0;
    logAtPush_ = 0;
    newest_.clear();
    newest_.shrink_to_fit();
    keys_.clear();
    nmis_.clear();
    mouse_.clear();
    cursors_.clear();
    runs_.clear();
}

void History::Push(uint64_t t, uint64_t frame, bool atMark, std::span<const uint8_t> image,
                   uint64_t mouseTakes, const Cursors& cursors, int32_t budget) {
    Snapshot s;
    s.budget = budget;
    s.t = t;
    s.frame = frame;
    s.atMark = atMark;
    s.size = static_cast<uint32_t>(image.size());
    s.mouseTakes = mouseTakes;
    s.cursors = cursors;
    // A whole image every so often, and whenever the layout changed.
    size_t sinceKey = 0;
    for (auto it = snapshots_.rbegin(); it != snapshots_.rend() && !it->keyframe; ++it) ++sinceKey;
    // With keyframeEvery 16 a keyframe comes once 15 differences follow the last one, so a group
    // holds 16 snapshots; a size change forces one because the XOR needs two images of equal
    // length.
    s.keyframe =
        snapshots_.empty() || newest_.size() != image.size() || sinceKey + 1 >= limits_.keyframeEvery;
    if (s.keyframe) {
        s.data = packer_->Pack(image);
    } else {
        scratch_.resize(image.size());
        const uint8_t* a = image.data();
        const uint8_t* b = newest_.data();
        uint8_t* out = scratch_.data();
        const size_t size = image.size();
        for (size_t i = 0; i < size; ++i) out[i] = a[i] ^ b[i];
        s.data = packer_->Pack(scratch_);
    }
    // The new image becomes the base of the next difference and what Image returns for the newest.
    newest_.assign(image.begin(), image.end());
    packedBytes_ += s.data.size();
    snapshots_.push_back(std::move(s));

    // The log grows until the next snapshot about as it grew until this one:
    // room is kept for that too.
    const size_t log = LogBytes();
    // Guards against a log that shrank since the last push, as Truncate and TrimLog can make it.
    const size_t growth = log > logAtPush_ ? log - logAtPush_ : 0;
    while (snapshots_.size() > 1 && Bytes() + growth > limits_.maxBytes) DropOldest();
    // The oldest group goes once what follows it still reaches back far enough.
    for (;;) {
        size_t next = 1;
        while (next < snapshots_.size() && !snapshots_[next].keyframe) ++next;
        // With keepTStates 100, the newest at t 500 and the next keyframe at 350, 150 is not below
        // 100, so the oldest group goes; with that keyframe at 420 it stays.
        if (next >= snapshots_.size() || snapshots_.back().t - snapshots_[next].t < limits_.keepTStates)
            break;
        DropOldest();
    }
    TrimLog();
    logAtPush_ = LogBytes();
}

// The oldest keyframe goes with the differences that depend on it.
void History::DropOldest() {
    // Pops the front keyframe and each difference after it up to the next keyframe, so the front
    // stays a keyframe.
    do {
        packedBytes_ -= snapshots_.front().data.size();
        snapshots_.pop_front();
    } while (!snapshots_.empty() && !snapshots_.front().keyframe);
    if (snapshots_.empty()) newest_.clear();
}

void History::TrimLog() {
    if (snapshots_.empty()) {
        keys_.clear();
        nmis_.clear();
        mouse_.clear();
        cursors_.clear();
        runs_.clear();
        return;
    }
    // Keys and NMIs at or before the oldest snapshot's moment go, run starts only when strictly
    // earlier, so RunAt still finds a run that began at that moment; mouse takes go by ordinal,
    // those below the snapshot's count of takes.
    const Snapshot& oldest = snapshots_.front();
    while (!keys_.empty() && keys_.front().t <= oldest.t) keys_.pop_front();
    while (!nmis_.empty() && nmis_.front() <= oldest.t) nmis_.pop_front();
    while (!runs_.empty() && runs_.front().t < oldest.t) runs_.pop_front();
    while (!mouse_.empty() && mouse_.front().ordinal < oldest.mouseTakes) mouse_.pop_front();
    // The last fill before the oldest snapshot gives the cursors in force after it.
    while (cursors_.size() > 1 && cursors_[1].t <= oldest.t) cursors_.pop_front();
}

std::vector<uint8_t> History::Image(size_t i) const {
    if (i + 1 == snapshots_.size()) return newest_;
    return Rebuild(i);
}

std::vector<uint8_t> History::Rebuild(size_t i) const {
    // With a keyframe at 4 and i at 7, this unpacks 4, then XORs in 5, 6 and 7.
    size_t key = i;
    while (!snapshots_[key].keyframe) --key;  // the oldest snapshot is always a keyframe
    std::vector<uint8_t> image(snapshots_[key].size);
    packer_->Unpack(snapshots_[key].data, image.data(), image.size());
    std::vector<uint8_t> difference(image.size());
    for (size_t j = key + 1; j <= i; ++j) {
        packer_->Unpack(snapshots_[j].data, difference.data(), difference.size());
        XorInto(image.data(), difference.data(), image.size());
    }
    return image;
}

std::optional<size_t> History::Before(uint64_t t) const {
    for (size_t i = snapshots_.size(); i-- > 0;)
        if (snapshots_[i].t < t) return i;
    return std::nullopt;
}

std::optional<size_t> History::AtOrBeforeFrame(uint64_t frame) const {
    for (size_t i = snapshots_.size(); i-- > 0;)
        if (snapshots_[i].frame <= frame) return i;
    return std::nullopt;
}

void History::Truncate(uint64_t t, uint64_t mouseTakes) {
    bool dropped = false;
    while (!snapshots_.empty() && snapshots_.back().t > t) {
        packedBytes_ -= snapshots_.back().data.size();
        snapshots_.pop_back();
        dropped = true;
    }
    // newest_ must equal the new last snapshot's image for the next difference to be right, so it
    // is rebuilt; mouse takes then go by ordinal from mouseTakes on.
    if (dropped) newest_ = snapshots_.empty() ? std::vector<uint8_t>() : Rebuild(snapshots_.size() - 1);
    while (!keys_.empty() && keys_.back().t > t) keys_.pop_back();
    while (!nmis_.empty() && nmis_.back() > t) nmis_.pop_back();
    while (!mouse_.empty() && mouse_.back().ordinal >= mouseTakes) mouse_.pop_back();
    while (!cursors_.empty() && cursors_.back().t > t) cursors_.pop_back();
    while (!runs_.empty() && runs_.back().t > t) runs_.pop_back();
}

std::optional<int32_t> History::RunAt(uint64_t t) const {
    // Binary search, relying on runs_ ascending in t as LogRun's appends give when starts arrive
    // in time order; only an exact match counts.
    const auto it = std::lower_bound(runs_.begin(), runs_.end(), t,
                                     [](const RunStart& r, uint64_t v) { return r.t < v; });
    if (it == runs_.end() || it->t != t) return std::nullopt;
    return it->budget;
}

std::optional<History::Cursors> History::CursorsAt(uint64_t t) const {
    // upper_bound finds the first fill after t; the one before it is the last at or before t, and
    // with none such there is nothing.
    auto it = std::upper_bound(cursors_.begin(), cursors_.end(), t,
                               [](uint64_t v, const CursorRead& read) { return v < read.t; });
    if (it == cursors_.begin()) return std::nullopt;
    return std::prev(it)->cursors;
}

size_t History::LogBytes() const {
    return keys_.size() * sizeof(KeyEvent) + nmis_.size() * sizeof(uint64_t) +
           mouse_.size() * sizeof(MouseTake) + cursors_.size() * sizeof(CursorRead) +
           runs_.size() * sizeof(RunStart);
}

size_t History::Bytes() const {
    return packedBytes_ + newest_.size() + LogBytes() + snapshots_.size() * sizeof(Snapshot);
}

HistoryStatistics History::Statistics(uint64_t newest) const {
    HistoryStatistics s;
    s.bytes = Bytes();
    s.snapshots = snapshots_.size();
    // Seconds stay 0 when empty or when newest is not after the oldest; 66666666 T-states past the
    // oldest give 2.0.
    if (!snapshots_.empty() && newest > snapshots_.front().t)
        s.seconds = static_cast<double>(newest - snapshots_.front().t) / kTStatesPerSecond;
    return s;
}
