// Converts an 8x8 PC Screen Font (PSF1 or PSF2, plain or gzip-compressed, as
// Debian ships them in /usr/share/consolefonts) into a font table: eight
// bytes for each printable ASCII character from 0x20 to 0x7E, top row first,
// leftmost pixel in bit 7.
//
//   kuvo_font FONT.psf[.gz] OUT.inc        an assembler include (the demo's)
//   kuvo_font --c FONT.psf[.gz] OUT.c      a C source defining
//                                          const unsigned char kuvo_font[760]
//
// Glyphs are found through the font's Unicode table when it has one, else by
// their position. A character the font lacks comes out blank, with a warning.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFirst = 0x20;
constexpr int kLast = 0x7E;

bool ReadAll(const char* path, std::vector<uint8_t>* bytes, std::string* error) {
    gzFile file = gzopen(path, "rb");  // also reads files that are not compressed
    if (file == nullptr) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    std::array<uint8_t, 16384> chunk;
    for (;;) {
        const int n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0) {
            *error = std::string("cannot read ") + path;
            gzclose(file);
            return false;
        }
        if (n == 0) break;
        bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + n);
        if (bytes->size() > (16u << 20)) {
            *error = std::string(path) + " is too large for a console font";
            gzclose(file);
            return false;
        }
    }
    gzclose(file);
    return true;
}

uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct Font {
    uint32_t glyphs = 0;
    uint32_t bytesPerGlyph = 0;
    std::size_t glyphStart = 0;
    std::map<uint32_t, uint32_t> glyphOf;  // code point -> glyph, from the Unicode table
};

// Decodes one UTF-8 sequence at b[*at]; false at a malformed byte.
bool NextUtf8(const std::vector<uint8_t>& b, std::size_t end, std::size_t* at, uint32_t* cp) {
    const uint8_t c = b[*at];
    int extra = 0;
    if (c < 0x80) {
        *cp = c;
    } else if ((c & 0xE0) == 0xC0) {
        *cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        *cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        *cp = c & 0x07;
        extra = 3;
    } else {
        return false;
    }
    if (*at + extra >= end) return false;
    for (int i = 1; i <= extra; ++i) {
        if ((b[*at + i] & 0xC0) != 0x80) return false;
        *cp = (*cp << 6) | (b[*at + i] & 0x3F);
    }
    *at += 1 + extra;
    return true;
}

bool Parse(const std::vector<uint8_t>& b, Font* font, std::string* error) {
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {  // PSF1
        const uint8_t mode = b[2];
        const uint32_t height = b[3];
        font->glyphs = (mode & 0x01) ? 512 : 256;
        font->bytesPerGlyph = height;
        font->glyphStart = 4;
        if (height != 8) {
            *error = "the font is 8 x " + std::to_string(height) + ", not 8 x 8";
            return false;
        }
        std::size_t at = font->glyphStart + static_cast<std::size_t>(font->glyphs) * height;
        if (at > b.size()) {
            *error = "the font is cut short";
            return false;
        }
        if (mode & 0x06) {  // Unicode table: 16-bit entries, 0xFFFF ends a glyph's list
            for (uint32_t g = 0; g < font->glyphs && at + 1 < b.size(); ++g) {
                bool sequence = false;
                while (at + 1 < b.size()) {
                    const uint32_t u = b[at] | (b[at + 1] << 8);
                    at += 2;
                    if (u == 0xFFFF) break;
                    if (u == 0xFFFE) sequence = true;
                    if (!sequence) font->glyphOf.emplace(u, g);
                }
            }
        }
        return true;
    }
    if (b.size() >= 32 && Le32(b, 0) == 0x864AB572) {  // PSF2
        const uint32_t headerSize = Le32(b, 8);
        const uint32_t flags = Le32(b, 12);
        font->glyphs = Le32(b, 16);
        font->bytesPerGlyph = Le32(b, 20);
        const uint32_t height = Le32(b, 24);
        const uint32_t width = Le32(b, 28);
        if (width != 8 || height != 8 || font->bytesPerGlyph != 8) {
            *error = "the font is " + std::to_string(width) + " x " + std::to_string(height) + ", not 8 x 8";
            return false;
        }
        font->glyphStart = headerSize;
        if (headerSize < 32 || font->glyphs > 65536 ||
            headerSize + static_cast<uint64_t>(font->glyphs) * 8 > b.size()) {
            *error = "the font is cut short";
            return false;
        }
        std::size_t at = font->glyphStart + static_cast<std::size_t>(font->glyphs) * 8;
        if (flags & 1) {  // Unicode table: UTF-8, 0xFE starts a sequence, 0xFF ends a glyph's list
            for (uint32_t g = 0; g < font->glyphs && at < b.size(); ++g) {
                bool sequence = false;
                while (at < b.size()) {
                    if (b[at] == 0xFF) {
                        ++at;
                        break;
                    }
                    if (b[at] == 0xFE) {
                        sequence = true;
                        ++at;
                        continue;
                    }
                    uint32_t cp = 0;
                    if (!NextUtf8(b, b.size(), &at, &cp)) {
                        *error = "the font's Unicode table is malformed";
                        return false;
                    }
                    if (!sequence) font->glyphOf.emplace(cp, g);
                }
            }
        }
        return true;
    }
    *error = "not a PSF console font";
    return false;
}

// The table as a pasmo include: one db line per character.
std::string AsmText(const char* source, const std::vector<std::array<uint8_t, 8>>& rows) {
    std::string text = "; Made by kuvo_font from ";
    text += source;
    text += "; do not edit.\n; Characters 0x20-0x7E, eight rows each, top first, leftmost pixel in bit 7.\n";
    for (int ch = kFirst; ch <= kLast; ++ch) {
        text += "        db ";
        for (int row = 0; row < 8; ++row) {
            char cell[8];
            std::snprintf(cell, sizeof cell, "0x%02X%s", rows[ch - kFirst][row], row < 7 ? "," : "");
            text += cell;
        }
        char note[16];
        std::snprintf(note, sizeof note, "  ; 0x%02X\n", ch);
        text += note;
    }
    return text;
}

// The table as a C source for SDCC: one const array, which SDCC keeps with
// the code.
std::string CText(const char* source, const std::vector<std::array<uint8_t, 8>>& rows) {
    std::string name = source;  // a "*/" in it would end the comment
    for (std::size_t at = name.find("*/"); at != std::string::npos; at = name.find("*/", at))
        name.insert(at + 1, " ");
    std::string text = "/* Made by kuvo_font from ";
    text += name;
    text +=
        "; do not edit.\n   Characters 0x20-0x7E, eight rows each, top first, leftmost pixel in bit 7. */\n";
    text += "const unsigned char kuvo_font[" + std::to_string((kLast - kFirst + 1) * 8) + "] = {\n";
    for (int ch = kFirst; ch <= kLast; ++ch) {
        text += "    ";
        for (int row = 0; row < 8; ++row) {
            char cell[8];
            std::snprintf(cell, sizeof cell, "0x%02X,", rows[ch - kFirst][row]);
            text += cell;
        }
        char note[16];
        std::snprintf(note, sizeof note, " /* 0x%02X */\n", ch);
        text += note;
    }
    text += "};\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const bool c = argc == 4 && std::string(argv[1]) == "--c";
    if (!c && (argc != 3 || std::string(argv[1]).rfind("--", 0) == 0)) {
        std::fprintf(stderr,
                     "Usage: kuvo_font FONT.psf[.gz] OUT.inc\n       kuvo_font --c FONT.psf[.gz] OUT.c\n");
        return 1;
    }
    const char* source = argv[c ? 2 : 1];
    const char* target = argv[c ? 3 : 2];
    std::vector<uint8_t> bytes;
    std::string error;
    Font font;
    if (!ReadAll(source, &bytes, &error) || !Parse(bytes, &font, &error)) {
        std::fprintf(stderr, "kuvo_font: %s: %s\n", source, error.c_str());
        return 1;
    }
    std::vector<std::array<uint8_t, 8>> rows;
    for (int ch = kFirst; ch <= kLast; ++ch) {
        uint32_t glyph = static_cast<uint32_t>(ch);
        bool found = true;
        if (!font.glyphOf.empty()) {
            const auto it = font.glyphOf.find(static_cast<uint32_t>(ch));
            found = it != font.glyphOf.end();
            if (found) glyph = it->second;
        }
        if (glyph >= font.glyphs) found = false;
        if (!found) std::fprintf(stderr, "kuvo_font: warning: no glyph for 0x%02X, left blank\n", ch);
        std::array<uint8_t, 8> glyphRows{};
        for (int row = 0; row < 8; ++row)
            if (found) glyphRows[row] = bytes[font.glyphStart + glyph * font.bytesPerGlyph + row];
        rows.push_back(glyphRows);
    }
    const std::string text = c ? CText(source, rows) : AsmText(source, rows);
    std::ofstream out(target, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kuvo_font: cannot write %s\n", target);
        return 1;
    }
    return 0;
}
