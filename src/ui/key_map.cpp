/*
 * Turns host key events into virtual-key codes as a UK keyboard would give them. VirtualKey first
 * tries the key's physical position: where PlatformHasXkbScanCodes holds, the native scan code
 * less 8 indexes a compile-time evdev table. When that gives 0, FromQtKey maps Qt's key code and
 * keypad modifier through ranges and a switch, which depends on the character the host layout
 * produced. ShiftState turns Qt's modifiers into the kShift, kAlt and kCtrl flags.
 */
#include "ui/key_map.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <array>

namespace keymap {
namespace {

// evdev code (Linux input event codes) to the virtual-key code that a UK
// layout gives the key in that position.
constexpr std::array<uint16_t, 128> MakeEvdevTable() {
    // Zero-filled: every evdev code not set below gives 0, which VirtualKey takes as no known
    // position and falls back to the Qt key.
    std::array<uint16_t, 128> t{};
    t[1] = 0x1B;  // Escape
    // evdev codes 2 to 10 are the digits 1 to 9 in order (i = 0 sets t[2] to '1'), and 11 is 0.
    for (int i = 0; i < 9; ++i) t[2 + i] = static_cast<uint16_t>('1' + i);
    t[11] = '0';
    t[12] = 0xBD;  // -_
    t[13] = 0xBB;  // =+
    t[14] = 0x08;  // Backspace
    t[15] = 0x09;  // Tab
    const char* row1 = "QWERTYUIOP";
    // Letter rows are laid by position: t[16] is 'Q' and t[25] is 'P'.
    for (int i = 0; i < 10; ++i) t[16 + i] = static_cast<uint16_t>(row1[i]);
    t[26] = 0xDB;  // [{
    t[27] = 0xDD;  // ]}
    t[28] = 0x0D;  // Enter
    t[29] = 0x11;  // left Ctrl
    const char* row2 = "ASDFGHJKL";
    for (int i = 0; i < 9; ++i) t[30 + i] = static_cast<uint16_t>(row2[i]);
    t[39] = 0xBA;  // ;:
    t[40] = 0xC0;  // '@ (UK)
    t[41] = 0xDF;  // `¬ (UK)
    t[42] = 0x10;  // left Shift
    t[43] = 0xDE;  // #~ (UK), \| on a US board: the same position
    const char* row3 = "ZXCVBNM";
    for (int i = 0; i < 7; ++i) t[44 + i] = static_cast<uint16_t>(row3[i]);
    t[51] = 0xBC;  // ,<
    t[52] = 0xBE;  // .>
    t[53] = 0xBF;  // /?
    t[54] = 0x10;  // right Shift
    t[55] = 0x6A;  // keypad *
    t[56] = 0x12;  // left Alt
    t[57] = 0x20;  // Space
    t[58] = 0x14;  // Caps Lock
    // F1 to F10 are consecutive: t[59] is 0x70 and t[68] is 0x79.
    for (int i = 0; i < 10; ++i) t[59 + i] = static_cast<uint16_t>(0x70 + i);  // F1-F10
    t[69] = 0x90;  // Num Lock
    t[70] = 0x91;  // Scroll Lock
    // The keypad by position, whatever Num Lock says.
    t[71] = 0x67;
    t[72] = 0x68;
    t[73] = 0x69;
    t[74] = 0x6D;
    t[75] = 0x64;
    t[76] = 0x65;
    t[77] = 0x66;
    t[78] = 0x6B;
    t[79] = 0x61;
    t[80] = 0x62;
    t[81] = 0x63;
    t[82] = 0x60;
    t[83] = 0x6E;
    t[86] = 0xDC;  // \| beside the left Shift (UK)
    t[87] = 0x7A;  // F11
    t[88] = 0x7B;  // F12
    t[96] = 0x0D;  // keypad Enter
    t[97] = 0x11;  // right Ctrl
    t[98] = 0x6F;  // keypad /
    t[99] = 0x2C;  // Print Screen
    t[100] = 0x12;  // right Alt
    t[102] = 0x24;  // Home
    t[103] = 0x26;  // Up
    t[104] = 0x21;  // Page Up
    t[105] = 0x25;  // Left
    t[106] = 0x27;  // Right
    t[107] = 0x23;  // End
    t[108] = 0x28;  // Down
    t[109] = 0x22;  // Page Down
    t[110] = 0x2D;  // Insert
    t[111] = 0x2E;  // Delete
    t[119] = 0x13;  // Pause
    t[125] = 0x5B;  // left Windows key
    t[126] = 0x5C;  // right Windows key
    t[127] = 0x5D;  // Applications
    return t;
}
// Built once at compile time; nothing changes it at run time.
constexpr std::array<uint16_t, 128> kEvdevTable = MakeEvdevTable();

}  // namespace

// Codes of 128 and above, like unset entries, give 0.
uint16_t FromEvdev(uint32_t evdev) { return evdev < kEvdevTable.size() ? kEvdevTable[evdev] : 0; }

uint16_t FromQtKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Digits take 0x30 plus the digit, or 0x60 plus it when Qt marks the key as on the keypad:
    // Key_5 gives 0x35, or 0x65 from the keypad.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint16_t>((keypad ? 0x60 : 0x30) + (key - Qt::Key_0));
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint16_t>(0x41 + (key - Qt::Key_A));
    // F1 to F24 run from 0x70: Key_F13 gives 0x7C.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<uint16_t>(0x70 + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_Tab:
        // Shift+Tab arrives as Backtab and maps to the same code as Tab.
        case Qt::Key_Backtab: return 0x09;
        case Qt::Key_Backspace: return 0x08;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x0D;
        case Qt::Key_Insert: return 0x2D;
        case Qt::Key_Delete: return 0x2E;
        case Qt::Key_Pause: return 0x13;
        case Qt::Key_Print: return 0x2C;
        case Qt::Key_Home: return 0x24;
        case Qt::Key_End: return 0x23;
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_PageUp: return 0x21;
        case Qt::Key_PageDown: return 0x22;
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Control: return 0x11;
        case Qt::Key_Alt:
        // AltGr is reported as the plain Alt code.
        case Qt::Key_AltGr: return 0x12;
        case Qt::Key_Meta: return 0x5B;
        case Qt::Key_Menu: return 0x5D;
        case Qt::Key_CapsLock: return 0x14;
        case Qt::Key_NumLock: return 0x90;
        case Qt::Key_ScrollLock: return 0x91;
        case Qt::Key_Space: return 0x20;
        // The same character gives a keypad code or a main-board code by the keypad modifier;
        // outside the keypad, '*' gives 0x38, the code of the 8 key, and '+' the code of '='.
        case Qt::Key_Asterisk: return keypad ? 0x6A : 0x38;
        case Qt::Key_Plus: return keypad ? 0x6B : 0xBB;
        case Qt::Key_Minus: return keypad ? 0x6D : 0xBD;
        case Qt::Key_Period: return keypad ? 0x6E : 0xBE;
        case Qt::Key_Slash: return keypad ? 0x6F : 0xBF;
        // The rest by the UK layout's keys.
        case Qt::Key_Semicolon:
        case Qt::Key_Colon: return 0xBA;
        case Qt::Key_Equal: return 0xBB;
        case Qt::Key_Comma:
        case Qt::Key_Less: return 0xBC;
        case Qt::Key_Underscore: return 0xBD;
        case Qt::Key_Greater: return 0xBE;
        case Qt::Key_Question: return 0xBF;
        case Qt::Key_Apostrophe:
        case Qt::Key_At: return 0xC0;
        case Qt::Key_QuoteLeft:
        case Qt::Key_notsign: return 0xDF;
        case Qt::Key_NumberSign:
        case Qt::Key_AsciiTilde: return 0xDE;
        case Qt::Key_Backslash:
        case Qt::Key_Bar: return 0xDC;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft: return 0xDB;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight: return 0xDD;
        // Shifted digits of the UK layout.
        case Qt::Key_Exclam: return '1';
        case Qt::Key_QuoteDbl: return '2';
        case Qt::Key_sterling: return '3';
        case Qt::Key_Dollar: return '4';
        case Qt::Key_Percent: return '5';
        case Qt::Key_AsciiCircum: return '6';
        case Qt::Key_Ampersand: return '7';
        case Qt::Key_ParenLeft: return '9';
        case Qt::Key_ParenRight: return '0';
        // Keys not listed give 0.
        default: return 0;
    }
}

// Only Shift, Alt and Control count; Meta and the keypad modifier add nothing.
int ShiftState(Qt::KeyboardModifiers modifiers) {
    int shift = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) shift |= kShift;
    if (modifiers.testFlag(Qt::AltModifier)) shift |= kAlt;
    if (modifiers.testFlag(Qt::ControlModifier)) shift |= kCtrl;
    return shift;
}

uint16_t VirtualKey(const QKeyEvent& event, bool xkbScanCodes) {
    // The check above 8 keeps the unsigned subtraction of 8 from wrapping, since XKB keycodes are
    // evdev codes plus 8: a native code of 38 gives evdev 30, which is 'A'.
    if (xkbScanCodes && event.nativeScanCode() > 8) {
        const uint16_t key = FromEvdev(event.nativeScanCode() - 8);
        if (key != 0) return key;
    }
    return FromQtKey(event.key(), event.modifiers());
}

// Only the X11 (xcb) and Wayland platforms are taken to report XKB keycodes as native scan codes;
// elsewhere VirtualKey uses the Qt key alone.
bool PlatformHasXkbScanCodes() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

}  // namespace keymap
