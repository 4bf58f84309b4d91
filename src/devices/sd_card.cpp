#include "devices/sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <new>
#include <system_error>

namespace {

// Card identification: manufacturer 0x02, "HQVELD3", revision 0x07, serial
// 01234567, then AC 00 and the CRC field with its end bit.
constexpr std::array<uint8_t, 16> kCID = {0x02, 0x48, 0x51, 0x56, 0x45, 0x4C, 0x44, 0x33,
                                          0x07, 0x01, 0x23, 0x45, 0x67, 0xAC, 0x00, 0x01};

constexpr uint8_t kStartToken = 0xFE;
constexpr uint8_t kR1Ready = 0x00;
constexpr uint8_t kR1Idle = 0x01;
constexpr uint8_t kR1AddressAndParameterError = 0x60;
constexpr uint8_t kDataAccepted = 0x04;
constexpr uint8_t kDataWriteError = 0x0D;

std::string SystemReason(int error) { return std::generic_category().message(error); }

}  // namespace

TKUVOSDCard::TKUVOSDCard(const DiagLink& diag) : diag_(diag) { Reset(); }

void TKUVOSDCard::Reset() {
    // The image is kept: the board reloads it before the reset when it wants to.
    extraBit6_ = false;
    extraBit7_ = false;
    controlBit2_ = false;
    controlBit3_ = false;
    state_ = 0;
    appCommand_ = false;
    readActivity_.store(false, std::memory_order_relaxed);
    writeActivity_.store(false, std::memory_order_relaxed);
    uncommitted_.store(false, std::memory_order_relaxed);
    ClearQueue();
}

void TKUVOSDCard::ClearQueue() {
    queue_.fill(0);
    readIndex_ = 0;
    writeIndex_ = 0;
}

void TKUVOSDCard::SPIWrite(uint8_t value) {
    switch (state_) {
        case 0:
            // Only 01xxxxxx starts a frame: idle 0xFF bytes, the CRC bytes of a
            // written block and other strays are ignored.
            if ((value & 0xC0) == 0x40) {
                command_ = value & 0x3F;
                argument_ = 0;
                state_ = 1;
            }
            return;
        case 1:
        case 2:
        case 3:
        case 4:
            argument_ = argument_ << 8 | value;
            ++state_;
            return;
        case 5:  // the CRC byte, not checked
            state_ = 0;
            Execute();
            return;
        case 6:
            if (value == kStartToken) {
                diag_.Post(DiagCategory::SDMMC, "Write Start Token Received");
                dataCount_ = 0;
                state_ = 7;
                StartBlock();
            } else if (value != 0xFF) {
                diag_.Post(DiagCategory::SDMMC, "Non-$FF Token Received");
                state_ = 0;
            }
            return;
        default: TakeDataByte(value); return;
    }
}

void TKUVOSDCard::Execute() {
    if (appCommand_) {
        ExecuteAppCommand();
        return;
    }
    switch (command_) {
        case 0:
            diag_.Post(DiagCategory::SDMMC, "CMD0_GO_IDLE_STATE");
            ClearQueue();
            Queue(0xFF);
            Queue(kR1Idle);
            return;
        case 9:
            diag_.Post(DiagCategory::SDMMC, "CMD9_SEND_CSD");
            QueueRegister(CSD());
            return;
        case 10:
            diag_.Post(DiagCategory::SDMMC, "CMD10_SEND_CID");
            QueueRegister(kCID);
            return;
        case 17: {
            ClearQueue();
            if (!hasImage_) {
                Queue(kR1AddressAndParameterError);
                return;
            }
            Queue(kR1Ready);
            Queue(kStartToken);
            // The address is a byte address, used as is. Past the end of the
            // image the last byte read stands in for the missing ones.
            uint8_t last = 0x00;
            const uint64_t size = image_.size();
            for (uint64_t offset = argument_; offset < uint64_t{argument_} + kBlockSize; ++offset) {
                if (offset < size) last = image_[offset];
                Queue(last);
            }
            Queue(0xFF);  // in the place of the CRC
            Queue(0xFF);
            return;
        }
        case 24:
            diag_.Post(DiagCategory::SDMMC, "CMD24_WRITE_BLOCK (0x%8.8x)", static_cast<unsigned>(argument_));
            if (hasImage_) {
                Queue(0xFF);
                Queue(kR1Ready);
                position_ = argument_;
            }
            state_ = 6;
            return;
        case 55:
            diag_.Post(DiagCategory::SDMMC, "CMD55_APP_CMD");
            Queue(0xFF);
            Queue(kR1Ready);
            appCommand_ = true;
            return;
        default:
            diag_.Post(DiagCategory::SDMMC, "Unsupported Cmd: 0x%2.2x", static_cast<unsigned>(command_));
            return;
    }
}

void TKUVOSDCard::ExecuteAppCommand() {
    appCommand_ = false;
    if (command_ == 41) {
        diag_.Post(DiagCategory::SDMMC, "Processing ACMD41_SEND_OP_COND");
        Queue(0xFF);
        Queue(kR1Ready);  // ready at once
    } else {
        diag_.Post(DiagCategory::SDMMC, "Unsupported AppCmd: 0x%2.2x", static_cast<unsigned>(command_));
    }
}

void TKUVOSDCard::QueueRegister(const std::array<uint8_t, 16>& reg) {
    ClearQueue();
    Queue(0xFF);
    Queue(kR1Ready);
    Queue(kStartToken);
    for (const uint8_t b : reg) Queue(b);
    Queue(0xFF);
    Queue(0xFF);
}

// A version 1.0 CSD for 512-byte blocks with C_SIZE_MULT 7, so that C_SIZE
// counts 256 KiB units of the image.
std::array<uint8_t, 16> TKUVOSDCard::CSD() const {
    const auto cSize = static_cast<uint32_t>((hasImage_ ? image_.size() / 262144 : 0) & 0xFFF);
    std::array<uint8_t, 16> csd = {0x00, 0x0E, 0x00, 0x32, 0x5D, 0x59, 0x00, 0x00,
                                   0x00, 0x03, 0x80, 0x00, 0x02, 0x40, 0x00, 0x01};
    csd[6] = static_cast<uint8_t>((cSize >> 10) & 0x03);
    csd[7] = static_cast<uint8_t>((cSize >> 2) & 0xFF);
    csd[8] = static_cast<uint8_t>((cSize & 0x03) << 6);
    return csd;
}

// Decides, when a block's data begins, whether it can be written. A block
// that starts beyond the end of the image is preceded by zero bytes, but no
// block may grow the image past the largest standard-capacity card, and the
// room for it is set aside now, so that writing the data cannot fail halfway.
void TKUVOSDCard::StartBlock() {
    blockDropped_ = false;
    PrepareWrite(kBlockSize);
}

void TKUVOSDCard::PrepareWrite(uint32_t count) {
    if (!hasImage_) return;
    const uint64_t end = position_ + count;
    if (end > kMaxImageSize) {
        blockDropped_ = true;
        diag_.Post(DiagCategory::SDMMC, "Write Block at 0x%8.8x Dropped: the image would grow past 2 GiB",
                   static_cast<unsigned>(position_));
        return;
    }
    try {
        if (end > image_.capacity()) {
            try {
                // Room to spare, so that a run of appended blocks is not copied anew each time.
                image_.reserve(static_cast<std::size_t>(std::max<uint64_t>(
                    end, std::min<uint64_t>(2 * uint64_t{image_.capacity()}, kMaxImageSize))));
            } catch (const std::bad_alloc&) {
                image_.reserve(static_cast<std::size_t>(end));
            }
        }
        MarkWritten(position_, end);
    } catch (const std::bad_alloc&) {
        blockDropped_ = true;
        diag_.Post(DiagCategory::SDMMC, "Write Block at 0x%8.8x Dropped: out of host memory",
                   static_cast<unsigned>(position_));
    }
}

void TKUVOSDCard::MarkWritten(uint64_t first, uint64_t end) {
    if (first >= end) return;
    for (uint64_t block = first / kBlockSize; block <= (end - 1) / kBlockSize; ++block) {
        const auto [at, added] = blocks_.try_emplace(static_cast<uint32_t>(block));
        if (added) {
            // Never written since the load: the image still holds it as loaded.
            const uint64_t start = block * kBlockSize;
            if (start < loadedSize_) {
                const uint64_t stop = std::min<uint64_t>(start + kBlockSize, loadedSize_);
                at->second.original.assign(image_.begin() + static_cast<std::ptrdiff_t>(start),
                                           image_.begin() + static_cast<std::ptrdiff_t>(stop));
            }
        }
        at->second.written = true;
    }
}

void TKUVOSDCard::TakeDataByte(uint8_t value) {
    // Without an image the data is swallowed, and the card stays here until
    // it is reset.
    if (!hasImage_) return;
    if (!blockDropped_) {
        writeActivity_.store(true, std::memory_order_relaxed);
        if (position_ < image_.size()) {
            image_[position_] = value;
        } else {
            // Within the room set aside when the block began: no reallocation.
            if (position_ > image_.size()) image_.resize(position_, 0x00);
            image_.push_back(value);
        }
        ++position_;
        uncommitted_.store(true, std::memory_order_relaxed);
    }
    if (++dataCount_ < kBlockSize) return;
    // The data response ends the block; a dropped block says so instead of
    // claiming it was written.
    Queue(blockDropped_ ? kDataWriteError : kDataAccepted);
    Queue(0xFF);
    blockDropped_ = false;
    state_ = 0;
}

void TKUVOSDCard::SetControlBits(uint8_t value) {
    controlBit2_ = (value & 0x04) != 0;
    controlBit3_ = (value & 0x08) != 0;
}

uint8_t TKUVOSDCard::GetControlBits() const {
    return static_cast<uint8_t>((controlBit2_ ? 1 : 0) | (controlBit3_ ? 2 : 0));
}

void TKUVOSDCard::SetExtraBits(uint8_t value) {
    extraBit6_ = (value & 0x40) != 0;
    extraBit7_ = (value & 0x80) != 0;
}

bool TKUVOSDCard::LoadImage(const std::filesystem::path& file, std::string* error) {
    hasImage_ = false;
    image_.clear();
    image_.shrink_to_fit();
    loadedSize_ = 0;
    blocks_.clear();
    loadedHash_.reset();
    uncommitted_.store(false, std::memory_order_relaxed);

    auto fail = [&](std::string text) {
        image_.clear();
        image_.shrink_to_fit();
        if (error != nullptr) *error = std::move(text);
        return false;
    };
    const std::string name = file.string();
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return fail("SD card image \"" + name + "\" not found");
    if (!std::filesystem::is_regular_file(status))
        return fail("SD card image \"" + name + "\" is not a file");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return fail("SD card image \"" + name + "\" cannot be read: " + ec.message());
    // Standard-capacity cards stop at 2 GiB: a larger image is no such card.
    if (size > kMaxImageSize)
        return fail("SD card image \"" + name + "\" is larger than the largest card the board takes (" +
                    std::to_string(kMaxImageSize >> 20) + " MiB)");

    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("SD card image \"" + name + "\" cannot be opened");
    try {
        image_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return fail("SD card image \"" + name + "\" is too large to hold in memory");
    }
    if (!image_.empty() &&
        !in.read(reinterpret_cast<char*>(image_.data()), static_cast<std::streamsize>(image_.size())))
        return fail("SD card image \"" + name + "\" cannot be read");
    hasImage_ = true;
    loadedSize_ = image_.size();
    return true;
}

bool TKUVOSDCard::CommitImage(const std::filesystem::path& file, std::string* error) {
    if (!hasImage_) {
        uncommitted_.store(false, std::memory_order_relaxed);
        return true;
    }
    auto fail = [&](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return false;
    };
    std::error_code ec;
    // Through a symbolic link the image's real file is replaced, not the link.
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file, ec)) {
        target = std::filesystem::weakly_canonical(file, ec);
        if (ec) return fail("cannot resolve \"" + file.string() + "\": " + ec.message());
    }
    if (std::filesystem::is_directory(target, ec)) return fail("\"" + target.string() + "\" is a folder");

    // The new contents go to a temporary file in the same folder, so that the
    // rename that puts it in place is a single step of the file system.
    std::filesystem::path temp = target;
    temp += ".kuvo-tmp";
    const std::string tempName = temp.string();
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("cannot create \"" + tempName + "\": " + SystemReason(errno));
    auto abandon = [&](const std::string& what, int reason) {
        ::close(fd);
        ::unlink(tempName.c_str());
        return fail(what + " \"" + tempName + "\": " + SystemReason(reason));
    };
    // The replacement keeps the permissions of the file it replaces.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

    const uint8_t* data = image_.data();
    std::size_t left = image_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::min<std::size_t>(left, std::size_t{1} << 30));
        if (written < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write", errno);
        }
        if (written == 0) return abandon("cannot write", EIO);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) return abandon("cannot flush to the disk", errno);
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(tempName.c_str());
        return fail("cannot write \"" + tempName + "\": " + SystemReason(reason));
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        const int reason = errno;
        ::unlink(tempName.c_str());
        return fail("cannot replace \"" + target.string() + "\": " + SystemReason(reason));
    }
    // Make the rename itself durable; the new file is in place either way.
    const int folder = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    uncommitted_.store(false, std::memory_order_relaxed);
    // The file now holds the image as it is: that is what was loaded from it.
    loadedSize_ = image_.size();
    blocks_.clear();
    loadedHash_.reset();
    return true;
}

uint32_t TKUVOSDCard::LoadedHash() const {
    if (loadedHash_) return *loadedHash_;
    // The image as it is, with the blocks written since the load read from
    // their contents as loaded; the image never shrinks below its loaded size.
    uLong crc = crc32(0L, Z_NULL, 0);
    auto feed = [&crc](const uint8_t* data, uint64_t size) {
        while (size > 0) {
            const auto part = static_cast<uInt>(std::min<uint64_t>(size, uint64_t{1} << 30));
            crc = crc32(crc, data, part);
            data += part;
            size -= part;
        }
    };
    uint64_t at = 0;
    for (const auto& [index, block] : blocks_) {
        const uint64_t start = uint64_t{index} * kBlockSize;
        if (start >= loadedSize_) break;
        feed(image_.data() + at, start - at);
        feed(block.original.data(), block.original.size());
        at = start + block.original.size();
    }
    feed(image_.data() + at, loadedSize_ - at);
    loadedHash_ = static_cast<uint32_t>(crc);
    return *loadedHash_;
}

void TKUVOSDCard::SaveState(StateWriter& w) const {
    w.Bool(extraBit6_);
    w.Bool(extraBit7_);
    w.Bool(controlBit2_);
    w.Bool(controlBit3_);
    w.I32(state_);
    w.U8(command_);
    w.U32(argument_);
    w.U64(position_);
    w.Bool(blockDropped_);
    w.Bool(appCommand_);
    w.U16(dataCount_);
    w.U16(readIndex_);
    w.U16(writeIndex_);
    w.Array(queue_);
    w.Bool(hasImage_);
    if (!hasImage_) return;
    // The card's identity: the image as loaded from its file.
    w.U64(loadedSize_);
    w.U32(LoadedHash());
    // What the machine has made of it since.
    w.U64(image_.size());
    uint32_t written = 0;
    for (const auto& entry : blocks_) written += entry.second.written ? 1 : 0;
    w.U32(written);
    for (const auto& [index, block] : blocks_) {
        if (!block.written) continue;
        const uint64_t start = uint64_t{index} * kBlockSize;
        const uint64_t size = std::min<uint64_t>(kBlockSize, image_.size() - start);
        w.U32(index);
        w.Blob(std::span<const uint8_t>(image_.data() + start, static_cast<std::size_t>(size)));
    }
}

void TKUVOSDCard::LoadState(StateReader& r, bool acceptChangedImage) {
    // Everything is read and checked before anything changes, so that a
    // refused state or a changed card leaves the card as it was.
    const bool extraBit6 = r.Bool();
    const bool extraBit7 = r.Bool();
    const bool controlBit2 = r.Bool();
    const bool controlBit3 = r.Bool();
    const int state = r.Ranged<int32_t>(0, 7, "the card's command state");
    const uint8_t command = r.U8();
    const uint32_t argument = r.U32();
    // A byte address of a command and at most one block on.
    const uint64_t position = r.Ranged<uint64_t>(0, uint64_t{UINT32_MAX} + kBlockSize, "the write position");
    const bool blockDropped = r.Bool();
    const bool appCommand = r.Bool();
    const uint16_t dataCount =
        r.Ranged<uint16_t>(0, state == 7 ? kBlockSize - 1 : kBlockSize, "the block's byte count");
    const uint16_t readIndex = r.Ranged<uint16_t>(0, kQueueSize - 1, "the answer queue's read index");
    const uint16_t writeIndex = r.Ranged<uint16_t>(0, kQueueSize - 1, "the answer queue's write index");
    std::array<uint8_t, kQueueSize> queue{};
    r.Array(queue);

    const bool hadImage = r.Bool();
    uint64_t loadedSize = 0, imageSize = 0;
    uint32_t hash = 0;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> written;
    if (hadImage) {
        loadedSize = r.Ranged<uint64_t>(0, kMaxImageSize, "the card's image size");
        hash = r.U32();
        imageSize = r.Ranged<uint64_t>(loadedSize, kMaxImageSize, "the card's written image size");
        const uint32_t count = r.U32();
        // Each written block takes at least nine bytes of the state.
        if (count > r.Remaining() / 9) r.Fail("more written blocks than the section holds");
        written.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = r.U32();
            const uint64_t start = uint64_t{index} * kBlockSize;
            if (start >= imageSize || (!written.empty() && index <= written.back().first))
                r.Fail("a written block out of order or beyond the image");
            std::vector<uint8_t> data = r.Blob(kBlockSize);
            if (data.size() != std::min<uint64_t>(kBlockSize, imageSize - start))
                r.Fail("a written block of the wrong size");
            written.emplace_back(index, std::move(data));
        }
    }

    // The same card as the state's: present in both or neither, and as
    // loaded of the same size and hash.
    if (hadImage != hasImage_ && !acceptChangedImage)
        throw StateCardChanged(
            hadImage ? "This state was saved with an SD card image in the slot, and there is none now."
                     : "This state was saved without an SD card image, and there is one now.");
    if (hadImage && hasImage_ && !acceptChangedImage && (loadedSize != loadedSize_ || hash != LoadedHash()))
        throw StateCardChanged("The SD card image has changed since this state was saved.");

    if (hasImage_) {
        // Back to the image as loaded ...
        for (auto& [index, block] : blocks_) {
            if (!block.written) continue;
            std::copy(block.original.begin(), block.original.end(),
                      image_.begin() + static_cast<std::ptrdiff_t>(uint64_t{index} * kBlockSize));
            block.written = false;
        }
        // ... then the state's writes on top, the image grown as they grew it.
        uint64_t size = loadedSize_;
        if (imageSize > loadedSize) size = std::max(size, imageSize);
        for (const auto& [index, data] : written)
            size = std::max(size, uint64_t{index} * kBlockSize + data.size());
        try {
            image_.resize(static_cast<std::size_t>(size), 0x00);
            for (const auto& [index, data] : written) {
                const uint64_t start = uint64_t{index} * kBlockSize;
                MarkWritten(start, start + data.size());
                std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(start));
            }
        } catch (const std::bad_alloc&) {
            r.Fail("the card's image does not fit in the host's memory");
        }
    }

    extraBit6_ = extraBit6;
    extraBit7_ = extraBit7;
    controlBit2_ = controlBit2;
    controlBit3_ = controlBit3;
    state_ = state;
    command_ = command;
    argument_ = argument;
    position_ = position;
    blockDropped_ = blockDropped;
    appCommand_ = appCommand;
    dataCount_ = dataCount;
    readIndex_ = readIndex;
    writeIndex_ = writeIndex;
    queue_ = queue;
    // A block half received goes on where it stopped, into this card's image.
    if (state_ == 7 && !blockDropped_) PrepareWrite(kBlockSize - dataCount_);

    bool anyWritten = false;
    for (const auto& entry : blocks_) anyWritten = anyWritten || entry.second.written;
    uncommitted_.store(anyWritten, std::memory_order_relaxed);
}
