// Host keys as the board's keyboard expects them: Windows virtual-key codes
// (as a UK keyboard layout gives them, which is what the keyboard's table of
// scan codes is laid out for) and the shift state as the bits 1 Shift,
// 2 Alt, 4 Ctrl.
//
// Where the platform tells which physical key was pressed (X11 and Wayland
// report the evdev code plus 8), the code is taken from the key's position,
// so the emulated PS/2 keyboard sends the scan code of that position whatever
// the host's layout, as a real keyboard would. Elsewhere the key's meaning is
// used.
#pragma once

#include <cstdint>

#include <Qt>

class QKeyEvent;

namespace keymap {

constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

// The virtual-key code of a physical key by its evdev code; 0 if none.
uint16_t FromEvdev(uint32_t evdev);
// The virtual-key code of a key by its Qt meaning; 0 if none.
uint16_t FromQtKey(int key, Qt::KeyboardModifiers modifiers);
// The shift state bits of the modifiers.
int ShiftState(Qt::KeyboardModifiers modifiers);
// The virtual-key code of a key event: by position when the platform reports
// X keycodes (xkbScanCodes), else by meaning.
uint16_t VirtualKey(const QKeyEvent& event, bool xkbScanCodes);
// Whether the running platform reports X keycodes as native scan codes.
bool PlatformHasXkbScanCodes();

}  // namespace keymap
