/*
 * Converts hexadecimal text to a number and splits an input stream into whitespace-separated
 * tokens; Next skips leading whitespace, then gathers characters up to the next whitespace or the
 * end of the stream.
 */
#include "machine/config.h"

namespace {
bool IsWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

int32_t HexToInt(std::string_view text) {
    // Both empty text and any non-hex character give -1; for example "1F" gives 31.
    if (text.empty()) return -1;
    uint32_t value = 0;
    for (const char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return -1;
        value = value * 16 + digit;
    }
    return static_cast<int32_t>(value);
}

void ConfigTokenizer::SkipWhiteSpace() {
    while (IsWhiteSpace(in_.peek())) in_.get();
}

bool ConfigTokenizer::AtEnd() { return in_.peek() == std::char_traits<char>::eof(); }

ConfigTokenizer::Token ConfigTokenizer::Next() {
    SkipWhiteSpace();
    Token token;
    for (;;) {
        const int c = in_.peek();
        // A last token with no whitespace after it keeps its text and also has endOfFile set.
        if (c == std::char_traits<char>::eof()) {
            token.endOfFile = true;
            break;
        }
        if (IsWhiteSpace(c)) break;
        token.text += static_cast<char>(in_.get());
    }
    return token;
}
