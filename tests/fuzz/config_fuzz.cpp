// config.txt and the images it names: the input is split at its first two
// 0xFF bytes into the text of config.txt, the boot ROM and one more file
// ("img") that the text may name as an EEPROM or SD card image. Every cold
// reset must end in a running board or a fatal message, never a crash.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzBoard fixture({{"config.txt", "bootrom boot.bin\n"}, {"boot.bin", std::string(1, '\x76')}},
                             /*listDiagnostics=*/false);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t a = input.find('\xFF');
    const std::size_t b = a == std::string::npos ? a : input.find('\xFF', a + 1);
    fixture.folder.Write("config.txt", input.substr(0, a));
    fixture.folder.Write("boot.bin", a == std::string::npos ? "" : input.substr(a + 1, b - a - 1));
    fixture.folder.Write("img", b == std::string::npos ? "" : input.substr(b + 1));
    if (fixture.board->ColdReset()) {
        // A board that came up runs a little of its boot ROM.
        fixture.board->CycleBudget.store(2000);
        fixture.board->Execute();
    }
    return 0;
}
