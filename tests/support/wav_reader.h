// Reads the headless runner's --wav recordings: 48 kHz 16-bit stereo PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The recording's frames as left and right pairs in *samples. Returns false,
// with the reason in *error, when the file is not such a recording.
inline bool ReadWav(const std::filesystem::path& path, std::vector<int16_t>* samples, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto u16 = [&b](std::size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
        *error = "not a WAV file";
        return false;
    }
    bool format = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        const uint32_t size = u32(at + 4);
        if (at + 8 + size > b.size()) break;
        if (id == "fmt " && size >= 16) {
            if (u16(at + 8) != 1 || u16(at + 10) != 2 || u32(at + 12) != 48000 || u16(at + 22) != 16) {
                *error = "not 48 kHz 16-bit stereo PCM";
                return false;
            }
            format = true;
        } else if (id == "data" && format) {
            samples->resize(size / 2);
            for (std::size_t i = 0; i < samples->size(); ++i)
                (*samples)[i] = static_cast<int16_t>(u16(at + 8 + 2 * i));
            return true;
        }
        at += 8 + size + (size & 1);
    }
    *error = "no format or data chunk";
    return false;
}
