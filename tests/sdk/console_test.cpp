// The kit's text console and keyboard: the hello example's screen with
// typed lines echoed, compared with a reference picture that was looked at;
// the console's tile map after scrolling, wrapping, control characters,
// colours and clearing, as a test program reads it back; and the keyboard's
// characters, from scan code sequences and from text typed with --type.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sdk/sdk_run.h"
#include "support/png_reader.h"

namespace {

namespace fs = std::filesystem;

class Console : public KitProgram {};

// Typed into the hello example from frame 60, a key every two frames.
constexpr const char* kHelloTyped = "Hello, KUVO!\nShift: \"ABC\" {x|y} @#~ 3.14\nnot yet end";
constexpr int kHelloFrames = 250;

// What the reference image shows, looked at when it was accepted.
constexpr const char* kHelloShows =
    "on black: a light cyan bar across the top row with ' Hello from the KUVO board!' in black; "
    "'This is printf on a 50 x 30 text screen in' in white; the words red, yellow, green, cyan, blue, "
    "magenta each in its light colour, then 'and more' in black on yellow and a grey full stop; "
    "in light grey the four lines '1 x 1000 =  1000 = 0x03e8' to '4 x 1000 =  4000 = 0x0fa0' and "
    "'100000 / 7 = 14285, remainder 5'; 'Type a line and press Enter.' in yellow; then a green '>' "
    "before each typed line in white, 'Hello, KUVO!' and 'Shift: \"ABC\" {x|y} @#~ 3.14', each "
    "followed by 'You typed 12 characters: Hello, KUVO!' and 'You typed 27 characters: Shift: "
    "\"ABC\" {x|y} @#~ 3.' in light cyan, the second wrapped with '14' on the next row; and a last "
    "line '> not yet end' with the white block cursor after it";

TEST_F(Console, HelloShowsPrintfInColoursAndEchoesTypedLines) {
    SCOPED_TRACE(kHelloShows);
    const fs::path shot = Scratch() / "hello.png";
    const BoardRun run =
        Run(fs::path(KUVO_SDK_EXAMPLES_DIR) / "hello",
            {"--frames", std::to_string(kHelloFrames), "--type", kHelloTyped, "--screenshot", shot.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    PngImage actual, expected;
    std::string error;
    ASSERT_TRUE(ReadPng(shot.string(), &actual, &error)) << error;
    const fs::path reference = fs::path(KUVO_SDK_TEST_SOURCE_DIR) / "reference" / "hello.png";
    ASSERT_TRUE(ReadPng(reference.string(), &expected, &error)) << error;
    ASSERT_EQ(actual.width, 400);
    ASSERT_EQ(actual.height, 240);
    if (actual.pixels != expected.pixels) {
        const fs::path kept = fs::path(KUVO_SDK_TEST_DIR) / "hello.actual.png";
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << "the picture differs from " << reference << "; it is kept as " << kept;
    }
}

// The test program prints the screen after each step: "row:text" for the
// rows that are not blank ('#' the cursor), the colour pair of each
// character when they are not all the first ('|' and a letter for each, a
// the first pair set up, b the second...), and the blank cells after the
// text of the rows, counted by pair.
TEST_F(Console, ScrollsWrapsAndClearsInTheColoursOfTheMoment) {
    std::string scrolled = "scrolled\n";
    for (int line = 5; line <= 33; ++line) {  // 33 lines and a new one: four scrolled away
        char row[32];
        std::snprintf(row, sizeof row, "%02d:line %d\n", line - 5, line);
        scrolled += row;
    }
    scrolled += "29:#\nblank a1301\n--\n";

    const std::string expected = scrolled +
                                 // 50 characters fill a line, whose wrap waits for the next
                                 // character: '\n' then starts one new line, not two.
                                 "wrapped\n"
                                 "00:01234567890123456789012345678901234567890123456789\n"
                                 "01:next\n"
                                 "02:abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx\n"
                                 "03:yza#\n"
                                 "blank a1392\n--\n"
                                 // '\r', '\t', '\b' (from the first column to the end of the
                                 // line above), goto (beyond the screen: the last cell).
                                 "controls\n"
                                 "00:Xbc\n"
                                 "01:a       b       c\n"
                                 "02:aZc\n"
                                 "04:                                                 E\n"
                                 "07:                                              goto\n"
                                 "08:!\n"
                                 "29:                                                 #\n"
                                 "blank a1326\n--\n"
                                 // '\f' clears in the background of the moment; the cursor off.
                                 "colours\n"
                                 "00:yellow white yellow|bbbbbbbaaaaaabbbbbb\n"
                                 "blank b1481\n--\n"
                                 "scrolled in colour\n"
                                 "28:red|ccc\n"
                                 "29:more|cccc\n"
                                 "blank b1400 c93\n--\n"
                                 "cleared\n"
                                 "blank c1500\n--\n"
                                 "empty\n"
                                 "00:#\n"
                                 "blank a1499\n--\n";
    const BoardRun run =
        Run(fs::path(KUVO_SDK_TEST_DIR) / "console_check", {"--debug-ports", "--frames", "200"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// First the program's own table of scan code sequences (Shift, Caps Lock
// and its repeats, Ctrl, the 0xE0 keys, the keypad, the keyboard's answer
// bytes, keys held and released, a full queue), which prints only what
// fails; then every character the runner types on its UK keyboard, read
// with getchar and printed back.
TEST_F(Console, GetcharGivesTheCharactersOfAUkKeyboard) {
    const std::string typed =
        "abcxyz ABCXYZ 0123456789 !\"$%^&*() ;:=+,<-_.>/?'@[{\\|]}#~`\ttab\n"
        "The quick brown fox, 42!\n";
    const BoardRun run = Run(fs::path(KUVO_SDK_TEST_DIR) / "keyboard_check",
                             {"--debug-ports", "--frames", "400", "--type", typed + ".\n"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string echoed = typed;
    echoed.replace(echoed.find('\t'), 1, "<TAB>");
    EXPECT_EQ(run.out, "scan done\n" + echoed + ".\nend\n");
}

}  // namespace
