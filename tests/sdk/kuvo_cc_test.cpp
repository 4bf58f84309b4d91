// kuvo-cc, from sources to a folder that kuvoemu runs: what it writes, that
// the program runs with C and assembler linked together, and its errors,
// which name the cause and leave no runnable folder behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/sdk_run.h"

namespace {

namespace fs = std::filesystem;

// Builds with kuvo-cc into folders under src_; SetUp must run first, since Source and Build both
// write into src_.
class KuvoCc : public KitProgram {
protected:
    // status stays -1 unless RunProgram sets it; err is everything kuvo-cc wrote to its error
    // stream.
    struct Result {
        int status = -1;
        std::string err;
    };

    void SetUp() override { src_ = Scratch(); }

    // Writes text to src_/name, replacing any earlier file of that name, and returns its path for
    // Build's arguments.
    fs::path Source(const std::string& name, const std::string& text) {
        std::ofstream(src_ / name) << text;
        return src_ / name;
    }

    // Puts "-o out" ahead of args, so every case names its output folder. KUVO_SDK is set to the
    // kit before each run. cc.out and cc.err are rewritten by each build, so err holds only this
    // build's messages.
    Result Build(const fs::path& out, const std::vector<std::string>& args) {
        std::vector<std::string> all{"-o", out.string()};
        all.insert(all.end(), args.begin(), args.end());
        ::setenv("KUVO_SDK", KUVO_SDK_KIT, 1);
        Result result;
        result.status = RunProgram(KUVO_CC_PATH, all, src_ / "cc.out", src_ / "cc.err");
        result.err = Text(src_ / "cc.err");
        return result;
    }

    fs::path src_;
};

TEST_F(KuvoCc, CAndAssemblerBecomeAFolderThatRuns) {
    // ADDEND must come from the command line; without -D the #error stops the build. main returns
    // add(40, 2) = 42, which becomes kuvoemu's exit status below.
    const fs::path main = Source("sum.c",
                                 "#include <kuvo.h>\n"
                                 "#ifndef ADDEND\n#error ADDEND comes from the command line\n#endif\n"
                                 "unsigned char add(unsigned char a, unsigned char b) __sdcccall(1);\n"
                                 "int main(void) {\n"
                                 "    kuvo_debug_puts(\"sum\\n\");\n"
                                 "    return add(40, ADDEND);\n"
                                 "}\n");
    // sdcccall(1) brings the first byte in A and the second in L, and the result goes back in A,
    // so add a, l returns 40 + 2.
    const fs::path add = Source("add.s",
                                "; A + L, as sdcccall(1) passes two bytes\n"
                                "        .module add\n"
                                "        .area _CODE\n"
                                "_add::  add a, l\n"
                                "        ret\n");
    const fs::path out = src_ / "out";
    const Result built = Build(
        out, {"--debug", "-D", "ADDEND=2", "--max-allocs-per-node", "5000", main.string(), add.string()});
    ASSERT_EQ(built.status, 0) << built.err;

    // --debug is what makes sum.noi and sum.cdb appear; config.txt then lists both as symbols,
    // after the boot ROM and card lines.
    for (const char* file :
         {"config.txt", "boot.bin", "sdcard.img", "sum.ihx", "sum.bin", "sum.map", "sum.noi", "sum.cdb"})
        EXPECT_TRUE(fs::exists(out / file)) << file;
    EXPECT_EQ(Text(out / "config.txt"),
              "bootrom boot.bin\nsdcard 0 sdcard.img\nsymbols sum.noi\nsymbols sum.cdb\n");
    EXPECT_NE(Text(out / "sum.noi").find("DEF _main "), std::string::npos);
    EXPECT_NE(Text(out / "sum.cdb").find("F:G$main$"), std::string::npos);

    // The status is main's return value, and run.out is what kuvo_debug_puts sent through the
    // debug port.
    const BoardRun run = Run(out, {"--debug-ports", "--frames", "50"});
    EXPECT_EQ(run.status, 42) << run.err;
    EXPECT_EQ(run.out, "sum\n");

    // The symbols that config.txt names reach the debugger.
    const BoardRun stopped = Run(out, {"--break", "_add", "--frames", "50"});
    // A breakpoint on a symbol stops the run with status 3, and the stop message shows the
    // symbol's name.
    EXPECT_EQ(stopped.status, 3);
    EXPECT_NE(stopped.err.find("(_add)"), std::string::npos) << stopped.err;
}

// Each case must fail, print the expected text and write no config.txt. Worked number: 0xFD6C -
// 0xFB00 = 0x26C = 620 bytes into the stack.
TEST_F(KuvoCc, ErrorsNameTheirCauseAndEndWithAFailure) {
    const struct {
        const char* name;
        const char* file;
        const char* source;
        const char* says;
    } cases[] = {
        {"a syntax error, in sdcc's words", "syntax.c", "int main(void) { return 0 }\n",
         "syntax.c:1: syntax error"},
        {"no such file", nullptr, nullptr, "missing.c: no such file"},
        {"code over the loader's limit", "large.c",
         "const char table[30000] = {1};\nint main(void) { return table[5]; }\n",
         "bytes more than the 28672 (0x8000-0xEFFF) that the boot loader loads"},
        {"data into the stack", "data.c", "char buffer[32000];\nint main(void) { return buffer[5]; }\n",
         "0xFD6C, 620 bytes into the stack, which takes 0xFB00-0xFEFF"},
        {"data past the end of memory", "wrap.c",
         "char buffer[40000];\nint main(void) { return buffer[5]; }\n",
         "run 7340 bytes past the end of memory (0xFFFF)"},
        {"a function nothing defines, in the linker's words", "undefined.c",
         "void missing(void);\nint main(void) { missing(); return 0; }\n", "Undefined Global '_missing'"},
        {"a file kuvo-cc cannot build", "notes.txt", "text\n", "notes.txt: not a C (.c), assembler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing-file case writes nothing and points at a missing.c that was never made.
        const fs::path source = c.source ? Source(c.file, c.source) : src_ / "missing.c";
        // Each case gets its own output folder, so one case's config.txt cannot mask another's.
        const fs::path out = src_ / (std::string("out-") + (c.file ? c.file : "missing"));
        const Result built = Build(out, {source.string()});
        EXPECT_NE(built.status, 0);
        EXPECT_NE(built.err.find(c.says), std::string::npos) << built.err;
        EXPECT_FALSE(fs::exists(out / "config.txt"));
    }
    // The two sources share the base name "twice", so their outputs would clash even though the
    // extensions differ.
    const fs::path c = Source("twice.c", "int main(void) { return 0; }\n");
    const fs::path s = Source("twice.s", "        .module twice\n");
    const Result twice = Build(src_ / "twice", {c.string(), s.string()});
    EXPECT_NE(twice.status, 0);
    EXPECT_NE(twice.err.find("two sources are called twice"), std::string::npos) << twice.err;

    // No sources at all: only "-o" and the folder are passed.
    const Result nothing = Build(src_ / "none", {});
    EXPECT_NE(nothing.status, 0);
    EXPECT_NE(nothing.err.find("no source files"), std::string::npos) << nothing.err;
}

}  // namespace
