// The SD card's SPI side: a stream of chip-select changes, bytes written and
// bytes read, against a small card image, with commits of what was written.
#include <cstdint>
#include <string>

#include "devices/sd_card.h"
#include "fuzz_diagnostics.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzFolder folder;
    static FuzzDiagnostics diagnostics(folder);
    const DiagLink& link = diagnostics.Link();

    FuzzInput in(data, size);
    static TKUVOSDCard card(link);
    card.Reset();
    // An image of 0 to 8 blocks plus an odd tail.
    const std::size_t blocks = in.Byte() % 9;
    const std::string image = std::string(blocks * 512 + in.Byte() % 4, '\x5A');
    const auto file = folder.Write("card.img", image);
    std::string error;
    card.LoadImage(file, &error);
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
            case 0: card.SetControlBits(in.Byte()); break;
            case 1: card.SetExtraBits(in.Byte()); break;
            case 2: (void)card.SPIRead(); break;
            case 3: (void)card.GetControlBits(); break;
            case 4:
                if (op == 0xFC && card.HasUncommittedWrites()) card.CommitImage(file, &error);
                break;
            default: card.SPIWrite(in.Byte()); break;
        }
        (void)card.TakeReadActivity();
        (void)card.TakeWriteActivity();
    }
    diagnostics.Channel().Clear();
    return 0;
}
