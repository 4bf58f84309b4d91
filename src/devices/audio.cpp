#include "devices/audio.h"

TKUVOAudioSystem::TKUVOAudioSystem(const DiagLink& diag) : diag_(diag) { Reset(); }

void TKUVOAudioSystem::Reset() {
    channels_.fill(Channel{});
    stepAccumulators_.fill(1.0);
    currentAddresses_.fill(kSampleBase);
    status_ = 0;
}

void TKUVOAudioSystem::WriteChannelRegister(uint8_t reg, uint16_t value) {
    const int n = (reg >> 2) & 3;
    Channel& c = channels_[n];
    switch (reg & 3) {
        case 0:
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
    c.start = kSampleBase + 2u * c.location;
    c.length = 2u * c.duration;
    currentAddresses_[channel] = c.start;
    c.playing = true;
    status_ |= static_cast<uint8_t>(1u << channel);
}

void TKUVOAudioSystem::WriteChannelEnable(uint8_t value) {
    for (int i = 0; i < kChannels; ++i) {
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
    if (channel < 0 || channel >= kChannels) return;
    status_ &= static_cast<uint8_t>(~(0x10u << channel));
}
