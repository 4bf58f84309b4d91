// The whole board running random bytes: the first 512 bytes of the input are
// the boot ROM, the rest is the SD card image and the EEPROM image. Whatever
// the program does to memory, ports and devices, every diagnostic category
// enabled, the board must neither crash nor read or write out of bounds.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_folder.h"
#include "host/diagnostics.h"
#include "machine/board.h"
#include "support/null_host.h"

namespace {

struct Fixture {
    Fixture() : channel(folder.Path() / "kuvoemu.log") {
        folder.Write("config.txt", "bootrom boot.bin\neeprom 0 ee.bin\nsdcard 0 card.img\n");
        folder.Write("boot.bin", std::string(1, '\x76'));
        folder.Write("ee.bin", "");
        folder.Write("card.img", "");
        for (int i = 0; i < kDiagCategoryCount; ++i) channel.SetEnabled(static_cast<DiagCategory>(i), true);
        BoardOptions options;
        options.workDir = folder.Path();
        options.startThreads = false;
        board = std::make_unique<TKUVOBoard>(host, options);
        board->SetDiagnostics(&channel);
    }
    FuzzFolder folder;
    NullHost host;
    DiagChannel channel;
    std::unique_ptr<TKUVOBoard> board;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Fixture fixture;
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
    fixture.channel.Clear();
    return 0;
}
