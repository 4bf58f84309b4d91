// The configuration PIC's two lines: any sequence of clock and data levels,
// with data reads between them, over an EEPROM image at any offset.
#include <cstdint>
#include <string>

#include "devices/pic.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"
#include "host/diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzFolder folder;
    static DiagChannel channel(folder.Path() / "kuvoemu.log");
    static DiagLink link;
    static bool once = [] {
        for (int i = 0; i < kDiagCategoryCount; ++i) channel.SetEnabled(static_cast<DiagCategory>(i), true);
        link.Set(&channel);
        return true;
    }();
    (void)once;

    FuzzInput in(data, size);
    TKUVOPIC pic(link);
    const auto offset = static_cast<int32_t>(in.Word()) << 4 | (in.Byte() & 0x0F);
    const auto file = folder.Write("eeprom.bin", in.Bytes(in.Byte()));
    std::string error;
    pic.LoadEEPROM(file, offset, &error);
    while (!in.Empty()) {
        const uint8_t b = in.Byte();
        // Eight line changes a byte: bit pairs of clock and data, and a read
        // when both are set twice in a row.
        for (int i = 0; i < 8; i += 2) {
            pic.SetLines((b >> i) & 1, (b >> (i + 1)) & 1);
            if (((b >> i) & 3) == 3) (void)pic.ReadData();
        }
        (void)pic.IsDataReady();
        (void)pic.EepromByte(in.Word());
    }
    channel.Clear();
    return 0;
}
