// The program image that the boot ROM loads: the header's fields and the SD
// card image around a program. Shared by the kit's kuvo-pack and the demo's
// kuvo_mkimage.
//
// A program is linked for 0x8000 and starts with a 16-byte header:
//   0-3   "KUVO"
//   4-5   length in 512-byte blocks
//   6-7   entry address
//   8-9   16-bit sum of every byte after the header up to the last block's end
//   10-15 reserved
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kuvo_image {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kHeader = 16;
constexpr uint16_t kLoadAddress = 0x8000;
constexpr std::size_t kMaxProgram = 0x7000;  // 0x8000-0xEFFF: the boot ROM's stack lives above
constexpr std::size_t kProgramBlock = 32;    // where the boot ROM reads the program from the card

bool HasHeader(const std::vector<uint8_t>& program);

// Pads the program with zeros to whole blocks and fills in its block count
// and sum; returns the sum.
uint16_t Seal(std::vector<uint8_t>& program);

// A card image of cardBytes with label (a short text) in block 0 and the
// sealed program at block (block 0 leaves no room for the label); empty when the program does not fit.
std::vector<uint8_t> CardImage(const std::vector<uint8_t>& sealed, std::size_t cardBytes, std::size_t block,
                               const std::string& label);

// Writes bytes to path, replacing it; false (with errno set) when it fails.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kuvo_image
