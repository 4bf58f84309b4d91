#include "program_image.h"

#include <algorithm>
#include <fstream>

namespace kuvo_image {

bool HasHeader(const std::vector<uint8_t>& program) {
    return program.size() >= kHeader && program[0] == 'K' && program[1] == 'U' && program[2] == 'V' &&
           program[3] == 'O';
}

uint16_t Seal(std::vector<uint8_t>& program) {
    const std::size_t blocks = (program.size() + kBlock - 1) / kBlock;
    program.resize(blocks * kBlock, 0);
    program[4] = static_cast<uint8_t>(blocks);
    program[5] = static_cast<uint8_t>(blocks >> 8);
    uint16_t sum = 0;
    for (std::size_t i = kHeader; i < program.size(); ++i) sum = static_cast<uint16_t>(sum + program[i]);
    program[8] = static_cast<uint8_t>(sum);
    program[9] = static_cast<uint8_t>(sum >> 8);
    return sum;
}

std::vector<uint8_t> CardImage(const std::vector<uint8_t>& sealed, std::size_t cardBytes, std::size_t block,
                               const std::string& label) {
    if ((block + sealed.size() / kBlock) * kBlock > cardBytes || label.size() > kBlock) return {};
    std::vector<uint8_t> card(cardBytes, 0);
    if (block > 0) std::copy(label.begin(), label.end(), card.begin());
    std::copy(sealed.begin(), sealed.end(), card.begin() + static_cast<std::ptrdiff_t>(block * kBlock));
    return card;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace kuvo_image
