// The configuration PIC's two lines: any sequence of clock and data levels,
// with data reads between them, over an EEPROM image at any offset.
#include <cstdint>
#include <string>

#include "devices/pic.h"
#include "fuzz_diagnostics.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzFolder folder;
    static FuzzDiagnostics diagnostics(folder);
    const DiagLink& link = diagnostics.Link();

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
    diagnostics.Channel().Clear();
    return 0;
}
