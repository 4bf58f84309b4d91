#include "devices/ps2_device.h"

TKUVOPS2Device::TKUVOPS2Device(const DiagLink& diag) : diag_(diag) {
    // Only the link's own reset runs while the object is still the base.
    TKUVOPS2Device::Reset();
}

void TKUVOPS2Device::Reset() {
    diag_.Post(DiagCategory::KBMouse, "PS2 Reset");
    readIndex_ = 0;
    writeIndex_ = 0;
    activity_ = false;
    hostClock_ = true;
    hostData_ = true;
    // Both device lines read low until a first transfer completes.
    deviceClock_ = false;
    deviceData_ = false;
    state_ = 0;
}

void TKUVOPS2Device::SetHostLines(bool clockPulled, bool dataPulled) {
    hostClock_ = !clockPulled;
    hostData_ = !dataPulled;
}

uint8_t TKUVOPS2Device::ReadByte() { return 0x00; }

void TKUVOPS2Device::ClearIRQFlag() { activity_ = false; }
