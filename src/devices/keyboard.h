// TKUVOKeyboard: the PS/2 keyboard on the board's keyboard port.
//
// The board forwards host key presses and releases (HostKeyDown, HostKeyUp)
// from the user-interface thread; the keyboard turns them into scan code set 2
// bytes in its link queue, which the software reads through the keyboard data
// port. It answers the host's reset command.
#pragma once

#include <cstdint>

#include "devices/ps2_device.h"

class TKUVOKeyboard : public TKUVOPS2Device {
public:
    explicit TKUVOKeyboard(const DiagLink& diag) : TKUVOPS2Device(diag) {}

    void Reset() override;

    void HostKeyDown(uint16_t key, int shift);
    void HostKeyUp(uint16_t key, int shift);

protected:
    void Command(uint8_t byte) override;
};
