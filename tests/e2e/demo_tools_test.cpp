// The two build tools of the demo: kuvo_font, which turns an 8x8 PSF console
// font into the program's font table, and kuvo_mkimage, which puts the
// program into the SD card and EEPROM images. Both are run as the build runs
// them, on small files made here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/file_fixture.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs a tool with its standard error in the file err; returns its exit status.
int RunTool(const char* tool, const std::vector<std::string>& args, const fs::path& err) {
    return RunProgram(tool, args, {}, err);
}

std::string Text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Glyph g of a test font: eight rows of g, g + 1, ... so every glyph differs.
std::vector<uint8_t> Glyph(int g, int rows = 8) {
    std::vector<uint8_t> bytes;
    for (int r = 0; r < rows; ++r) bytes.push_back(static_cast<uint8_t>(g + r));
    return bytes;
}

// A PSF1 font of 256 glyphs of the given height; with a Unicode table that
// maps 'A' to glyph 200 and every other code to its own glyph.
std::vector<uint8_t> Psf1(int height, bool table) {
    std::vector<uint8_t> b{0x36, 0x04, static_cast<uint8_t>(table ? 0x02 : 0x00),
                           static_cast<uint8_t>(height)};
    for (int g = 0; g < 256; ++g) {
        const auto glyph = Glyph(g, height);
        b.insert(b.end(), glyph.begin(), glyph.end());
    }
    if (table) {
        for (int g = 0; g < 256; ++g) {
            const int code = g == 200 ? 'A' : (g == 'A' ? 0x391 : g);  // glyph 'A' is the Greek capital alpha
            b.push_back(static_cast<uint8_t>(code));
            b.push_back(static_cast<uint8_t>(code >> 8));
            b.push_back(0xFF);
            b.push_back(0xFF);
        }
    }
    return b;
}

// A PSF2 font of 128 8x8 glyphs with a UTF-8 Unicode table mapping 'B' to glyph 7.
std::vector<uint8_t> Psf2() {
    auto le32 = [](std::vector<uint8_t>* b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> b;
    for (uint32_t v : {0x864AB572u, 0u, 32u, 1u, 128u, 8u, 8u, 8u}) le32(&b, v);
    for (int g = 0; g < 128; ++g) {
        const auto glyph = Glyph(g);
        b.insert(b.end(), glyph.begin(), glyph.end());
    }
    for (int g = 0; g < 128; ++g) {
        if (g == 7) {
            b.push_back('B');
        } else if (g == 'B') {
            b.insert(b.end(), {0xC3, 0xA9});  // U+00E9 in UTF-8
        } else {
            b.push_back(static_cast<uint8_t>(g));
        }
        b.push_back(0xFF);
    }
    return b;
}

// The row of the include file for character ch, as the tool writes it.
std::string RowFor(int ch, const std::vector<uint8_t>& bytes) {
    std::string row = "        db ";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "0x%02X%s", bytes[i], i + 1 < bytes.size() ? "," : "");
        row += cell;
    }
    char note[16];
    std::snprintf(note, sizeof note, "  ; 0x%02X\n", ch);
    return row + note;
}

class FontTool : public ScratchFolder {};

TEST_F(FontTool, GlyphsAreFoundThroughTheUnicodeTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> font;
        int ch;
        int glyph;
    };
    const Case cases[] = {
        {"psf1 table", Psf1(8, true), 'A', 200},          {"psf1 table, plain code", Psf1(8, true), 'z', 'z'},
        {"psf1 without table", Psf1(8, false), 'A', 'A'}, {"psf2 table", Psf2(), 'B', 7},
        {"psf2 table, plain code", Psf2(), '~', '~'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path font = Write("font.psf", c.font);
        ASSERT_EQ(RunTool(KUVO_FONT_PATH, {font.string(), (dir_ / "font.inc").string()}, dir_ / "err.txt"), 0)
            << Text(dir_ / "err.txt");
        const std::string inc = Text(dir_ / "font.inc");
        EXPECT_NE(inc.find(RowFor(c.ch, Glyph(c.glyph))), std::string::npos) << inc;
        EXPECT_NE(inc.find(RowFor(0x20, Glyph(0x20))), std::string::npos);
        EXPECT_EQ(inc.find("; 0x7F\n"), std::string::npos) << "only 0x20-0x7E";
    }
}

TEST_F(FontTool, TheCSourceHoldsTheSameGlyphsInOneArray) {
    const fs::path font = Write("font.psf", Psf1(8, true));
    ASSERT_EQ(RunTool(KUVO_FONT_PATH, {"--c", font.string(), (dir_ / "font.c").string()}, dir_ / "err.txt"),
              0)
        << Text(dir_ / "err.txt");
    const std::string c = Text(dir_ / "font.c");
    // 95 characters of eight bytes, the first a space, 'A' from glyph 200
    // through the Unicode table, '~' last; the array closed after it.
    auto row = [](int ch, int glyph) {
        std::string text = "    ";
        for (int r = 0; r < 8; ++r) {
            char cell[8];
            std::snprintf(cell, sizeof cell, "0x%02X,", (glyph + r) & 0xFF);
            text += cell;
        }
        char note[16];
        std::snprintf(note, sizeof note, " /* 0x%02X */\n", ch);
        return text + note;
    };
    const std::size_t start = c.find("const unsigned char kuvo_font[760] = {\n");
    ASSERT_NE(start, std::string::npos) << c;
    EXPECT_EQ(c.find(row(0x20, 0x20)), c.find('\n', start) + 1) << c;
    EXPECT_NE(c.find(row('A', 200)), std::string::npos) << c;
    EXPECT_NE(c.find(row('~', '~') + "};\n"), std::string::npos) << c;
    EXPECT_EQ(c.find("/* 0x7F */"), std::string::npos);

    // The assembler include is still the default.
    ASSERT_EQ(RunTool(KUVO_FONT_PATH, {font.string(), (dir_ / "font.inc").string()}, dir_ / "err.txt"), 0);
    EXPECT_NE(Text(dir_ / "font.inc").find(RowFor('A', Glyph(200))), std::string::npos);
    // --c without its output file is a usage error, not a file named --c.
    EXPECT_EQ(RunTool(KUVO_FONT_PATH, {"--c", font.string()}, dir_ / "err.txt"), 1);
    EXPECT_NE(Text(dir_ / "err.txt").find("Usage"), std::string::npos);
}

TEST_F(FontTool, BadFontsAreRefusedWithAReason) {
    std::vector<uint8_t> truncated = Psf1(8, false);
    truncated.resize(1000);
    const struct {
        const char* name;
        std::vector<uint8_t> font;
        const char* reason;
    } cases[] = {
        {"8x16", Psf1(16, false), "not 8 x 8"},
        {"cut short", truncated, "cut short"},
        {"not a font", std::vector<uint8_t>(600, 'x'), "not a PSF console font"},
        {"empty", {}, "not a PSF console font"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path font = Write("font.psf", c.font);
        EXPECT_EQ(RunTool(KUVO_FONT_PATH, {font.string(), (dir_ / "font.inc").string()}, dir_ / "err.txt"),
                  1);
        EXPECT_NE(Text(dir_ / "err.txt").find(c.reason), std::string::npos) << Text(dir_ / "err.txt");
        EXPECT_FALSE(fs::exists(dir_ / "font.inc"));
    }
    EXPECT_EQ(RunTool(KUVO_FONT_PATH, {(dir_ / "missing.psf").string(), (dir_ / "font.inc").string()},
                      dir_ / "err.txt"),
              1);
    EXPECT_NE(Text(dir_ / "err.txt").find("cannot open"), std::string::npos);
}

class ImageTool : public ScratchFolder {
protected:
    // A program of n bytes with the header, its body counting up.
    std::vector<uint8_t> Program(std::size_t n) {
        std::vector<uint8_t> p = Ramp(n, 7);
        const uint8_t header[16] = {'K', 'U', 'V', 'O', 0, 0, 0x10, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
        std::copy(header, header + 16, p.begin());
        return p;
    }
    int Make(const std::vector<uint8_t>& program, const std::string& cardKB, const std::string& block,
             const std::string& offset) {
        const fs::path bin = Write("prog.bin", program);
        return RunTool(KUVO_MKIMAGE_PATH,
                       {bin.string(), (dir_ / "card.img").string(), cardKB, block,
                        (dir_ / "eeprom.bin").string(), offset},
                       dir_ / "err.txt");
    }
};

TEST_F(ImageTool, TheProgramGoesToItsBlockAndOffsetWithItsCountAndSum) {
    const std::vector<uint8_t> program = Program(1000);  // two blocks, the second padded
    ASSERT_EQ(Make(program, "64", "32", "10000"), 0) << Text(dir_ / "err.txt");
    std::vector<uint8_t> expected = program;
    expected.resize(1024, 0);
    expected[4] = 2;
    uint16_t sum = 0;
    for (std::size_t i = 16; i < expected.size(); ++i) sum = static_cast<uint16_t>(sum + expected[i]);
    expected[8] = static_cast<uint8_t>(sum);
    expected[9] = static_cast<uint8_t>(sum >> 8);

    const std::vector<uint8_t> card = Read(dir_ / "card.img");
    ASSERT_EQ(card.size(), 64u * 1024);
    EXPECT_EQ(std::vector<uint8_t>(card.begin() + 32 * 512, card.begin() + 32 * 512 + 1024), expected);
    EXPECT_EQ(std::string(card.begin(), card.begin() + 15), "KUVO demo card:");
    const std::vector<uint8_t> eeprom = Read(dir_ / "eeprom.bin");
    ASSERT_EQ(eeprom.size(), 0x10000u + 1024);
    EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 0x10000, eeprom.end()), expected);
    EXPECT_EQ(std::string(eeprom.begin(), eeprom.begin() + 16), "KUVO demo EEPROM");
}

TEST_F(ImageTool, ImpossibleImagesAreRefusedWithAReason) {
    std::vector<uint8_t> headless = Program(600);
    headless[0] = 'X';
    const struct {
        const char* name;
        std::vector<uint8_t> program;
        const char* cardKB;
        const char* block;
        const char* offset;
        const char* reason;
    } cases[] = {
        {"no header", headless, "64", "32", "10000", "does not start with the KUVO program header"},
        {"too large", Program(0x7001), "1024", "32", "10000", "more than the"},
        {"card too small", Program(600), "16", "32", "10000", "does not fit on a 16 KB card"},
        {"EEPROM too small", Program(600), "64", "32", "7FF00", "does not fit in the EEPROM"},
        {"bad block", Program(600), "64", "x", "10000", "bad card size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make(c.program, c.cardKB, c.block, c.offset), 1);
        EXPECT_NE(Text(dir_ / "err.txt").find(c.reason), std::string::npos) << Text(dir_ / "err.txt");
        EXPECT_FALSE(fs::exists(dir_ / "card.img"));
    }
}

}  // namespace
