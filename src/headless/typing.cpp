#include "headless/typing.h"

#include <cstdio>
#include <utility>

namespace {

struct KeyStroke {
    uint16_t key;
    bool shift;
};

// The key of a character on a UK layout, matching the keyboard's key table
// (the quote key is VK_OEM_3, the hash key VK_OEM_7, the backquote VK_OEM_8).
bool StrokeFor(char ch, KeyStroke* stroke) {
    if (ch >= 'a' && ch <= 'z') {
        *stroke = {static_cast<uint16_t>(ch - 'a' + 0x41), false};
        return true;
    }
    if (ch >= 'A' && ch <= 'Z') {
        *stroke = {static_cast<uint16_t>(ch - 'A' + 0x41), true};
        return true;
    }
    if (ch >= '0' && ch <= '9') {
        *stroke = {static_cast<uint16_t>(ch - '0' + 0x30), false};
        return true;
    }
    // Shift with the digits 0-9.
    static constexpr char kShiftedDigits[] = ")!\"\0$%^&*(";
    for (int digit = 0; digit < 10; ++digit) {
        if (kShiftedDigits[digit] != '\0' && ch == kShiftedDigits[digit]) {
            *stroke = {static_cast<uint16_t>(0x30 + digit), true};
            return true;
        }
    }
    struct Row {
        char plain, shifted;
        uint16_t key;
    };
    static constexpr Row kRows[] = {
        {';', ':', 0xBA}, {'=', '+', 0xBB},  {',', '<', 0xBC},  {'-', '_', 0xBD},   {'.', '>', 0xBE},
        {'/', '?', 0xBF}, {'\'', '@', 0xC0}, {'[', '{', 0xDB},  {'\\', '|', 0xDC},  {']', '}', 0xDD},
        {'#', '~', 0xDE}, {'`', '\0', 0xDF}, {' ', '\0', 0x20}, {'\n', '\0', 0x0D}, {'\t', '\0', 0x09},
    };
    for (const Row& row : kRows) {
        if (ch == row.plain || (row.shifted != '\0' && ch == row.shifted)) {
            *stroke = {row.key, ch != row.plain};
            return true;
        }
    }
    return false;
}

constexpr uint16_t kShiftKey = 0x10;

}  // namespace

bool TypingEvents(const std::string& text, uint64_t firstFrame, std::vector<TypedKey>* events,
                  std::string* error) {
    std::vector<TypedKey> typed;
    uint64_t frame = firstFrame;
    for (char ch : text) {
        KeyStroke stroke;
        if (ch == '\0' || !StrokeFor(ch, &stroke)) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(ch));
            *error = std::string("--type: no key types the character ") + code;
            return false;
        }
        const int shift = stroke.shift ? 1 : 0;
        if (stroke.shift) typed.push_back({frame, true, kShiftKey, 1});
        typed.push_back({frame, true, stroke.key, shift});
        typed.push_back({frame + 1, false, stroke.key, shift});
        if (stroke.shift) typed.push_back({frame + 1, false, kShiftKey, 0});
        frame += 2;
    }
    *events = std::move(typed);
    return true;
}
