// Reading config.txt: white-space separated tokens, and the hexadecimal
// numbers its keys take.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

// Hexadecimal text to a signed 32-bit value: -1 when the text is empty or
// holds any character that is not a hexadecimal digit. No length limit; the
// value wraps at 32 bits like the register it models.
int32_t HexToInt(std::string_view text);

// Splits a stream into tokens separated by any white space. Tokens are taken
// whole, however long.
class ConfigTokenizer {
public:
    explicit ConfigTokenizer(std::istream& in) : in_(in) {}

    struct Token {
        std::string text;
        bool endOfFile = false;  // the end of the file was reached while reading it
    };

    // Skips white space, then reads one token.
    Token Next();
    // Skips white space only.
    void SkipWhiteSpace();
    bool AtEnd();

private:
    std::istream& in_;
};
