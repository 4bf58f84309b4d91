#include "devices/mouse.h"

#include <cstdlib>

namespace {

// Host movement waiting to be taken is held within this many pixels, so that
// a program that never reads the mouse cannot make the sums overflow.
constexpr int64_t kHostLimit = 1 << 20;

int64_t Saturate(int64_t value) { return std::clamp<int64_t>(value, -kHostLimit, kHostLimit); }

bool ValidSampleRate(uint8_t rate) {
    for (int valid : {10, 20, 40, 60, 80, 100, 200})
        if (rate == valid) return true;
    return false;
}

// Commands.
constexpr uint8_t kReset = 0xFF;
constexpr uint8_t kResendCommand = 0xFE;
constexpr uint8_t kSetDefaults = 0xF6;
constexpr uint8_t kDisableReporting = 0xF5;
constexpr uint8_t kEnableReporting = 0xF4;
constexpr uint8_t kSetSampleRate = 0xF3;
constexpr uint8_t kGetDeviceId = 0xF2;
constexpr uint8_t kSetRemoteMode = 0xF0;
constexpr uint8_t kSetWrapMode = 0xEE;
constexpr uint8_t kResetWrapMode = 0xEC;
constexpr uint8_t kReadData = 0xEB;
constexpr uint8_t kSetStreamMode = 0xEA;
constexpr uint8_t kStatusRequest = 0xE9;
constexpr uint8_t kSetResolution = 0xE8;
constexpr uint8_t kSetScaling2To1 = 0xE7;
constexpr uint8_t kSetScaling1To1 = 0xE6;

}  // namespace

void TKUVOMouse::Reset() {
    diag_.Post(DiagCategory::KBMouse, "Mouse Reset");
    TKUVOPS2Device::Reset();
    {
        std::lock_guard lock(hostLock_);
        hostX_ = 0;
        hostY_ = 0;
    }
    buttons_ = reportedButtons_ = 0;
    hostChanged_.store(true, std::memory_order_relaxed);  // the buttons held now
    SetDefaults();
    ClearCounters();
    if (!Enabled()) return;
    // A mouse at power-on passes its self-test and says so.
    static constexpr uint8_t kHello[] = {kSelfTestPassed, kDeviceId};
    Answer(false, kHello, sizeof kHello);
}

void TKUVOMouse::HostMotion(int dx, int dy, unsigned buttons) {
    if (!Enabled()) return;
    {
        std::lock_guard lock(hostLock_);
        hostX_ = Saturate(hostX_ + dx);
        hostY_ = Saturate(hostY_ + dy);
        hostButtons_ = buttons & 7;
    }
    hostChanged_.store(true, std::memory_order_release);
}

void TKUVOMouse::TakeHostInput() {
    if (tap_ != nullptr) [[unlikely]] {
        TakeTapped();
        return;
    }
    if (!hostChanged_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(hostLock_);
    hostChanged_.store(false, std::memory_order_relaxed);
    pixelsX_ = Saturate(pixelsX_ + hostX_);
    pixelsY_ = Saturate(pixelsY_ + hostY_);
    hostX_ = 0;
    hostY_ = 0;
    buttons_ = hostButtons_;
}

// The same take, shown to the tap, which may put what was taken at this point
// of an earlier run in its place; the host's own input then waits.
void TKUVOMouse::TakeTapped() {
    bool changed = false;
    MouseHostInput input;
    if (!tap_->Replaying() && hostChanged_.load(std::memory_order_acquire)) {
        std::lock_guard lock(hostLock_);
        hostChanged_.store(false, std::memory_order_relaxed);
        input = MouseHostInput{hostX_, hostY_, hostButtons_};
        hostX_ = 0;
        hostY_ = 0;
        changed = true;
    }
    tap_->Take(changed, input);
    if (!changed) return;
    pixelsX_ = Saturate(pixelsX_ + input.dx);
    pixelsY_ = Saturate(pixelsY_ + input.dy);
    buttons_ = input.buttons & 7;
}

void TKUVOMouse::SetDefaults() {
    sampleRate_ = kDefaultSampleRate;
    resolution_ = kDefaultResolution;
    scaling2To1_ = false;
    remote_ = false;
    reporting_ = false;
    wrap_ = false;
    awaiting_ = Awaiting::Command;
    lastInvalid_ = false;
    samplePeriod_ = kBoardClockHz / sampleRate_;
    UpdateStreaming();
}

void TKUVOMouse::ClearCounters() {
    TakeHostInput();
    pixelsX_ = 0;
    pixelsY_ = 0;
    reportedButtons_ = buttons_;
}

void TKUVOMouse::UpdateStreaming() {
    const bool was = streaming_;
    streaming_ = Enabled() && !remote_ && reporting_ && !wrap_;
    if (streaming_ && !was) sampleCycles_ = 0;  // the sample clock starts now
}

int TKUVOMouse::Scale2To1(int count) {
    static constexpr int kSmall[] = {0, 1, 1, 3, 6, 9};
    const int magnitude = std::abs(count);
    const int scaled = magnitude < 6 ? kSmall[magnitude] : 2 * magnitude;
    return count < 0 ? -scaled : scaled;
}

bool TKUVOMouse::HasChanges() const {
    if (buttons_ != reportedButtons_) return true;
    // A whole count at the current resolution: 4 pixels at resolution 0,
    // 2 at 1, one at 2 and 3.
    const int64_t pixelsPerCount = resolution_ >= 2 ? 1 : int64_t{4} >> resolution_;
    return std::abs(pixelsX_) >= pixelsPerCount || std::abs(pixelsY_) >= pixelsPerCount;
}

void TKUVOMouse::MakePacket(bool scaled, uint8_t packet[3]) {
    // counts = pixels x 2^resolution / 4, rounded towards zero; the pixels
    // of a partial count stay for the next packet.
    auto counts = [this](int64_t* pixels) {
        const int64_t c = *pixels * (int64_t{1} << resolution_) / 4;
        *pixels -= c * 4 / (int64_t{1} << resolution_);
        return c;
    };
    int64_t x = counts(&pixelsX_);
    int64_t y = -counts(&pixelsY_);  // upwards
    if (scaled) {
        x = Scale2To1(static_cast<int>(x));  // the counters stay far below the int range
        y = Scale2To1(static_cast<int>(y));
    }
    // Clamped to what nine bits hold, with the overflow bit; the excess is
    // dropped with the counters.
    const bool overflowX = x < -256 || x > 255;
    const bool overflowY = y < -256 || y > 255;
    x = std::clamp<int64_t>(x, -256, 255);
    y = std::clamp<int64_t>(y, -256, 255);
    if (overflowX) pixelsX_ = 0;
    if (overflowY) pixelsY_ = 0;
    packet[0] = static_cast<uint8_t>((overflowY ? 0x80 : 0) | (overflowX ? 0x40 : 0) | (y < 0 ? 0x20 : 0) |
                                     (x < 0 ? 0x10 : 0) | 0x08 | (buttons_ & 7));
    packet[1] = static_cast<uint8_t>(x & 0xFF);
    packet[2] = static_cast<uint8_t>(y & 0xFF);
    reportedButtons_ = buttons_;
}

void TKUVOMouse::Sample(int32_t tstates) {
    if (tstates <= 0 || !streaming_) return;  // a command may have stopped it
    const int64_t cycles = int64_t{sampleCycles_} + tstates;
    if (cycles < samplePeriod_) {
        sampleCycles_ = static_cast<int32_t>(cycles);
        return;
    }
    // One report however many sample times a long gap spans.
    sampleCycles_ = static_cast<int32_t>(cycles % samplePeriod_);
    Report();
}

void TKUVOMouse::Report() {
    TakeHostInput();
    if (!HasChanges()) return;
    // The packet goes whole or not at all: without room it waits, with its
    // movement still gathering, for the next sample time.
    if (QueuedCount() > kQueueSize - 1 - 3) return;
    uint8_t packet[3];
    MakePacket(scaling2To1_, packet);
    Answer(false, packet, sizeof packet);
}

void TKUVOMouse::Answer(bool ack, const uint8_t* data, std::size_t count) {
    uint8_t bytes[4];
    std::size_t n = 0;
    if (ack) bytes[n++] = kAck;
    for (std::size_t i = 0; i < count; ++i) bytes[n++] = data[i];
    if (n == 0) return;
    QueueBytes(bytes, n);
    // A resend repeats the data, or the acknowledge when there was none.
    const uint8_t* again = count > 0 ? data : bytes;
    lastCount_ = count > 0 ? count : n;
    std::copy_n(again, lastCount_, last_);
}

void TKUVOMouse::Invalid() {
    // A first invalid byte asks the host to send it again; a second in a row
    // is an error, and the command it belonged to is dropped.
    const uint8_t answer = lastInvalid_ ? kError : kResend;
    if (lastInvalid_) awaiting_ = Awaiting::Command;
    lastInvalid_ = !lastInvalid_;
    QueueByte(answer);
}

void TKUVOMouse::Command(uint8_t byte) {
    if (!Enabled()) return;  // the silent device

    if (!ParityGood()) {
        diag_.Post(DiagCategory::KBMouse, "Mouse Parity Error, Resend Requested");
        QueueByte(kResend);
        return;
    }

    if (wrap_ && byte != kReset && byte != kResetWrapMode) {
        QueueByte(byte);  // wrap mode echoes every byte
        return;
    }

    if (awaiting_ != Awaiting::Command && byte != kReset) {
        const bool rate = awaiting_ == Awaiting::SampleRate;
        if (rate ? !ValidSampleRate(byte) : byte > 3) {
            Invalid();
            return;
        }
        if (rate) {
            sampleRate_ = byte;
            samplePeriod_ = kBoardClockHz / sampleRate_;
            sampleCycles_ = std::min(sampleCycles_, samplePeriod_ - 1);
        } else {
            resolution_ = byte;
        }
        awaiting_ = Awaiting::Command;
        lastInvalid_ = false;
        Answer(true, nullptr, 0);
        return;
    }

    diag_.Post(DiagCategory::KBMouse, "Mouse Command 0x%2.2x", byte);
    if (byte == kResendCommand) {
        QueueBytes(last_, lastCount_);  // the counters go on
        return;
    }
    bool known = true;
    switch (byte) {
        case kReset: break;
        case kSetDefaults: SetDefaults(); break;
        case kDisableReporting: reporting_ = false; break;
        case kEnableReporting: reporting_ = true; break;
        case kSetSampleRate: awaiting_ = Awaiting::SampleRate; break;
        case kSetResolution: awaiting_ = Awaiting::Resolution; break;
        case kGetDeviceId: break;
        case kSetRemoteMode: remote_ = true; break;
        case kSetStreamMode: remote_ = false; break;
        case kSetWrapMode: wrap_ = true; break;
        case kResetWrapMode: wrap_ = false; break;  // back to stream or remote mode
        case kReadData: break;
        case kStatusRequest: break;
        case kSetScaling2To1: scaling2To1_ = true; break;
        case kSetScaling1To1: scaling2To1_ = false; break;
        default: known = false; break;
    }
    if (!known) {
        Invalid();
        return;
    }
    lastInvalid_ = false;

    if (byte == kReadData) {
        // A packet on request, in either mode, without scaling.
        TakeHostInput();
        uint8_t packet[3];
        MakePacket(false, packet);
        Answer(true, packet, sizeof packet);
    } else if (byte == kStatusRequest) {
        TakeHostInput();
        // Remote mode, reporting, 2:1 scaling, 0, left, middle, right.
        const uint8_t status[3] = {
            static_cast<uint8_t>((remote_ ? 0x40 : 0) | (reporting_ ? 0x20 : 0) | (scaling2To1_ ? 0x10 : 0) |
                                 (buttons_ & 1 ? 0x04 : 0) | (buttons_ & 4 ? 0x02 : 0) |
                                 (buttons_ & 2 ? 0x01 : 0)),
            static_cast<uint8_t>(resolution_), static_cast<uint8_t>(sampleRate_)};
        Answer(true, status, sizeof status);
    } else if (byte == kReset) {
        SetDefaults();
        ClearCounters();
        // Whatever was waiting is lost with the reset.
        static constexpr uint8_t kAnswer[] = {kAck, kSelfTestPassed, kDeviceId};
        ReplaceQueue(kAnswer, sizeof kAnswer);
        lastCount_ = 2;
        std::copy_n(kAnswer + 1, 2, last_);
    } else if (byte == kGetDeviceId) {
        Answer(true, &kDeviceId, 1);
    } else {
        Answer(true, nullptr, 0);
    }
    // Every command but a resend restarts the movement counters.
    if (byte != kReadData) ClearCounters();
    UpdateStreaming();
}

// The host's input that the mouse has not taken yet (hostX_, hostY_,
// hostButtons_) stays out of the state: it arrived from the host's pointer
// and is taken, as it would have been, by the machine that runs next.
void TKUVOMouse::SaveState(StateWriter& w) const {
    SaveLink(w);
    w.Bool(Enabled());
    w.I32(sampleRate_);
    w.I32(resolution_);
    w.Bool(scaling2To1_);
    w.Bool(remote_);
    w.Bool(reporting_);
    w.Bool(wrap_);
    w.Bool(streaming_);
    w.Value(awaiting_);
    w.Bool(lastInvalid_);
    w.I32(sampleCycles_);
    w.Bytes(last_, sizeof last_);
    w.U8(static_cast<uint8_t>(lastCount_));
    w.I64(pixelsX_);
    w.I64(pixelsY_);
    w.U8(static_cast<uint8_t>(buttons_));
    w.U8(static_cast<uint8_t>(reportedButtons_));
}

void TKUVOMouse::LoadState(StateReader& r) {
    LoadLink(r);
    const bool enabled = r.Bool();
    SetEnabled(enabled);
    sampleRate_ = r.I32();
    if (sampleRate_ < 0 || sampleRate_ > 255 || !ValidSampleRate(static_cast<uint8_t>(sampleRate_)))
        r.Fail("the mouse's sample rate is not one it takes");
    samplePeriod_ = kBoardClockHz / sampleRate_;
    resolution_ = r.Ranged<int32_t>(0, 3, "the mouse's resolution");
    scaling2To1_ = r.Bool();
    remote_ = r.Bool();
    reporting_ = r.Bool();
    wrap_ = r.Bool();
    streaming_ = r.Bool();
    awaiting_ = static_cast<Awaiting>(
        r.Ranged<uint8_t>(0, static_cast<uint8_t>(Awaiting::Resolution), "the mouse's command state"));
    lastInvalid_ = r.Bool();
    sampleCycles_ = r.Ranged<int32_t>(0, samplePeriod_ - 1, "the mouse's sample clock");
    r.Bytes(last_, sizeof last_);
    lastCount_ = r.Ranged<uint8_t>(1, sizeof last_, "the length of the mouse's last answer");
    pixelsX_ = r.Ranged<int64_t>(-kHostLimit, kHostLimit, "the mouse's movement");
    pixelsY_ = r.Ranged<int64_t>(-kHostLimit, kHostLimit, "the mouse's movement");
    buttons_ = r.Ranged<uint8_t>(0, 7, "the mouse's buttons");
    reportedButtons_ = r.Ranged<uint8_t>(0, 7, "the mouse's reported buttons");
}
