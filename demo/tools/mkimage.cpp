// Builds the demo's SD card and EEPROM images around a program for the boot
// ROM to load.
//
//   kuvo_mkimage PROGRAM.bin SDCARD.img CARD_KB BLOCK EEPROM.bin OFFSET
//
// The program is assembled for 0x8000 and starts with a 16-byte header:
//   0-3   "KUVO"
//   4-5   length in 512-byte blocks (filled in here)
//   6-7   entry address
//   8-9   16-bit sum of every byte after the header up to the last block's end
//         (filled in here)
//   10-15 reserved
// The program, padded with zeros to whole blocks, goes into a card image of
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

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kHeader = 16;
constexpr std::size_t kMaxProgram = 0x7000;  // 0x8000-0xEFFF: the stack lives above
constexpr char kEepromText[] = "KUVO demo EEPROM, program at 0x010000";

bool ParseNumber(const char* text, int base, unsigned long max, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, base);
    return *text != '\0' && *end == '\0' && *value <= max;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "kuvo_mkimage: cannot write %s\n", path);
        return false;
    }
    return true;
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
    if (program.size() < kHeader || program[0] != 'K' || program[1] != 'U' || program[2] != 'V' ||
        program[3] != 'O') {
        std::fprintf(stderr, "kuvo_mkimage: %s does not start with the KUVO program header\n", argv[1]);
        return 1;
    }
    if (program.size() > kMaxProgram) {
        std::fprintf(stderr, "kuvo_mkimage: %s is %zu bytes, more than the %zu that fit below the stack\n",
                     argv[1], program.size(), kMaxProgram);
        return 1;
    }
    const std::size_t blocks = (program.size() + kBlock - 1) / kBlock;
    program.resize(blocks * kBlock, 0);
    program[4] = static_cast<uint8_t>(blocks);
    program[5] = static_cast<uint8_t>(blocks >> 8);
    uint16_t sum = 0;
    for (std::size_t i = kHeader; i < program.size(); ++i) sum = static_cast<uint16_t>(sum + program[i]);
    program[8] = static_cast<uint8_t>(sum);
    program[9] = static_cast<uint8_t>(sum >> 8);

    const std::size_t cardBytes = cardKB * 1024;
    if ((block + blocks) * kBlock > cardBytes) {
        std::fprintf(stderr, "kuvo_mkimage: the program does not fit on a %lu KB card at block %lu\n", cardKB,
                     block);
        return 1;
    }
    std::vector<uint8_t> card(cardBytes, 0);
    const std::string label = "KUVO demo card: the program is at block " + std::to_string(block) + "\n";
    std::copy(label.begin(), label.end(), card.begin());
    std::copy(program.begin(), program.end(), card.begin() + static_cast<std::ptrdiff_t>(block * kBlock));

    if (offset < sizeof kEepromText || offset + program.size() > 0x80000) {
        std::fprintf(stderr, "kuvo_mkimage: the program does not fit in the EEPROM at 0x%lX\n", offset);
        return 1;
    }
    std::vector<uint8_t> eeprom(offset + program.size(), 0xFF);  // erased EEPROM reads 0xFF
    std::copy(kEepromText, kEepromText + sizeof kEepromText, eeprom.begin());
    std::copy(program.begin(), program.end(), eeprom.begin() + static_cast<std::ptrdiff_t>(offset));

    if (!WriteFile(argv[2], card) || !WriteFile(argv[5], eeprom)) return 1;
    std::printf("kuvo_mkimage: %zu blocks, sum 0x%04X; card %s, EEPROM %s\n", blocks, sum, argv[2], argv[5]);
    return 0;
}
