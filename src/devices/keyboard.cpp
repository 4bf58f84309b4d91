#include "devices/keyboard.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace {

// Host virtual-key code (low byte) to scan code set 2; see TKUVOKeyboard.
constexpr std::array<uint16_t, 256> MakeKeyTable() {
    std::array<uint16_t, 256> table{};
    auto run = [&table](unsigned first, std::initializer_list<uint16_t> codes) {
        for (uint16_t code : codes) table[first++] = code;
    };
    // Letters A-Z.
    run(0x41, {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43, 0x3B, 0x42, 0x4B, 0x3A,
               0x31, 0x44, 0x4D, 0x15, 0x2D, 0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x35, 0x1A});
    // Digits 0-9 of the main block.
    run(0x30, {0x45, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46});
    // F1-F12.
    run(0x70, {0x05, 0x06, 0x04, 0x0C, 0x03, 0x0B, 0x83, 0x0A, 0x01, 0x09, 0x78, 0x07});
    // Numeric keypad 0-9, multiply, add; subtract, decimal point, divide.
    run(0x60, {0x70, 0x69, 0x72, 0x7A, 0x6B, 0x73, 0x74, 0x6C, 0x75, 0x7D, 0x7C, 0x79});
    run(0x6D, {0x7B, 0x71, 0xE04A});
    // Page Up, Page Down, End, Home, Left, Up, Right, Down.
    run(0x21, {0xE07D, 0xE07A, 0xE069, 0xE06C, 0xE06B, 0xE075, 0xE074, 0xE072});
    // Insert, Delete.
    run(0x2D, {0xE070, 0xE071});
    // Backspace, Tab; Enter (the keypad's Enter arrives as the same key).
    run(0x08, {0x66, 0x0D});
    run(0x0D, {0x5A});
    // Shift, Control, Alt: the left-hand keys' codes, for either side.
    run(0x10, {0x12, 0x14, 0x11});
    // Caps Lock, Escape, Space, Applications, Num Lock.
    run(0x14, {0x58});
    run(0x1B, {0x76});
    run(0x20, {0x29});
    run(0x5D, {0xE027});
    run(0x90, {0x77});
    // ;: =+ ,< -_ .> /? `~ and [{ \| ]} '" and the OEM 8 key.
    run(0xBA, {0x4C, 0x55, 0x41, 0x4E, 0x49, 0x4A, 0x52});
    run(0xDB, {0x54, 0x61, 0x5B, 0x5D, 0x0E});
    return table;
}

constexpr std::array<uint16_t, 256> kKeyTable = MakeKeyTable();

}  // namespace

uint16_t TKUVOKeyboard::ScanCode(uint16_t key) { return kKeyTable[key & 0xFF]; }

void TKUVOKeyboard::Reset() {
    diag_.Post(DiagCategory::KBMouse, "KB Reset");
    TKUVOPS2Device::Reset();
}

void TKUVOKeyboard::HostKeyDown(uint16_t key, int shift) {
    const uint16_t entry = ScanCode(key);
    if (entry == 0) return;
    diag_.PostC(DiagCategory::KBMouse, "Key Press 0x%4.4x, 0x%4.4x", key, shift);
    uint8_t bytes[2];
    std::size_t count = 0;
    if (entry >> 8 == kExtendedPrefix) bytes[count++] = kExtendedPrefix;
    bytes[count++] = static_cast<uint8_t>(entry);
    QueueBytes(bytes, count);
}

void TKUVOKeyboard::HostKeyUp(uint16_t key, int shift) {
    const uint16_t entry = ScanCode(key);
    if (entry == 0) return;
    diag_.PostC(DiagCategory::KBMouse, "Key Release 0x%4.4x, 0x%4.4x", key, shift);
    uint8_t bytes[3];
    std::size_t count = 0;
    if (entry >> 8 == kExtendedPrefix) bytes[count++] = kExtendedPrefix;
    bytes[count++] = kBreakPrefix;
    bytes[count++] = static_cast<uint8_t>(entry);
    QueueBytes(bytes, count);
}

void TKUVOKeyboard::Command(uint8_t byte) {
    // Only the reset command is answered; it does not reset the lines.
    if (byte != kResetCommand) return;
    diag_.Post(DiagCategory::KBMouse, "Reset Command Received");
    static constexpr uint8_t kAnswer[] = {0xFF, 0xFA, 0xAA};  // echo, acknowledge, self-test passed
    ReplaceQueue(kAnswer, sizeof kAnswer);
}

// The keyboard keeps nothing beyond its link. Host keys go straight into
// the link's ring, where they belong to the machine from then on.
void TKUVOKeyboard::SaveState(StateWriter& w) const { SaveLink(w); }

void TKUVOKeyboard::LoadState(StateReader& r) { LoadLink(r); }
