/*
 * Reads a whole file into memory under a size cap, parses digit strings in a radix up to 16, and
 * passes a file's messages to the caller's list until kMaxMessages, counting the rest for Finish.
 */
#include "debug/text_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace debug_text {

std::optional<std::string> ReadWhole(const std::filesystem::path& file, std::string* reason) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        *reason = "is a directory";
        return std::nullopt;
    }
    // Cleared first so that a failed open reports its own errno and not one left over from an
    // earlier call.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *reason = errno != 0 ? std::generic_category().message(errno) : "cannot open";
        return std::nullopt;
    }
    std::string text;
    char block[65536];
    // The last read comes up short and fails, but gcount still holds its bytes, so they are
    // appended too.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so up to 64 KiB past the limit may be read before the file is
        // refused.
        if (text.size() > kMaxFileBytes) {
            *reason = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        *reason = "read error";
        return std::nullopt;
    }
    return text;
}

std::optional<uint32_t> Digits(std::string_view text, unsigned radix) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = DigitValue(c);
        if (digit >= static_cast<int>(radix)) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        // Checked after every digit, so value is at most 0xFFFFFFFF before the next multiply and
        // 64 bits cannot overflow.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

void FileReport::Add(std::string message) {
    // Messages past the limit are only counted; Finish reports the count.
    if (given_ >= kMaxMessages) {
        ++held_;
        return;
    }
    ++given_;
    if (out_) out_->push_back(std::move(message));
}

}  // namespace debug_text
