#include "headless/wav_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
    Put16(at, static_cast<uint16_t>(v));
    Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

// The canonical 44-byte header of a PCM WAV file.
std::array<uint8_t, 44> Header(uint32_t dataBytes) {
    std::array<uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    Put32(&h[4], 36 + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    Put32(&h[16], 16);  // format chunk size
    Put16(&h[20], 1);   // PCM
    Put16(&h[22], 2);   // stereo
    Put32(&h[24], WavWriter::kFrameRate);
    Put32(&h[28], WavWriter::kFrameRate * WavWriter::kBytesPerFrame);
    Put16(&h[32], WavWriter::kBytesPerFrame);
    Put16(&h[34], 16);  // bits per sample
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], dataBytes);
    return h;
}

}  // namespace

void WavWriter::Fail() {
    if (!failed_) errno_ = errno;
    failed_ = true;
}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

bool WavWriter::Open(const std::string& path, std::string* error) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const auto header = Header(0);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) Fail();
    return true;
}

void WavWriter::Append(const int16_t* frames, uint32_t count) {
    if (!file_ || failed_) return;
    if (frames_ + count > kMaxFrames) {
        count = static_cast<uint32_t>(kMaxFrames - frames_);
        truncated_ = true;
    }
    uint8_t bytes[4 * 512];
    while (count > 0) {
        const uint32_t n = std::min<uint32_t>(count, 512);
        for (uint32_t i = 0; i < 2 * n; ++i) Put16(&bytes[2 * i], static_cast<uint16_t>(frames[i]));
        if (std::fwrite(bytes, kBytesPerFrame, n, file_) != n) {
            Fail();
            return;
        }
        frames_ += n;
        frames += 2 * n;
        count -= n;
    }
}

bool WavWriter::Close(std::string* error) {
    if (!file_) return true;
    const auto header = Header(static_cast<uint32_t>(frames_ * kBytesPerFrame));
    if (!failed_ &&
        (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file_) != header.size()))
        Fail();
    if (std::fclose(file_) != 0 && !failed_) Fail();
    file_ = nullptr;
    if (failed_) {
        *error = path_ + ": " + std::strerror(errno_ ? errno_ : EIO);
        return false;
    }
    return true;
}
