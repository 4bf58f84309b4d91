// The PS/2 keyboard and mouse: host line changes, time passing, bytes read
// and host keys, in any order.
#include <cstdint>

#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "fuzz_diagnostics.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzFolder folder;
    static FuzzDiagnostics diagnostics(folder);
    const DiagLink& link = diagnostics.Link();

    FuzzInput in(data, size);
    TKUVOKeyboard keyboard(link);
    TKUVOMouse mouse(link);
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        TKUVOPS2Device& device = (op & 0x80) ? static_cast<TKUVOPS2Device&>(mouse) : keyboard;
        switch (op & 7) {
            case 0:
            case 1: device.SetHostLines(op & 0x10, op & 0x20); break;
            case 2: device.Clock(in.Word()); break;
            case 3: (void)device.ReadByte(); break;
            case 4: device.ClearIRQFlag(); break;
            case 5: keyboard.HostKeyDown(in.Word(), in.Byte()); break;
            case 6: keyboard.HostKeyUp(in.Word(), in.Byte()); break;
            default: device.Clock(1150); break;
        }
        (void)device.DeviceClock();
        (void)device.DeviceData();
    }
    diagnostics.Channel().Clear();
    return 0;
}
