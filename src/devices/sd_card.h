// TKUVOSDCard: the SD/MMC card in the board's slot, a standard-capacity card
// in SPI mode.
//
// The processor talks to it byte by byte through the SPI data port (SPIWrite,
// SPIRead) and sets its select bits through the two control ports. The card
// decodes 6-byte command frames and answers reset (CMD0), CSD (CMD9), CID
// (CMD10), single-block read (CMD17) and write (CMD24), CMD55 and ACMD41;
// every answer is complete as soon as the frame's last byte arrives, so the
// card has no timing of its own. Answers wait in a 1024-byte ring that the
// processor reads back one byte per data port read.
//
// The whole card image lives in memory: the board loads it from the file
// named in config.txt at every cold reset (LoadImage) and writes it back,
// when the user agrees, at reset or exit (CommitImage). The status bar polls
// the two activity flags from the user-interface thread for its "RD" and
// "WR" lamps, and the exit prompt asks about uncommitted writes while the
// processor may still be running: those three flags are atomics.
//
// A saved state does not copy the image: it names the image as loaded by its
// size and crc32, and carries the 512-byte blocks written since. The card
// keeps each written block's contents as loaded, so that loading a state
// can put back blocks written after it was saved without reading the file.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/diagnostics.h"
#include "state/state_io.h"

class TKUVOSDCard {
public:
    // The largest standard-capacity card: writes never grow the image past it.
    // (Fuzzing builds lower it, so that a grown image fits their memory limit.)
#ifdef KUVO_SD_MAX_IMAGE_SIZE
    static constexpr uint64_t kMaxImageSize = KUVO_SD_MAX_IMAGE_SIZE;
#else
    static constexpr uint64_t kMaxImageSize = uint64_t{1} << 31;
#endif
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint16_t kQueueSize = 1024;

    explicit TKUVOSDCard(const DiagLink& diag);
    TKUVOSDCard(const TKUVOSDCard&) = delete;
    TKUVOSDCard& operator=(const TKUVOSDCard&) = delete;

    void Reset();

    // Saved states: the command state, the answer ring, the identity of the
    // image as loaded from its file (size and hash) and the blocks written
    // since, with their contents. LoadState throws StateCardChanged when the
    // card now in the slot is not the state's (another size or content, or a
    // card where there was none or the other way round), unless
    // acceptChangedImage; otherwise it puts the image back to its loaded
    // contents plus the state's written blocks, which count as uncommitted.
    static constexpr StateTag kStateTag{"SDCD"};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r, bool acceptChangedImage);

    // The card answers every command at once; it has no timing of its own.
    bool Clock(int32_t /*tstates*/) { return false; }
    int32_t CyclesToNextEvent() const { return INT32_MAX; }

    // One byte from the processor to the card.
    void SPIWrite(uint8_t value);
    // The next byte of the card's answers; 0x00 when nothing is waiting.
    uint8_t SPIRead() {
        if (readIndex_ == writeIndex_) return 0x00;
        const uint8_t value = queue_[readIndex_];
        readIndex_ = static_cast<uint16_t>((readIndex_ + 1) & (kQueueSize - 1));
        readActivity_.store(true, std::memory_order_relaxed);
        return value;
    }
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
    // first, flushed to the disk, then renamed over it, so a failed write
    // leaves the old file whole. On failure the writes stay uncommitted, so
    // that the user is asked again rather than losing them silently, and
    // *error names the file and gives the system's reason. Without an image
    // there is nothing to write and the file is not touched.
    bool CommitImage(const std::filesystem::path& file, std::string* error);
    bool HasUncommittedWrites() const { return uncommitted_.load(std::memory_order_relaxed); }

    // Read-and-clear of the lamp flags (user-interface thread).
    bool TakeReadActivity() { return readActivity_.exchange(false, std::memory_order_relaxed); }
    bool TakeWriteActivity() { return writeActivity_.exchange(false, std::memory_order_relaxed); }

    bool HasImage() const { return hasImage_; }
    const std::vector<uint8_t>& Image() const { return image_; }
    // The receiver's state: 0 waits for a frame, 1-5 take its bytes, 6 waits
    // for a write's start token, 7 takes the block's data bytes.
    int State() const { return state_; }

private:
    void Execute();
    void ExecuteAppCommand();
    void StartBlock();
    // Makes ready the count bytes from position_ on: room in the image and
    // the blocks marked as written; or drops the block when that cannot be.
    void PrepareWrite(uint32_t count);
    // Marks the blocks of the bytes [first, end) as written, keeping the
    // contents as loaded of any block written for the first time.
    void MarkWritten(uint64_t first, uint64_t end);
    // The hash (crc32) of the image as it was loaded from its file.
    uint32_t LoadedHash() const;
    void TakeDataByte(uint8_t value);
    void ClearQueue();
    void Queue(uint8_t value) {
        const auto next = static_cast<uint16_t>((writeIndex_ + 1) & (kQueueSize - 1));
        if (next == readIndex_) return;  // full: the unread answers are kept, the newest byte dropped
        queue_[writeIndex_] = value;
        writeIndex_ = next;
    }
    void QueueRegister(const std::array<uint8_t, 16>& reg);
    std::array<uint8_t, 16> CSD() const;

    const DiagLink& diag_;

    bool extraBit6_ = false;
    bool controlBit3_ = false;
    bool controlBit2_ = false;
    bool extraBit7_ = false;
    int state_ = 0;
    uint8_t command_ = 0;
    uint32_t argument_ = 0;

    bool hasImage_ = false;
    std::vector<uint8_t> image_;
    uint64_t position_ = 0;      // where the next written byte goes
    bool blockDropped_ = false;  // the block being received is not written

    // What has changed since the image was loaded (or last written back to
    // its file), by 512-byte block of the image. An entry stays once made:
    // its contents as loaded are still good after a loaded state has put the
    // block back, so that a later load need not read the file again.
    struct LoadedBlock {
        std::vector<uint8_t> original;  // shorter, or empty, where the loaded image ended
        bool written = false;           // written since the image was loaded
    };
    uint64_t loadedSize_ = 0;
    std::map<uint32_t, LoadedBlock> blocks_;
    mutable std::optional<uint32_t> loadedHash_;  // worked out at most once per loaded image

    std::array<uint8_t, kQueueSize> queue_{};
    uint16_t writeIndex_ = 0;
    uint16_t readIndex_ = 0;

    bool appCommand_ = false;
    uint16_t dataCount_ = 0;

    std::atomic<bool> readActivity_{false};
    std::atomic<bool> writeActivity_{false};
    std::atomic<bool> uncommitted_{false};
};
