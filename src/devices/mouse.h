// TKUVOMouse: the PS/2 mouse on the board's mouse port.
//
// It exists so that the software finds a device on the mouse port: it takes
// the host's bytes over the link like the keyboard, answers none of them and
// never sends anything, since host mouse movement is not passed on.
#pragma once

#include <cstdint>

#include "devices/ps2_device.h"

class TKUVOMouse : public TKUVOPS2Device {
public:
    explicit TKUVOMouse(const DiagLink& diag) : TKUVOPS2Device(diag) {}

    void Reset() override;

protected:
    // The mouse ignores every byte it is sent.
    void Command(uint8_t /*byte*/) override {}
};
