// TKUVOSDCard: the SD/MMC card in the board's slot, a standard-capacity card
// in SPI mode.
//
// The processor talks to it byte by byte through the SPI data port (SPIWrite,
// SPIRead) and sets its select bits through the two control ports. The whole
// card image lives in memory: the board loads it from the file named in
// config.txt at every cold reset (LoadImage) and writes it back, when the user
// agrees, at reset or exit (CommitImage). The status bar polls the two
// activity flags from the user-interface thread for its "RD" and "WR" lamps.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/diagnostics.h"

class TKUVOSDCard {
public:
    explicit TKUVOSDCard(const DiagLink& diag);
    TKUVOSDCard(const TKUVOSDCard&) = delete;
    TKUVOSDCard& operator=(const TKUVOSDCard&) = delete;

    void Reset();
    // The card answers every command at once; it has no timing of its own.
    bool Clock(int32_t /*tstates*/) { return false; }
    int32_t CyclesToNextEvent() const { return INT32_MAX; }

    void SPIWrite(uint8_t value);
    uint8_t SPIRead();
    void SetControlBits(uint8_t value);
    // Bit 0 = control bit 2, bit 1 = control bit 3.
    uint8_t GetControlBits() const;
    void SetExtraBits(uint8_t value);
    bool IsBusy() const { return false; }

    // Replaces the image with the file's whole contents. On failure the card
    // is left without an image (it answers as an empty slot), returns false
    // and says why in *error. Either way no writes are left uncommitted.
    bool LoadImage(const std::filesystem::path& file, std::string* error);
    // Writes the whole image to the file: into a temporary file beside it
    // first, then renamed over it, so a failed write leaves the old file
    // whole. On failure the writes stay uncommitted, so that the user is
    // asked again rather than losing them silently. Without an image there
    // is nothing to write and the file is not touched.
    bool CommitImage(const std::filesystem::path& file, std::string* error);
    bool HasUncommittedWrites() const { return uncommitted_; }

    // Read-and-clear of the lamp flags (user-interface thread).
    bool TakeReadActivity() { return readActivity_.exchange(false, std::memory_order_relaxed); }
    bool TakeWriteActivity() { return writeActivity_.exchange(false, std::memory_order_relaxed); }

    bool HasImage() const { return hasImage_; }
    const std::vector<uint8_t>& Image() const { return image_; }

private:
    [[maybe_unused]] const DiagLink& diag_;  // the command and token messages

    bool extraBit6_ = false;
    bool controlBit3_ = false;
    bool controlBit2_ = false;
    bool extraBit7_ = false;
    int32_t state_ = 0;
    bool appCommand_ = false;

    bool hasImage_ = false;
    std::vector<uint8_t> image_;

    std::atomic<bool> readActivity_{false};
    std::atomic<bool> writeActivity_{false};
    bool uncommitted_ = false;
};
