// WavWriter: records a 48 kHz 16-bit stereo stream into a WAV file as it
// comes, and completes the header's sizes when closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    static constexpr uint32_t kFrameRate = 48000;
    static constexpr uint32_t kBytesPerFrame = 4;
    // The RIFF sizes are 32-bit: a recording stops short of 4 GiB (6 hours).
    static constexpr uint64_t kMaxFrames = (0xFFFFFFFFull - 44) / kBytesPerFrame;

    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or replaces) the file and writes a header for an empty stream.
    bool Open(const std::string& path, std::string* error);
    // Appends count frames, left and right interleaved. Frames past the
    // size limit are dropped and Truncated() tells so.
    void Append(const int16_t* frames, uint32_t count);
    // Writes the final sizes and closes the file; false when anything could
    // not be written.
    bool Close(std::string* error);

    uint64_t Frames() const { return frames_; }
    bool Truncated() const { return truncated_; }

private:
    void Fail();  // notes the first write error

    std::FILE* file_ = nullptr;
    std::string path_;
    uint64_t frames_ = 0;
    bool truncated_ = false;
    bool failed_ = false;
    int errno_ = 0;
};
