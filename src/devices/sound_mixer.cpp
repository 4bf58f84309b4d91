#include "devices/sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The quieter side of a panned channel: 10 dB down, in 1/65536 steps.
constexpr int32_t kFullGain = 65536;
const int32_t kPannedGain = static_cast<int32_t>(std::lround(kFullGain * std::pow(10.0, -10.0 / 20.0)));

constexpr uint32_t Pack(int16_t left, int16_t right) {
    return static_cast<uint16_t>(left) | static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16;
}
constexpr int16_t Left(uint32_t frame) { return static_cast<int16_t>(frame & 0xFFFF); }
constexpr int16_t Right(uint32_t frame) { return static_cast<int16_t>(frame >> 16); }

int16_t Clip(int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>(sum, INT16_MIN, INT16_MAX)); }

}  // namespace

SoundMixer::SoundMixer(Clock clock)
    : clock_(clock),
      buffers_(std::make_unique<std::array<std::array<std::atomic<uint32_t>, kFrames>, kChannels>>()),
      hostStart_(std::chrono::steady_clock::now()) {
    for (auto& buffer : *buffers_)
        for (auto& frame : buffer) frame.store(0, std::memory_order_relaxed);
}

void SoundMixer::SetClock(Clock clock) {
    // The host clock counts from where the play position stands now.
    const uint32_t frame = PlayFrame();
    clock_.store(clock, std::memory_order_relaxed);
    playFrame_.store(frame, std::memory_order_relaxed);
    hostStart_ = std::chrono::steady_clock::now() -
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(frame) / kFrameRate));
}

uint32_t SoundMixer::PlayFrame() const {
    if (GetClock() != Clock::HostTime) return playFrame_.load(std::memory_order_acquire);
    const auto elapsed = std::chrono::steady_clock::now() - hostStart_;
    const auto frames =
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kFrameRate / 1000000;
    return static_cast<uint32_t>(frames % kFrames);
}

uint32_t SoundMixer::PlayCursor(int /*channel*/) const { return PlayFrame() * kBytesPerFrame; }

void SoundMixer::PlayCursors(uint32_t (&cursors)[kChannels]) const {
    const uint32_t cursor = PlayCursor(0);  // the four buffers play in step
    for (uint32_t& c : cursors) c = cursor;
}

void SoundMixer::WriteFrames(int channel, uint32_t first, const int16_t* frames, uint32_t count) {
    auto& buffer = (*buffers_)[static_cast<std::size_t>(channel) & (kChannels - 1)];
    count = std::min(count, kFrames - std::min(first, kFrames));
    for (uint32_t i = 0; i < count; ++i)
        buffer[first + i].store(Pack(frames[2 * i], frames[2 * i + 1]), std::memory_order_relaxed);
}

void SoundMixer::MixFrame(const int16_t (&channels)[kChannels][2], int16_t* out) {
    // Channels 0 and 2 sit on the left, 1 and 3 on the right.
    int64_t left = 0, right = 0;
    for (int c = 0; c < kChannels; ++c) {
        const bool onLeft = (c & 1) == 0;
        left += static_cast<int64_t>(channels[c][0]) * (onLeft ? kFullGain : kPannedGain);
        right += static_cast<int64_t>(channels[c][1]) * (onLeft ? kPannedGain : kFullGain);
    }
    out[0] = Clip(left / kFullGain);
    out[1] = Clip(right / kFullGain);
}

void SoundMixer::Render(int16_t* out, uint32_t count) {
    uint32_t frame = playFrame_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) {
        int16_t channels[kChannels][2];
        for (int c = 0; c < kChannels; ++c) {
            const uint32_t packed = (*buffers_)[c][frame].load(std::memory_order_relaxed);
            channels[c][0] = Left(packed);
            channels[c][1] = Right(packed);
        }
        MixFrame(channels, out + 2 * i);
        if (++frame == kFrames) frame = 0;
    }
    // Published after the frames were read: the writer may now fill them.
    playFrame_.store(frame, std::memory_order_release);
}

void SoundMixer::CyclesElapsed(uint32_t tstates) {
    if (GetClock() != Clock::Emulated) return;
    // 432 frames per 300000 T-states, the remainder carried to the next call.
    emulatedTStates_ += static_cast<uint64_t>(tstates) * kPacedFrames;
    uint32_t due = static_cast<uint32_t>(emulatedTStates_ / kPacedTStates);
    emulatedTStates_ %= kPacedTStates;
    int16_t block[2 * 512];
    while (due > 0) {
        const uint32_t n = std::min<uint32_t>(due, 512);
        Render(block, n);
        if (recorder_) recorder_(block, n);
        due -= n;
    }
}

// Only the Emulated clock's position belongs to the machine: it moves with
// emulated time alone. The frames saved are every channel's whole buffer,
// which holds what the audio system has written ahead of the position.
void SoundMixer::SaveState(StateWriter& w) const {
    const bool emulated = GetClock() == Clock::Emulated;
    w.Bool(emulated);
    if (!emulated) return;
    w.U32(playFrame_.load(std::memory_order_relaxed));
    w.U64(emulatedTStates_);
    // Little-endian words, gathered first and written at once.
    std::vector<uint8_t> bytes(std::size_t{kChannels} * kFrames * 4);
    uint8_t* out = bytes.data();
    for (const auto& buffer : *buffers_)
        for (const auto& frame : buffer) {
            const uint32_t v = frame.load(std::memory_order_relaxed);
            for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
        }
    w.Bytes(bytes.data(), bytes.size());
}

void SoundMixer::LoadState(StateReader& r) {
    if (!r.Bool()) return;  // saved where the host's sound clock ran: nothing of the machine's
    const uint32_t frame = r.Ranged<uint32_t>(0, kFrames - 1, "the play position");
    const uint64_t remainder = r.Ranged<uint64_t>(0, kPacedTStates - 1, "the play position's remainder");
    if (GetClock() != Clock::Emulated) {
        // Played by the host here: its own position and buffers stay.
        for (std::size_t i = 0; i < std::size_t{kChannels} * kFrames; ++i) r.U32();
        return;
    }
    for (auto& buffer : *buffers_)
        for (auto& f : buffer) f.store(r.U32(), std::memory_order_relaxed);
    playFrame_.store(frame, std::memory_order_release);
    emulatedTStates_ = remainder;
}
