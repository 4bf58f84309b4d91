// The last step of kuvo-cc: turns the linker's Intel hex output into the
// program the boot ROM loads and an SD card image that holds it, after
// checking that the program fits the board's memory.
//
//   kuvo-pack PROGRAM.ihx PROGRAM.noi PROGRAM.bin SDCARD.img
//
// The code and the initial values of data must lie in 0x8000-0xEFFF, which
// the boot ROM loads; the program's data (the linker's data areas, from
// the .noi file) must end by 0xFB00, where the stack's kilobyte begins (see
// crt0.s).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_image.h"

namespace {

using namespace kuvo_image;

constexpr unsigned kLoadEnd = kLoadAddress + kMaxProgram;  // 0xF000
constexpr unsigned kDataEnd = 0xFB00;
constexpr std::size_t kCardBytes = 1024 * 1024;

struct Memory {
    std::array<uint8_t, 0x10000> bytes{};
    unsigned low = 0x10000;
    unsigned high = 0;  // one past the last byte given
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "kuvo-pack: %s\n", message.c_str());
    return 1;
}

std::optional<unsigned> Hex(const std::string& line, std::size_t at, std::size_t digits) {
    if (at + digits > line.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const char c = line[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Reads the Intel hex file: data records (type 00) and the end record (01).
bool ReadHex(const std::string& path, Memory* memory, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = path + " line " + std::to_string(number);
        const auto count = Hex(line, 1, 2), address = Hex(line, 3, 4), type = Hex(line, 7, 2);
        if (line[0] != ':' || !count || !address || !type || line.size() != 11 + 2 * *count) {
            *error = where + " is not an Intel hex record";
            return false;
        }
        unsigned sum = 0;
        for (std::size_t i = 1; i < line.size(); i += 2) sum += *Hex(line, i, 2);
        if ((sum & 0xFF) != 0) {
            *error = where + " has a wrong checksum";
            return false;
        }
        if (*type == 1) return true;
        if (*type != 0) {
            *error = where + " is a record of type " + std::to_string(*type) +
                     ", which a 64 KB program has no use for";
            return false;
        }
        if (*address + *count > 0x10000) {
            *error = where + " runs past 0xFFFF";
            return false;
        }
        for (unsigned i = 0; i < *count; ++i)
            memory->bytes[*address + i] = static_cast<uint8_t>(*Hex(line, 9 + 2 * i, 2));
        if (*count > 0) {
            memory->low = std::min(memory->low, *address);
            memory->high = std::max(memory->high, *address + *count);
        }
    }
    *error = path + " has no end record";
    return false;
}

// The value of a "DEF name 0x..." line of the linker's .noi file.
std::optional<unsigned> NoiSymbol(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string def, symbol, value;
        if (words >> def >> symbol >> value && def == "DEF" && symbol == name) {
            try {
                return static_cast<unsigned>(std::stoul(value, nullptr, 0));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "Usage: kuvo-pack PROGRAM.ihx PROGRAM.noi PROGRAM.bin SDCARD.img\n");
        return 2;
    }
    Memory memory;
    std::string error;
    if (!ReadHex(argv[1], &memory, &error)) return Fail(error);
    if (memory.high == 0) return Fail(std::string(argv[1]) + " holds no program");
    if (memory.low < kLoadAddress)
        return Fail("the program puts code or data at " + Hex4(memory.low) +
                    ", below 0x8000 where the boot loader loads programs");
    const std::size_t size = memory.high - kLoadAddress;
    if (memory.high > kLoadEnd)
        return Fail("the program is " + std::to_string(size) + " bytes, " +
                    std::to_string(size - kMaxProgram) + " bytes more than the " +
                    std::to_string(kMaxProgram) + " (0x8000-0xEFFF) that the boot loader loads");

    // The data areas follow one another from s__DATA; their lengths are added
    // up rather than taking s__HEAP, which wraps past 0xFFFF.
    auto dataEnd = NoiSymbol(argv[2], "s__DATA");
    for (const char* area : {"l__DATA", "l__INITIALIZED", "l__BSEG", "l__BSS", "l__HEAP"}) {
        const auto length = NoiSymbol(argv[2], area);
        if (!dataEnd || !length) break;
        *dataEnd += *length;
    }
    if (!dataEnd)
        return Fail(std::string(argv[2]) + " does not give the program's data areas (s__DATA, l__DATA...)");
    if (*dataEnd > 0x10000)
        return Fail("the program's code and data run " + std::to_string(*dataEnd - 0x10000) +
                    " bytes past the end of memory (0xFFFF), and the stack takes 0xFB00-0xFEFF");
    if (*dataEnd > kDataEnd)
        return Fail("the program's code and data end at " + Hex4(*dataEnd) + ", " +
                    std::to_string(*dataEnd - kDataEnd) + " bytes into the stack, which takes 0xFB00-0xFEFF");

    std::vector<uint8_t> program(memory.bytes.begin() + kLoadAddress, memory.bytes.begin() + memory.high);
    if (!HasHeader(program))
        return Fail("the program does not start with the KUVO header at 0x8000: link crt0.rel first");
    Seal(program);
    const std::vector<uint8_t> card =
        CardImage(program, kCardBytes, kProgramBlock,
                  "KUVO program card: the program is at block " + std::to_string(kProgramBlock) + "\n");
    if (!WriteFile(argv[3], program)) return Fail(std::string("cannot write ") + argv[3]);
    if (!WriteFile(argv[4], card)) return Fail(std::string("cannot write ") + argv[4]);
    std::printf("kuvo-pack: %zu bytes at 0x8000 (%zu blocks), data up to %s of 0xFB00\n", size,
                program.size() / kBlock, Hex4(*dataEnd).c_str());
    return 0;
}
