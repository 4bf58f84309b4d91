// Builds the demo's SD card and EEPROM images around a program for the boot
// ROM to load.
//
//   kuvo_mkimage PROGRAM.bin SDCARD.img CARD_KB BLOCK EEPROM.bin OFFSET
//
// The program (assembled for 0x8000, with the header that program_image.h
// describes) is padded to whole blocks and goes into a card image of
// CARD_KB kilobytes at block BLOCK, and into an EEPROM image at the byte
// offset OFFSET (hexadecimal); the EEPROM image starts with a short text that
// the demo reads back. Block 0 of the card holds a text saying where the
// program lies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_image.h"

namespace {

using namespace kuvo_image;

constexpr char kEepromText[] = "KUVO demo EEPROM, program at 0x010000";

bool ParseNumber(const char* text, int base, unsigned long max, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, base);
    return *text != '\0' && *end == '\0' && *value <= max;
}

bool Write(const char* path, const std::vector<uint8_t>& bytes) {
    if (WriteFile(path, bytes)) return true;
    std::fprintf(stderr, "kuvo_mkimage: cannot write %s\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "Usage: kuvo_mkimage PROGRAM.bin SDCARD.img CARD_KB BLOCK EEPROM.bin OFFSET\n");
        return 1;
    }
    unsigned long cardKB = 0, block = 0, offset = 0;
    if (!ParseNumber(argv[3], 10, 1024 * 1024, &cardKB) || cardKB == 0 ||
        !ParseNumber(argv[4], 10, 0xFFFF, &block) || !ParseNumber(argv[6], 16, 0x7FFFF, &offset)) {
        std::fprintf(stderr, "kuvo_mkimage: bad card size, block or EEPROM offset\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kuvo_mkimage: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!HasHeader(program)) {
        std::fprintf(stderr, "kuvo_mkimage: %s does not start with the KUVO program header\n", argv[1]);
        return 1;
    }
    if (program.size() > kMaxProgram) {
        std::fprintf(stderr, "kuvo_mkimage: %s is %zu bytes, more than the %zu that fit below the stack\n",
                     argv[1], program.size(), kMaxProgram);
        return 1;
    }
    const uint16_t sum = Seal(program);
    const std::size_t blocks = program.size() / kBlock;

    const std::vector<uint8_t> card =
        CardImage(program, cardKB * 1024, block,
                  "KUVO demo card: the program is at block " + std::to_string(block) + "\n");
    if (card.empty()) {
        std::fprintf(stderr, "kuvo_mkimage: the program does not fit on a %lu KB card at block %lu\n", cardKB,
                     block);
        return 1;
    }

    if (offset < sizeof kEepromText || offset + program.size() > 0x80000) {
        std::fprintf(stderr, "kuvo_mkimage: the program does not fit in the EEPROM at 0x%lX\n", offset);
        return 1;
    }
    std::vector<uint8_t> eeprom(offset + program.size(), 0xFF);  // erased EEPROM reads 0xFF
    std::copy(kEepromText, kEepromText + sizeof kEepromText, eeprom.begin());
    std::copy(program.begin(), program.end(), eeprom.begin() + static_cast<std::ptrdiff_t>(offset));

    if (!Write(argv[2], card) || !Write(argv[5], eeprom)) return 1;
    std::printf("kuvo_mkimage: %zu blocks, sum 0x%04X; card %s, EEPROM %s\n", blocks, sum, argv[2], argv[5]);
    return 0;
}
