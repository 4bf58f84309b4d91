#include "host/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string VFormat(const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The format with every %x conversion turned into %X; literal text is kept.
std::string UpperHexFormat(const char* format) {
    std::string out(format);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '%') continue;
        if (i + 1 < out.size() && out[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < out.size() && std::strchr("-+ #0123456789.*hlLjzt", out[j]) != nullptr) ++j;
        if (j < out.size() && out[j] == 'x') out[j] = 'X';
        i = j;
    }
    return out;
}

}  // namespace

std::string FormatToolkit(const char* format, ...) {
    const std::string upper = UpperHexFormat(format);
    va_list args;
    va_start(args, format);
    std::string text = VFormat(upper.c_str(), args);
    va_end(args);
    return text;
}

std::string FormatC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}
