#include "devices/pic.h"

#include <algorithm>
#include <fstream>
#include <system_error>

TKUVOPIC::TKUVOPIC(const DiagLink& diag) : diag_(diag), eeprom_(kEepromSize, kErasedByte) { Reset(); }

void TKUVOPIC::Reset() {
    // The EEPROM, the running burst's count and the output register survive.
    previousClock_ = false;
    bitCount_ = 0;
    shift_ = 0;
    state_ = 0;
    command_ = 0;
    dataReady_ = false;
    configAddress_ = 0;
    burstAddress_ = 0;
    burstLength_ = 0;
    programAddress_ = 0;
    accumulator_ = 0;
}

void TKUVOPIC::SetLines(bool clock, bool /*data*/) { previousClock_ = clock; }

uint8_t TKUVOPIC::ReadData() {
    dataReady_ = false;
    return output_;
}

bool TKUVOPIC::LoadEEPROM(const std::filesystem::path& file, int32_t offset, std::string* error) {
    auto fail = [&](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return false;
    };
    const std::string name = file.string();
    if (offset < 0) return fail("EEPROM offset for \"" + name + "\" is not a hexadecimal number");
    if (static_cast<uint32_t>(offset) >= kEepromSize)
        return fail(FormatToolkit("EEPROM offset 0x%X for \"%s\" lies beyond the 512 KB EEPROM",
                                  static_cast<unsigned>(offset), name.c_str()));

    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return fail("EEPROM file \"" + name + "\" not found");
    if (!std::filesystem::is_regular_file(status)) return fail("EEPROM file \"" + name + "\" is not a file");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return fail("EEPROM file \"" + name + "\" cannot be read: " + ec.message());
    const uint32_t room = kEepromSize - static_cast<uint32_t>(offset);
    if (size > room)
        return fail(
            FormatToolkit("EEPROM file \"%s\" (%ju bytes) does not fit at offset 0x%X: only %u bytes remain",
                          name.c_str(), size, static_cast<unsigned>(offset), static_cast<unsigned>(room)));

    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("EEPROM file \"" + name + "\" cannot be opened");
    // Read into a buffer first, so that a failing read leaves the EEPROM as it was.
    std::vector<char> data(static_cast<std::size_t>(size));
    if (!data.empty() && !in.read(data.data(), static_cast<std::streamsize>(data.size())))
        return fail("EEPROM file \"" + name + "\" cannot be read");
    // A file that grew since its size was taken would not fit either.
    if (in.peek() != std::char_traits<char>::eof())
        return fail("EEPROM file \"" + name + "\" changed while it was read");
    std::copy(data.begin(), data.end(), eeprom_.begin() + offset);
    return true;
}
