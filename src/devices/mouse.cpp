#include "devices/mouse.h"

void TKUVOMouse::Reset() {
    diag_.Post(DiagCategory::KBMouse, "Mouse Reset");
    TKUVOPS2Device::Reset();
}
