// The whole board running random bytes: the first 512 bytes of the input are
// the boot ROM, the rest is the SD card image and the EEPROM image. Whatever
// the program does to memory, ports and devices, every diagnostic category
// enabled, the board must neither crash nor read or write out of bounds.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzBoard fixture({{"config.txt", "bootrom boot.bin\neeprom 0 ee.bin\nsdcard 0 card.img\n"},
                              {"boot.bin", std::string(1, '\x76')},
                              {"ee.bin", ""},
                              {"card.img", ""}},
                             /*listDiagnostics=*/true);
    const std::string input(reinterpret_cast<const char*>(data), size);
    fixture.folder.Write("boot.bin", input.substr(0, 512));
    const std::string rest = size > 512 ? input.substr(512) : std::string();
    fixture.folder.Write("card.img", rest);
    fixture.folder.Write("ee.bin", rest.substr(0, rest.size() / 2));
    if (!fixture.board->ColdReset()) return 0;
    // About a sixth of a frame, in slices as the CPU thread runs them.
    for (int slice = 0; slice < 2; ++slice) {
        fixture.board->CycleBudget.store(25000);
        fixture.board->Execute();
    }
    fixture.diagnostics.Channel().Clear();
    return 0;
}
