// The keyboard and the mouse: the host key table (letters, digits, extended
// keys, modifiers, keys that are not passed on), the key messages, the reset
// command's answer through the link, and the mouse that answers nothing.
#include "devices/keyboard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/diag_capture.h"
#include "devices/mouse.h"

namespace {

using Texts = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;
constexpr int32_t kHalf = TKUVOPS2Device::kHalfPeriod;

Bytes Drain(TKUVOPS2Device& device) {
    Bytes bytes;
    while (device.HasByte()) bytes.push_back(device.ReadByte());
    return bytes;
}

// Sends one byte from the host, as the software does through the line
// control port. The host holds its clock released during the transfer.
void SendFromHost(TKUVOPS2Device& device) {
    device.SetHostLines(true, false);
    device.SetHostLines(true, true);
    device.SetHostLines(false, true);
    device.Clock(24 * kHalf + 1);
}

struct KeyCase {
    const char* name;
    uint16_t key;
    Bytes make, release;
};

const KeyCase kKeyCases[] = {
    {"A", 0x41, {0x1C}, {0xF0, 0x1C}},
    {"Z", 0x5A, {0x1A}, {0xF0, 0x1A}},
    {"digit 0", 0x30, {0x45}, {0xF0, 0x45}},
    {"digit 9", 0x39, {0x46}, {0xF0, 0x46}},
    {"F7 has a code above 0x7F", 0x76, {0x83}, {0xF0, 0x83}},
    {"F12", 0x7B, {0x07}, {0xF0, 0x07}},
    {"keypad 0", 0x60, {0x70}, {0xF0, 0x70}},
    {"keypad decimal point", 0x6E, {0x71}, {0xF0, 0x71}},
    {"keypad divide", 0x6F, {0xE0, 0x4A}, {0xE0, 0xF0, 0x4A}},
    {"Page Up", 0x21, {0xE0, 0x7D}, {0xE0, 0xF0, 0x7D}},
    {"Right", 0x27, {0xE0, 0x74}, {0xE0, 0xF0, 0x74}},
    {"Down", 0x28, {0xE0, 0x72}, {0xE0, 0xF0, 0x72}},
    {"Delete", 0x2E, {0xE0, 0x71}, {0xE0, 0xF0, 0x71}},
    {"Applications", 0x5D, {0xE0, 0x27}, {0xE0, 0xF0, 0x27}},
    {"Shift", 0x10, {0x12}, {0xF0, 0x12}},
    {"Control", 0x11, {0x14}, {0xF0, 0x14}},
    {"Alt", 0x12, {0x11}, {0xF0, 0x11}},
    {"Backspace", 0x08, {0x66}, {0xF0, 0x66}},
    {"Tab", 0x09, {0x0D}, {0xF0, 0x0D}},
    {"Enter", 0x0D, {0x5A}, {0xF0, 0x5A}},
    {"Caps Lock", 0x14, {0x58}, {0xF0, 0x58}},
    {"Escape", 0x1B, {0x76}, {0xF0, 0x76}},
    {"Space", 0x20, {0x29}, {0xF0, 0x29}},
    {"Num Lock", 0x90, {0x77}, {0xF0, 0x77}},
    {"OEM 1", 0xBA, {0x4C}, {0xF0, 0x4C}},
    {"OEM 3", 0xC0, {0x52}, {0xF0, 0x52}},
    {"OEM 4", 0xDB, {0x54}, {0xF0, 0x54}},
    {"OEM 8", 0xDF, {0x0E}, {0xF0, 0x0E}},
    {"only the low byte of the key counts", 0x0141, {0x1C}, {0xF0, 0x1C}},
    // Not passed on.
    {"Print Screen", 0x2C, {}, {}},
    {"Pause", 0x13, {}, {}},
    {"Scroll Lock", 0x91, {}, {}},
    {"left Windows key", 0x5B, {}, {}},
    {"keypad Clear", 0x0C, {}, {}},
    {"keypad separator", 0x6C, {}, {}},
    {"between OEM 3 and OEM 4", 0xC1, {}, {}},
    {"key 0xFF", 0xFF, {}, {}},
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, QueuesMakeAndBreakCodes) {
    const KeyCase& c = GetParam();
    DiagCapture diag;
    TKUVOKeyboard keyboard(diag.Link());
    diag.Take(DiagCategory::KBMouse);

    keyboard.HostKeyDown(c.key, 1);
    EXPECT_EQ(Drain(keyboard), c.make);
    keyboard.HostKeyUp(c.key, 0);
    EXPECT_EQ(Drain(keyboard), c.release);

    // Only keys with a table entry are reported; the numbers in lower case.
    Texts expected;
    if (!c.make.empty()) {
        char press[64], release[64];
        std::snprintf(press, sizeof press, "Key Press 0x%04x, 0x0001", c.key);
        std::snprintf(release, sizeof release, "Key Release 0x%04x, 0x0000", c.key);
        expected = {press, release};
    }
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyTable, ::testing::ValuesIn(kKeyCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(Keyboard, TableRowsInVirtualKeyOrder) {
    struct Run {
        uint16_t first;
        Bytes codes;
    };
    const Run runs[] = {
        {0x41, {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43, 0x3B, 0x42, 0x4B, 0x3A,
                0x31, 0x44, 0x4D, 0x15, 0x2D, 0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x35, 0x1A}},
        {0x30, {0x45, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46}},
        {0x70, {0x05, 0x06, 0x04, 0x0C, 0x03, 0x0B, 0x83, 0x0A, 0x01, 0x09, 0x78, 0x07}},
        {0x60, {0x70, 0x69, 0x72, 0x7A, 0x6B, 0x73, 0x74, 0x6C, 0x75, 0x7D, 0x7C, 0x79}},
        {0x6D, {0x7B, 0x71}},
        {0xBA, {0x4C, 0x55, 0x41, 0x4E, 0x49, 0x4A, 0x52}},
        {0xDB, {0x54, 0x61, 0x5B, 0x5D, 0x0E}},
    };
    for (const Run& run : runs)
        for (std::size_t i = 0; i < run.codes.size(); ++i)
            EXPECT_EQ(TKUVOKeyboard::ScanCode(static_cast<uint16_t>(run.first + i)), run.codes[i])
                << std::hex << run.first + i;
    // The extended keys: Page Up to Down, Insert, Delete.
    const uint16_t extended[] = {0xE07D, 0xE07A, 0xE069, 0xE06C, 0xE06B, 0xE075, 0xE074, 0xE072};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(TKUVOKeyboard::ScanCode(static_cast<uint16_t>(0x21 + i)), extended[i]);
    EXPECT_EQ(TKUVOKeyboard::ScanCode(0x2D), 0xE070);

    int entries = 0;
    for (int key = 0; key < 256; ++key) entries += TKUVOKeyboard::ScanCode(static_cast<uint16_t>(key)) != 0;
    EXPECT_EQ(entries, 96);
}

TEST(Keyboard, AutoRepeatRepeatsTheMakeCodeOnly) {
    DiagLink noChannel;
    TKUVOKeyboard keyboard(noChannel);
    for (int i = 0; i < 4; ++i) keyboard.HostKeyDown(0x41, 0);
    keyboard.HostKeyUp(0x41, 0);
    EXPECT_EQ(Drain(keyboard), (Bytes{0x1C, 0x1C, 0x1C, 0x1C, 0xF0, 0x1C}));
}

TEST(Keyboard, AReleaseThatDoesNotFitKeepsOnlyWhatFits) {
    DiagLink noChannel;
    TKUVOKeyboard keyboard(noChannel);
    for (int i = 0; i < 30; ++i) keyboard.HostKeyDown(0x41, 0);
    keyboard.HostKeyUp(0x27, 0);  // E0 F0 74: only E0 fits
    const Bytes bytes = Drain(keyboard);
    ASSERT_EQ(bytes.size(), 31u);
    EXPECT_EQ(bytes.back(), 0xE0);
    // A later event goes in whole once there is room.
    keyboard.HostKeyUp(0x27, 0);
    EXPECT_EQ(Drain(keyboard), (Bytes{0xE0, 0xF0, 0x74}));
}

TEST(Keyboard, ResetCommandIsAnsweredWithFFFAAA) {
    DiagCapture diag;
    TKUVOKeyboard keyboard(diag.Link());
    keyboard.HostKeyDown(0x41, 0);
    keyboard.HostKeyDown(0x42, 0);
    ASSERT_EQ(keyboard.ReadByte(), 0x1C);  // 0x32 still waits
    diag.Take(DiagCategory::KBMouse);

    SendFromHost(keyboard);
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse),
              (Texts{"Comms Inhibited by host", "Host is RTS", "Received Data: 0xFF with parity SET",
                     "Reset Command Received"}));
    EXPECT_TRUE(keyboard.HasByte());
    // Not a device reset: the lines stay as the transfer left them.
    EXPECT_TRUE(keyboard.DeviceClock());
    EXPECT_TRUE(keyboard.DeviceData());
    EXPECT_FALSE(keyboard.HostData());
    EXPECT_EQ(Drain(keyboard), (Bytes{0xFF, 0xFA, 0xAA}));

    // Whatever waited before the command is gone.
    keyboard.HostKeyDown(0x41, 0);
    keyboard.HostKeyUp(0x41, 0);
    SendFromHost(keyboard);
    EXPECT_EQ(Drain(keyboard), (Bytes{0xFF, 0xFA, 0xAA}));
}

TEST(Keyboard, OtherBytesAndTheMouseGetNoAnswer) {
    // With the host clock held low through the transfer every bit reads 0.
    auto sendZero = [](TKUVOPS2Device& device) {
        device.SetHostLines(true, true);
        device.SetHostLines(false, true);
        device.SetHostLines(true, true);
        device.Clock(24 * kHalf + 1);
    };
    DiagCapture diag;
    TKUVOKeyboard keyboard(diag.Link());
    TKUVOMouse mouse(diag.Link());
    diag.Take(DiagCategory::KBMouse);

    sendZero(keyboard);
    EXPECT_FALSE(keyboard.HasByte());
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse).back(), "Received Data: 0x00 with parity CLR");

    SendFromHost(mouse);
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse).back(), "Received Data: 0xFF with parity SET");
    EXPECT_FALSE(mouse.HasByte());
    EXPECT_EQ(mouse.ReadByte(), 0x00);
}

}  // namespace
