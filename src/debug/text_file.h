// What the debugger's file readers share (symbol files, SDCC's debug file):
// reading a whole text file with limits, walking its lines, numbers in a
// radix, and the messages about one file, at most kMaxMessages of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace debug_text {

// Anything larger is not a debugger's file (a disk image named by mistake).
constexpr std::size_t kMaxFileBytes = 32u << 20;
// Messages per file, so that a file of another kind does not flood the log.
constexpr int kMaxMessages = 20;

// The whole file, or nothing with the reason it cannot be had.
std::optional<std::string> ReadWhole(const std::filesystem::path& file, std::string* reason);

// Calls visit(number, line) for each line, without its line end.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(++number, line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A digit's value in any radix up to 16 (either case), 99 for anything else.
inline int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits in one radix, nothing else; nothing when they are not, or when the
// value does not fit in 32 bits.
std::optional<uint32_t> Digits(std::string_view text, unsigned radix);

// The messages of one file: numbered lines, at most kMaxMessages of them,
// then one that says how many more there were (Finish).
class FileReport {
public:
    FileReport(std::string file, std::vector<std::string>* out) : file_(std::move(file)), out_(out) {}
    void Line(std::size_t number, std::string_view what) {
        Add(file_ + ": line " + std::to_string(number) + ": " + std::string(what));
    }
    void File(std::string_view what) { Add(file_ + ": " + std::string(what)); }
    void Finish() {
        if (held_ > 0 && out_) out_->push_back(file_ + ": ... and " + std::to_string(held_) + " more");
        held_ = 0;
    }
    bool Quiet() const { return given_ == 0 && held_ == 0; }

private:
    void Add(std::string message);

    std::string file_;
    std::vector<std::string>* out_;
    int given_ = 0;
    int held_ = 0;
};

}  // namespace debug_text
