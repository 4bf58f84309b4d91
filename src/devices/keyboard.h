// TKUVOKeyboard: the PS/2 keyboard on the board's keyboard port.
//
// The board forwards host key presses and releases (HostKeyDown, HostKeyUp)
// from the user-interface thread; the keyboard looks the host's virtual-key
// code up in its table and queues the scan code set 2 bytes on its link, from
// where the software reads them through the keyboard data port. A held key
// repeats its make code as often as the host repeats the key-down; there is no
// typematic logic of the keyboard's own. Of the host's commands the keyboard
// answers only the reset command.
#pragma once

#include <cstdint>

#include "devices/ps2_device.h"

class TKUVOKeyboard : public TKUVOPS2Device {
public:
    // Table entries: 0 = the key is not passed on; otherwise the low byte is
    // the make code and a high byte of 0xE0 marks an extended key, sent with
    // the 0xE0 prefix.
    static constexpr uint8_t kExtendedPrefix = 0xE0;
    static constexpr uint8_t kBreakPrefix = 0xF0;
    static constexpr uint8_t kResetCommand = 0xFF;

    explicit TKUVOKeyboard(const DiagLink& diag) : TKUVOPS2Device(diag) {}

    void Reset() override;

    // Saved states: the link and the device's own state. Host input not yet
    // taken by the board is left out.
    static constexpr StateTag kStateTag{"KBD "};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);

    // The host's key events, by Windows virtual-key code (only its low byte
    // counts); the shift state only appears in the messages.
    void HostKeyDown(uint16_t key, int shift);
    void HostKeyUp(uint16_t key, int shift);

    // The table entry of a virtual-key code.
    static uint16_t ScanCode(uint16_t key);

protected:
    void Command(uint8_t byte) override;
};
