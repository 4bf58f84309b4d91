#include "devices/sd_card.h"

#include <fstream>
#include <new>
#include <system_error>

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
    uncommitted_ = false;
}

void TKUVOSDCard::SPIWrite(uint8_t /*value*/) {}

// Nothing queued: an empty queue reads 0x00.
uint8_t TKUVOSDCard::SPIRead() { return 0x00; }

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
    uncommitted_ = false;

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
    if (size > image_.max_size())
        return fail("SD card image \"" + name + "\" is too large to hold in memory");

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
    return true;
}

bool TKUVOSDCard::CommitImage(const std::filesystem::path& file, std::string* error) {
    if (!hasImage_) {
        uncommitted_ = false;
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
        target = std::filesystem::canonical(file, ec);
        if (ec) return fail("SD card image \"" + file.string() + "\" cannot be resolved: " + ec.message());
    }
    if (std::filesystem::is_directory(target, ec))
        return fail("SD card image \"" + target.string() + "\" is a folder");

    std::filesystem::path temp = target;
    temp += ".kuvo-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("Cannot create \"" + temp.string() + "\" to write the SD card image");
        out.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
        out.close();
        if (out.fail()) {
            std::filesystem::remove(temp, ec);
            return fail("Writing the SD card image to \"" + temp.string() + "\" failed");
        }
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::filesystem::remove(temp, ec);
        return fail("Cannot replace \"" + target.string() + "\" with the new SD card image: " + reason);
    }
    uncommitted_ = false;
    return true;
}
