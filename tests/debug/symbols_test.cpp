/*
 * Loads symbol files in an EQU listing format and in .noi, .map and .cdb formats, and drives
 * SymbolTable's Add, Find, Nearest, Describe, At and Clear directly. Shipped fixture files come
 * from a directory fixed at build time. Hand-written contents are written into a scratch directory
 * under the test framework's temporary directory. Dump flattens a table into a name-to-(address,
 * function) map by asking At for every address, and the tests compare that map with the expected
 * symbols. LoadFile reports problems through a message vector, and every per-line message there
 * starts with the file's path.
 */
#include "debug/symbols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The directory comes from a macro that the build defines.
const fs::path kFixtures = KUVO_DEBUG_FIXTURE_DIR;

fs::path Scratch(const std::string& name) {
    // create_directories does nothing when the directory exists, so every call can make sure it
    // exists.
    const fs::path dir = fs::path(::testing::TempDir()) / "kuvo_symbols_test";
    fs::create_directories(dir);
    return dir / name;
}

fs::path WriteFile(const std::string& name, const std::string& contents) {
    const fs::path path = Scratch(name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned. Binary mode keeps \r\n and raw bytes as written.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Every symbol of a table, by name: its address and whether it is a function.
std::map<std::string, std::pair<uint16_t, bool>> Dump(const SymbolTable& table) {
    std::map<std::string, std::pair<uint16_t, bool>> all;
    // A uint32_t counter is needed: with uint16_t the test address <= 0xFFFF could never become
    // false.
    for (uint32_t address = 0; address <= 0xFFFF; ++address) {
        for (const Symbol* symbol : table.At(static_cast<uint16_t>(address))) {
            // A name found at two addresses, or twice at one, fails here. Each symbol must appear
            // once in the whole table.
            EXPECT_TRUE(all.emplace(symbol->name, std::make_pair(symbol->address, symbol->function)).second)
                << symbol->name << " twice";
        }
    }
    return all;
}

TEST(SymbolFiles, PasmoTableNamesTheSourcesLabels) {
    SymbolTable table;
    std::vector<std::string> messages;
    // print and print_char share 0x800B. lines is a plain constant of 25 and is kept like any
    // label.
    ASSERT_TRUE(table.LoadFile(kFixtures / "labels.sym", &messages));
    EXPECT_EQ(messages, std::vector<std::string>{});

    // Where labels.asm puts them; its LOCAL label (pasmo names it by a
    // number) is left out.
    const std::map<std::string, std::pair<uint16_t, bool>> expected = {
        {"start", {0x8000, false}},      {"loop", {0x8009, false}},   {"print", {0x800B, false}},
        {"print_char", {0x800B, false}}, {"_init", {0x800D, false}},  {"SetMode", {0x8010, false}},
        {"message", {0x8013, false}},    {"screen", {0xC000, false}}, {"lines", {25, false}},
    };
    EXPECT_EQ(Dump(table), expected);
    // Describe names the nearest symbol below the address, with the distance in hex: 0x8011 -
    // 0x8010 gives SetMode+0x1.
    EXPECT_EQ(table.Describe(0x8011), "SetMode+0x1");

    // A second load adds nothing.
    ASSERT_TRUE(table.LoadFile(kFixtures / "labels.sym", &messages));
    EXPECT_EQ(messages, std::vector<std::string>{});
    // Dump would flag any duplicate, so an equal map shows the reload added no copies.
    EXPECT_EQ(Dump(table), expected);
}

// The same C program through the linker's NoICE file, its map and the
// compiler's debug file: the same names, addresses and functions.
TEST(SymbolFiles, SdccFormatsAgreeOnTheProgram) {
    // Keyed by file name so the three results can be compared after the loop.
    std::map<std::string, std::map<std::string, std::pair<uint16_t, bool>>> byFile;
    for (const char* name : {"program.noi", "program.map", "program.cdb"}) {
        SCOPED_TRACE(name);
        SymbolTable table;
        std::vector<std::string> messages;
        ASSERT_TRUE(table.LoadFile(kFixtures / name, &messages));
        EXPECT_EQ(messages, std::vector<std::string>{});
        byFile[name] = Dump(table);
        const auto& symbols = byFile[name];

        // main is compiled first to the code location, counter is the only
        // uninitialised global at the data location.
        EXPECT_EQ(symbols.at("_main"), std::make_pair(uint16_t{0x8000}, true));
        EXPECT_EQ(symbols.at("_counter"), std::make_pair(uint16_t{0xC000}, false));
        EXPECT_TRUE(symbols.at("_add").second);
        EXPECT_FALSE(symbols.at("_table").second);
        // The static function, from the --debug records.
        EXPECT_TRUE(symbols.at("_twice").second);
        // _twice must lie after _main and before _add.
        EXPECT_GT(symbols.at("_twice").first, 0x8000);
        EXPECT_LT(symbols.at("_twice").first, symbols.at("_add").first);
        for (const auto& [symbol, where] : symbols) {
            // No area bounds, line records or statics inside a function.
            EXPECT_EQ(symbol.find('$'), std::string::npos) << symbol;
            EXPECT_NE(symbol.substr(0, 3), "s__") << symbol;
            EXPECT_NE(symbol.substr(0, 3), "l__") << symbol;
            EXPECT_EQ(symbol.find("calls"), std::string::npos) << symbol;
        }
        // Find succeeds with main although only _main was loaded, through its leading-underscore
        // fallback.
        EXPECT_EQ(table.Find("main"), 0x8000);
    }
    EXPECT_EQ(byFile["program.noi"], byFile["program.map"]);
    EXPECT_EQ(byFile["program.noi"], byFile["program.cdb"]);
}

// Nearest looks at most 0x400 bytes back: 0x0400 is reset+0x400, but 0x0401 and 0x7FFF have no
// symbol. At one address a function wins over an earlier non-function, and otherwise the first
// added wins. Describe writes the offset in lowercase hex.
TEST(SymbolTable, NearestPrefersFunctionsThenTheFirstAdded) {
    SymbolTable table;
    table.Add("data", 0x8000);
    table.Add("main", 0x8000, true);  // added later, but a function
    table.Add("first", 0x9000);
    table.Add("second", 0x9000);
    table.Add("reset", 0x0000);
    table.Add("top", 0xFC00);

    struct Row {
        uint16_t address;
        const char* describe;
        uint16_t offset;
    };
    const Row rows[] = {
        {0x0000, "reset", 0},
        {0x0400, "reset+0x400", 0x400},
        {0x0401, "", 0},
        {0x7FFF, "", 0},
        {0x8000, "main", 0},
        {0x801f, "main+0x1f", 0x1f},
        {0x9000, "first", 0},
        {0x93ff, "first+0x3ff", 0x3ff},
        {0x9400, "first+0x400", 0x400},
        {0x9401, "", 0},
        {0xFFFF, "top+0x3ff", 0x3ff},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(table.Describe(row.address), row.describe);
        // 0xDEAD shows whether Nearest wrote the offset; the check only runs when a symbol is
        // found.
        uint16_t offset = 0xDEAD;
        const Symbol* nearest = table.Nearest(row.address, &offset);
        if (*row.describe == '\0') {
            EXPECT_EQ(nearest, nullptr);
        } else {
            ASSERT_NE(nearest, nullptr);
            EXPECT_EQ(offset, row.offset);
            // The symbol's address plus the offset must give back the asked address.
            EXPECT_EQ(nearest->address + offset, row.address);
        }
    }

    auto names = [&](uint16_t address) {
        std::vector<std::string> found;
        for (const Symbol* symbol : table.At(address)) found.push_back(symbol->name);
        return found;
    };
    // At lists functions before other symbols, then keeps the order in which they were added.
    EXPECT_EQ(names(0x8000), (std::vector<std::string>{"main", "data"}));
    EXPECT_EQ(names(0x9000), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(names(0x9001), std::vector<std::string>{});

    // Adding a name again at its address only marks it as a function.
    table.Add("first", 0x9000);
    table.Add("second", 0x9000, true);
    // Once second becomes a function it moves ahead of first. Re-adding first changes nothing.
    EXPECT_EQ(names(0x9000), (std::vector<std::string>{"second", "first"}));

    table.Clear();
    EXPECT_TRUE(table.Empty());
    // After Clear, Describe gives an empty string like any address with no symbol nearby.
    EXPECT_EQ(table.Describe(0x8000), "");
}

// Find tries the exact name, then the name with a leading underscore, then a case-insensitive
// match, each step taking the first symbol added. count therefore finds _count (0x0006) before
// Count. COUNT finds Count (0x0005). LOOP finds Loop, the earlier of the two. put reaches _Put
// only by the last step. An empty name is never found, even though one was added.
TEST(SymbolTable, FindTriesExactThenUnderscoreThenCase) {
    SymbolTable table;
    table.Add("_main", 0x8000, true);
    table.Add("Loop", 0x0001);
    table.Add("loop", 0x0002);
    table.Add("init", 0x0003);
    table.Add("_init", 0x0004);
    table.Add("Count", 0x0005);
    table.Add("_count", 0x0006);
    table.Add("dup", 0x0007);
    table.Add("dup", 0x0008);
    table.Add("_Put", 0x0009);
    table.Add("", 0x000A);

    const std::pair<const char*, std::optional<uint16_t>> rows[] = {
        {"_main", 0x8000}, {"main", 0x8000},   {"MAIN", 0x8000},    {"_MAIN", 0x8000},
        {"loop", 0x0002},  {"Loop", 0x0001},   {"LOOP", 0x0001},    {"init", 0x0003},
        {"_init", 0x0004}, {"count", 0x0006},  {"COUNT", 0x0005},   {"dup", 0x0007},
        {"put", 0x0009},   {"", std::nullopt}, {"_", std::nullopt}, {"nosuch", std::nullopt},
    };
    for (const auto& [name, address] : rows) EXPECT_EQ(table.Find(name), address) << name;
}

TEST(SymbolFiles, UnreadableFilesFailWithOneMessage) {
    const fs::path missing = Scratch("missing.sym");
    // Removing first keeps the file missing even if an earlier run left one.
    fs::remove(missing);
    const fs::path folder = Scratch("folder.sym");
    fs::create_directories(folder);
    // Passing the length keeps the embedded NUL bytes: 17 characters of text plus three raw bytes,
    // 20 in all.
    const fs::path binary = WriteFile("binary.sym", std::string("start EQU 08000H\n\0\x01\xff", 20));
    const fs::path assembler = kFixtures / "program.sym";

    const std::pair<fs::path, std::string> rows[] = {
        {missing, "symbols: cannot read " + missing.string() + ": No such file or directory"},
        {folder, "symbols: cannot read " + folder.string() + ": is a directory"},
        {binary, "symbols: cannot read " + binary.string() + ": not a text file"},
        {assembler, "symbols: cannot read " + assembler.string() +
                        ": an SDCC assembler symbol table holds addresses before linking; "
                        "load the linker's .noi or .map, or the .cdb"},
    };
    for (const auto& [path, message] : rows) {
        SymbolTable table;
        std::vector<std::string> messages;
        // Each case must fail, give exactly one message and leave the table empty.
        EXPECT_FALSE(table.LoadFile(path, &messages)) << path;
        EXPECT_EQ(messages, std::vector<std::string>{message});
        EXPECT_TRUE(table.Empty());
    }
}

// Hand-written files with bad lines among good ones: the bad ones are
// skipped with their line numbers, the good ones loaded.
TEST(SymbolFiles, MalformedLinesAreSkippedWithTheirNumber) {
    struct Row {
        const char* file;
        std::string contents;
        std::vector<std::string> messages;  // after "FILE: "
        std::map<std::string, std::pair<uint16_t, bool>> symbols;
    };
    // The EQU file shows that a byte-order mark, tabs, \r\n, a colon after the name, lowercase equ
    // and a last line without a line end are accepted. Comments and blank lines are skipped
    // without a message. In .noi and .map files, values above 16 bits keep their low 16 bits:
    // 0x18003 becomes 0x8003. Non-symbol lines are skipped quietly. In the .cdb file, C names gain
    // a leading underscore and function records mark _f as a function. noice.sym shows that the
    // content, not the extension, picks the format.
    const Row rows[] = {
        {"bad.sym",
         "\xEF\xBB\xBF"
         "one\t\tEQU 00001H\r\n"
         "not a symbol line\r\n"
         "two EQU\n"
         "big EQU 12345H\n"
         "odd EQU 0ZZH\n"
         "; a comment\n"
         "\n"
         "last: equ 08000h",  // no line end
         {"line 2: expected NAME EQU VALUE", "line 3: expected NAME EQU VALUE", "line 4: value above 0xFFFF",
          "line 5: expected NAME EQU VALUE"},
         {{"one", {1, false}}, {"last", {0x8000, false}}}},
        {"bad.noi",
         "DEF _main 0x8000\n"
         "DEF _broken\n"
         "LOAD prog.ihx\n"
         "DEF _x 0xQQ\n"
         "DEF _banked 0x18003\n"
         "DEF s__CODE 0x8000\n",
         {"line 2: expected DEF NAME VALUE", "line 4: expected DEF NAME VALUE"},
         {{"_main", {0x8000, false}}, {"_banked", {0x8003, false}}}},
        {"bad.map",
         "\fASxxxx Linker V03.00 + NoICE + sdld,  page 1.\n"
         "Hexadecimal  [32-Bits]\n"
         "\n"
         "Area                       Addr        Size        Decimal Bytes (Attributes)\n"
         "--------------------       ----        ----        ------- ----- ------------\n"
         "_CODE                  00008000    00000025 =          37. bytes (REL,CON)\n"
         "\n"
         "      Value  Global                              Global Defined In Module\n"
         "      -----  --------------------------------   ------------------------\n"
         "     00008000  _main                              prog\n"
         "     zz008000  _bad                               prog\n"
         "     00008010\n"
         "     00018020  _far                               prog\n"
         "\n"
         "_CODE = 0x8000\n",
         {"line 11: expected VALUE NAME", "line 12: expected VALUE NAME"},
         {{"_main", {0x8000, false}}, {"_far", {0x8020, false}}}},
        {"bad.cdb",
         "M:prog\n"
         "F:G$f$0_0$0({2}DF,SC:U),C,0,0,0,0,0\n"
         "L:G$f$0$0:8000\n"
         "L:G$v$0_0$0:C000\n"
         "L:broken\n"
         "F:nothing\n"
         "L:Lprog.f$s$1_0$1:C001\n"
         "S:G$v$0_0$0({1}SC:U),E,0,0\n"
         "L:A$prog$12:8003\n"
         "L:G$banked$0$0:18010\n"
         "L:XG$banked$0$0:18020\n",
         {"line 5: expected L:NAME:ADDRESS", "line 6: expected F:SCOPE$NAME$LEVEL$BLOCK(TYPE)"},
         {{"_f", {0x8000, true}}, {"_v", {0xC000, false}}, {"_banked", {0x8010, true}}}},
        // Told apart by content: NoICE lines in a .sym file.
        {"noice.sym", "DEF _main 0x8000\n", {}, {{"_main", {0x8000, false}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const fs::path path = WriteFile(row.file, row.contents);
        SymbolTable table;
        std::vector<std::string> messages;
        // Bad lines still leave LoadFile returning true as long as the file could be read.
        EXPECT_TRUE(table.LoadFile(path, &messages));
        std::vector<std::string> expected;
        // Every expected message gets the file's path and ": " in front of it.
        for (const std::string& message : row.messages) expected.push_back(path.string() + ": " + message);
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(Dump(table), row.symbols);
    }
}

TEST(SymbolFiles, GarbageGivesAFewMessagesAndNoCrash) {
    std::string manyBadLines;
    for (int i = 0; i < 100; ++i) manyBadLines += "garbage\n";
    // A single 1 MiB line with no line end must give one message, not one per chunk.
    const std::string hugeLine(1 << 20, 'A');

    struct Row {
        const char* file;
        std::string contents;
        std::vector<std::string> messages;  // after "FILE: "
    };
    // An empty messages field marks the hundred-bad-lines case, which is checked by count below.
    const Row rows[] = {
        {"many.sym", manyBadLines, {}},
        {"huge.sym", hugeLine, {"line 1: expected NAME EQU VALUE"}},
        {"empty.sym", "", {"no symbols found"}},
        {"prose.cdb", "This is not a debug file.\nNor is this line.", {"no symbols found"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const fs::path path = WriteFile(row.file, row.contents);
        SymbolTable table;
        std::vector<std::string> messages;
        // Even a file with no symbols loads successfully; it just leaves the table empty.
        EXPECT_TRUE(table.LoadFile(path, &messages));
        EXPECT_TRUE(table.Empty());
        if (row.messages.empty()) {
            // One per line up to 20, then a count of the rest.
            ASSERT_EQ(messages.size(), 21u);
            EXPECT_EQ(messages[0], path.string() + ": line 1: expected NAME EQU VALUE");
            EXPECT_EQ(messages[19], path.string() + ": line 20: expected NAME EQU VALUE");
            EXPECT_EQ(messages[20], path.string() + ": ... and 80 more");
        } else {
            std::vector<std::string> expected;
            for (const std::string& message : row.messages)
                expected.push_back(path.string() + ": " + message);
            EXPECT_EQ(messages, expected);
        }
    }
}

}  // namespace
