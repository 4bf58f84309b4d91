/*
 * Emulates four sample channels that read signed bytes from system RAM and write 16-bit stereo
 * frames into the host output's per-channel looping buffers. Register writes set each channel's
 * location, duration, period and volume; Start latches location and duration into a byte start and
 * length. Update measures, for each channel, how far its play cursor has moved past its write
 * offset, has Mix produce that many frames, and writes them with WriteFrames. LoadState only marks
 * a realign, which the next Update or Elapse carries out against the cursors as they are then.
 */
#include "devices/audio.h"

#include <algorithm>
#include <cmath>
#include <string>

TKUVOAudioSystem::TKUVOAudioSystem(const DiagLink& diag) : diag_(diag) { Reset(); }

void TKUVOAudioSystem::Reset() {
    channels_.fill(Channel{});
    // With 1.0 the first frame after power-on already moves on to the next sample.
    stepAccumulators_.fill(1.0);
    currentAddresses_.fill(kSampleBase);
    writeOffsets_.fill(0);
    status_ = 0;
    realign_ = false;
}

void TKUVOAudioSystem::WriteChannelRegister(uint8_t reg, uint16_t value) {
    // For example reg 0x16: channel (0x16 >> 2) & 3 = 1, and 0x16 & 3 = 2 picks the period.
    const int n = (reg >> 2) & 3;
    Channel& c = channels_[n];
    switch (reg & 3) {
        case 0:
            // An unchanged value returns early, so it posts no message.
            if (c.location == value) return;
            c.location = value;  // takes effect at the next start or loop
            diag_.Post(DiagCategory::Audio, "Channel %d Location set to 0x%4.4x (0x%8.8x)", n,
                       static_cast<int>(value), static_cast<unsigned>(c.start));
            break;
        case 1:
            if (c.duration == value) return;
            c.duration = value;  // takes effect at the next start or loop
            diag_.Post(DiagCategory::Audio, "Channel %d Duration set to 0x%4.4x", n, static_cast<int>(value));
            break;
        case 2:
            if (c.period == value) return;
            c.period = value;
            c.rate = RateFor(value);
            // The accumulator restarts at one sample's worth of output frames: period 1000 gives
            // 16000 Hz and 48000 / 16000 = 3 frames per sample; any period below 512 gives 31250
            // Hz and 1.536.
            stepAccumulators_[n] = kOutputRate / c.rate;
            diag_.Post(DiagCategory::Audio, "Channel %d SampRate set to 0x%4.4x (%d Hz)", n,
                       static_cast<int>(value), static_cast<int>(c.rate));
            break;
        default: {
            const uint8_t v = static_cast<uint8_t>(value);
            if (c.volume == v) return;
            c.volume = v > kMaxVolume ? kMaxVolume : v;
            diag_.Post(DiagCategory::Audio, "Channel %d Volume set to 0x%2.2x", n, static_cast<int>(v));
            break;
        }
    }
}

uint8_t TKUVOAudioSystem::ReadChannelRegister(uint8_t reg) {
    const int n = (reg >> 2) & 3;
    const Channel& c = channels_[n];
    switch (reg & 3) {
        case 0:
            diag_.Post(DiagCategory::Audio, "Channel %d Location read", n);
            // Only the low byte of a 16-bit register can be read back.
            return static_cast<uint8_t>(c.location);
        case 1:
            diag_.Post(DiagCategory::Audio, "Channel %d Duration read", n);
            return static_cast<uint8_t>(c.duration);
        case 2:
            diag_.Post(DiagCategory::Audio, "Channel %d SampRate read", n);
            return static_cast<uint8_t>(c.period);
        default: diag_.Post(DiagCategory::Audio, "Channel %d Volume read", n); return c.volume;
    }
}

void TKUVOAudioSystem::Start(int channel) {
    Channel& c = channels_[channel];
    // Location and duration count words: location 0x100 starts at 0x20200, and duration 0x80 gives
    // 256 bytes.
    c.start = kSampleBase + 2u * c.location;
    c.length = 2u * c.duration;
    currentAddresses_[channel] = c.start;
    c.playing = true;
    // Stopping a channel leaves this bit as it is.
    status_ |= static_cast<uint8_t>(1u << channel);
}

void TKUVOAudioSystem::WriteChannelEnable(uint8_t value) {
    for (int i = 0; i < kChannels; ++i) {
        // A set bit starts only a channel that is not already playing, so writing the same enable
        // byte again restarts nothing.
        if ((value & (1u << i)) == 0) {
            diag_.Post(DiagCategory::Audio, "Stop Channel: %d", i);
            channels_[i].playing = false;
        } else if (!channels_[i].playing) {
            diag_.Post(DiagCategory::Audio, "Start Channel: %d", i);
            Start(i);
        }
    }
}

void TKUVOAudioSystem::ClearLoopFlag(int channel) {
    diag_.Post(DiagCategory::Audio, "Clear Audio Loop on Channel: %d", channel);
    // A channel outside 0-3 is still logged but changes nothing.
    if (channel < 0 || channel >= kChannels) return;
    status_ &= static_cast<uint8_t>(~(0x10u << channel));
}

void TKUVOAudioSystem::Mix(int n, uint32_t count) {
    Channel& c = channels_[n];
    int16_t* out = frames_.data();
    // Silence, and the sample position does not move.
    if (!c.playing || !ram_) {
        std::fill(out, out + 2 * count, int16_t{0});
        return;
    }
    double& step = stepAccumulators_[n];
    uint32_t& address = currentAddresses_[n];
    for (uint32_t i = 0; i < count; ++i) {
        // start + length stays below 0x60000, inside the 512 KB of RAM.
        const int sample = static_cast<int8_t>(ram_[address]);
        // At most 128 * 64 * 2 = 16384 in size, so the value fits int16; left and right get the
        // same value.
        const auto value = static_cast<int16_t>(sample * c.volume * 2);
        *out++ = value;
        *out++ = value;
        step -= 1.0;
        if (step >= 1.0) continue;  // the same sample again
        // At 3 frames per sample the accumulator goes 3, 2, 1, 0, and only at 0 is it refilled and
        // the address moved on; a fractional ratio carries its remainder to the next sample.
        step += kOutputRate / c.rate;
        ++address;
        if (address >= c.start + c.length) {  // (a duration of 0 ends at every step)
            status_ |= static_cast<uint8_t>(0x10u << n);
            // Restarting latches location and duration again, which is where register writes made
            // while playing take effect.
            Start(n);
        }
    }
}

void TKUVOAudioSystem::Update() {
    if (realign_) [[unlikely]]
        Realign();
    // Without an output nothing is filled and the write offsets stay where they are.
    if (!output_) return;
    uint32_t cursors[kChannels];
    output_->PlayCursors(cursors);
    for (int n = 0; n < kChannels; ++n) {
        uint32_t& offset = writeOffsets_[n];
        const uint32_t cursor = cursors[n] % SoundOutput::kBufferBytes;
        // A cursor that has not moved since the last fill asks for nothing: the
        // output plays in steps coarser than the 5025 T-states between fills,
        // and filling a whole buffer then would run the channel a buffer ahead.
        const uint32_t bytes = (cursor + SoundOutput::kBufferBytes - offset) % SoundOutput::kBufferBytes;
        // Up to two regions: to the end of the buffer, then from its start.
        const uint32_t first = std::min(bytes, SoundOutput::kBufferBytes - offset);
        // For example, an offset 8 bytes short of the end and a cursor at 16 give bytes 24: 8 at
        // the offset, then 16 from the buffer's start.
        const uint32_t regions[2][2] = {{offset, first}, {0, bytes - first}};
        for (const auto& [at, size] : regions) {
            if (size == 0) continue;
            const uint32_t count = size / SoundOutput::kBytesPerFrame;
            // Mix fills frames_ from its start each time, so each region is written out before the
            // next one overwrites it.
            Mix(n, count);
            output_->WriteFrames(n, at / SoundOutput::kBytesPerFrame, frames_.data(), count);
        }
        offset += bytes;
        if (offset >= SoundOutput::kBufferBytes) offset -= SoundOutput::kBufferBytes;
    }
}

void TKUVOAudioSystem::SaveState(StateWriter& w) const {
    // Where the output plays now, unless a load is still to be lined up
    // with it: then the cursors that came with that state.
    uint32_t cursors[kChannels];
    // With no output and no realign pending, the write offsets stand in for the cursors.
    for (int n = 0; n < kChannels; ++n) cursors[n] = writeOffsets_[n];
    // A realign still pending means the loaded cursors were never compared, so saving them again
    // keeps a save made straight after a load equal to the state it came from.
    if (realign_)
        for (int n = 0; n < kChannels; ++n) cursors[n] = savedCursors_[n];
    else if (output_)
        output_->PlayCursors(cursors);
    w.U8(status_);
    for (int n = 0; n < kChannels; ++n) {
        const Channel& c = channels_[n];
        w.Bool(c.playing);
        w.U8(c.volume);
        w.U16(c.location);
        w.U16(c.duration);
        w.U16(c.period);
        w.U32(c.start);
        w.U32(c.length);
        w.F64(stepAccumulators_[n]);
        w.U32(currentAddresses_[n]);
        w.U32(writeOffsets_[n]);
        w.U32(cursors[n] % SoundOutput::kBufferBytes);
    }
}

void TKUVOAudioSystem::LoadState(StateReader& r) {
    // Location 0xFFFF gives the highest start, 0x20000 + 0x1FFFE; duration 0xFFFF gives the
    // longest length, 0x1FFFE bytes.
    constexpr uint32_t kLastStart = kSampleBase + 2u * 0xFFFF;
    constexpr uint32_t kLongest = 2u * 0xFFFF;
    auto offset = [&r](const char* what) {
        const uint32_t v = r.Ranged<uint32_t>(0, SoundOutput::kBufferBytes - 1, what);
        // Offsets must lie on whole frames, as Update writes them in whole frames.
        if (v % SoundOutput::kBytesPerFrame != 0) r.Fail(std::string(what) + " is not on a frame");
        return v;
    };
    status_ = r.U8();
    for (int n = 0; n < kChannels; ++n) {
        Channel& c = channels_[n];
        c.playing = r.Bool();
        c.volume = r.Ranged<uint8_t>(0, kMaxVolume, "a channel's volume");
        c.location = r.U16();
        c.duration = r.U16();
        c.period = r.U16();
        c.rate = RateFor(c.period);
        // The sample lies in the RAM the registers can reach.
        c.start = r.Ranged<uint32_t>(kSampleBase, kLastStart, "a channel's sample address");
        c.length = r.Ranged<uint32_t>(0, kLongest, "a channel's sample length");
        if (c.start % 2 != 0 || c.length % 2 != 0) r.Fail("a channel's sample is not on whole words");
        // Between two steps the accumulator stays above 0 and at most one
        // sample's worth of output frames.
        const double step = r.F64();
        if (!std::isfinite(step) || step <= -1.0 || step > kOutputRate / c.rate + 1.0)
            r.Fail("a channel's step accumulator out of range");
        stepAccumulators_[n] = step;
        const uint32_t address = r.U32();
        // The position must lie inside the sample; the start itself is always allowed, so a
        // channel with length 0 can sit there.
        if (address < c.start || (address >= c.start + c.length && address != c.start))
            r.Fail("a channel's sample position lies outside its sample");
        currentAddresses_[n] = address;
        writeOffsets_[n] = offset("a channel's write offset");
        savedCursors_[n] = offset("a channel's play cursor");
    }
    // The output's cursors are read later, by Update or Elapse, since the output may not play yet
    // at load time.
    realign_ = true;
}

void TKUVOAudioSystem::Realign() {
    // Cleared before the output check, so without an output the loaded write offsets are kept as
    // they are.
    realign_ = false;
    if (!output_) return;
    uint32_t cursors[kChannels];
    output_->PlayCursors(cursors);
    for (int n = 0; n < kChannels; ++n) {
        const uint32_t cursor = cursors[n] % SoundOutput::kBufferBytes;
        if (cursor != savedCursors_[n]) writeOffsets_[n] = cursor;
    }
}
