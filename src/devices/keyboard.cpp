#include "devices/keyboard.h"

void TKUVOKeyboard::Reset() {
    diag_.Post(DiagCategory::KBMouse, "KB Reset");
    TKUVOPS2Device::Reset();
}

void TKUVOKeyboard::HostKeyDown(uint16_t /*key*/, int /*shift*/) {}

void TKUVOKeyboard::HostKeyUp(uint16_t /*key*/, int /*shift*/) {}

void TKUVOKeyboard::Command(uint8_t /*byte*/) {}
