// Source-level debugging information from SDCC's debug file: the fixture
// program debug/fixtures/cprog.c with its assembler module, built by kuvo-cc
// --debug during the build; small hand-written files for the types, the
// resolution of sources and bad input; and the fixture running on the board,
// stopped at C lines, with its locals read through the debug file.
#include "debug/debug_info.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "debug/symbols.h"
#include "machine/board.h"
#include "machine/fake_host.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgramDir = fs::path(KUVO_DEBUG_FIXTURE_DIR) / "cprog";
const fs::path kSources = fs::path(KUVO_DEBUG_FIXTURE_SOURCES);

// Reads the whole file as bytes; if the file cannot be opened the result is empty, which
// BadInputIsReportedAndSkipped guards against with ASSERT_FALSE(good.empty()).
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode writes the text byte for byte, so the NUL bytes of binary.cdb reach the file
// unchanged.
void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// Builds the deep type chain: Repeated("DG,", 5000) yields 15000 characters of declarators inside
// a single record.
std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// A 64 KiB memory for values read and written without the board.
struct FakeMemory {
    // The whole 16-bit address space, zero-filled, so every uint16_t address indexes inside the
    // vector.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    // The reader and the writer capture this, so the FakeMemory must outlive every call made
    // through them; each test keeps it in scope for all of its reads and writes.
    DebugInfo::MemoryReader Reader() {
        return [this](uint16_t address) { return bytes[address]; };
    }
    DebugInfo::MemoryWriter Writer() {
        return [this](uint16_t address, uint8_t value) { bytes[address] = value; };
    }
    // Stores the bytes at consecutive addresses in the order given, so the tests list multi-byte
    // values low byte first; the uint16_t address wraps from 0xFFFF to 0.
    void Put(uint16_t address, std::vector<uint8_t> values) {
        for (uint8_t value : values) bytes[address++] = value;
    }
};

// Loads the build's fixture debug file once for the whole suite; the tests only reach it through
// the const Info(), so they cannot change what the others see.
class DebugInfoTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from this static function on failure, and any message from a successful
    // load still fails the suite, so the built cprog.cdb must load without complaint.
    static void SetUpTestSuite() {
        info_ = new DebugInfo;
        std::vector<std::string> messages;
        ASSERT_TRUE(info_->Load(kProgramDir / "cprog.cdb", {}, &messages));
        for (const auto& message : messages) ADD_FAILURE() << message;
    }
    static void TearDownTestSuite() {
        delete info_;
        info_ = nullptr;
    }

    const DebugInfo& Info() { return *info_; }
    // Looks the C source up by its absolute path in the source tree.
    int CSource() { return Info().FindSource((kSources / "cprog.c").string()); }
    // Gives the first address of a line with code; a line without any records a failure and yields
    // 0, so the caller can go on checking.
    uint16_t LineAddress(int line) {
        const auto addresses = Info().LineAddresses(CSource(), line);
        EXPECT_FALSE(addresses.empty()) << "line " << line;
        return addresses.empty() ? 0 : addresses.front();
    }
    // Globals are looked up at pc 0 throughout these tests; the static none gives a reference to
    // return after a missing name has been recorded as a failure.
    const DebugInfo::Variable& Global(const std::string& name) {
        const auto* variable = Info().FindVariable(name, 0);
        EXPECT_NE(variable, nullptr) << name;
        static const DebugInfo::Variable none;
        return variable ? *variable : none;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; every test of the suite shares
    // it.
    static DebugInfo* info_;
};

DebugInfo* DebugInfoTest::info_ = nullptr;

// The debug file names exactly two sources, the C file and the assembler module, and their paths
// must resolve to the files in kSources.
TEST_F(DebugInfoTest, SourcesComeFromTheFileKuvoCcWrote) {
    const auto& sources = Info().Sources();
    ASSERT_EQ(sources.size(), 2u);
    const int c = CSource();
    const int assembler = Info().FindSource((kSources / "cprog_asm.s").string());
    ASSERT_GE(c, 0);
    ASSERT_GE(assembler, 0);
    EXPECT_EQ(sources[c].module, "cprog");
    EXPECT_EQ(sources[c].fileName, "cprog.c");
    EXPECT_FALSE(sources[c].assembler);
    EXPECT_TRUE(fs::equivalent(sources[c].path, kSources / "cprog.c"));
    EXPECT_TRUE(sources[assembler].assembler);
    EXPECT_TRUE(fs::equivalent(sources[assembler].path, kSources / "cprog_asm.s"));
    // A client's path elsewhere still finds the only source of that name.
    EXPECT_EQ(Info().FindSource("/elsewhere/project/cprog.c"), c);
    EXPECT_EQ(Info().FindSource("/elsewhere/other.c"), -1);
}

TEST_F(DebugInfoTest, LinesMapToAddressesAndBack) {
    // Every line with code maps to its addresses, and each of those (and the
    // bytes after it, up to the next line) maps back to the line.
    const int c = CSource();
    // These are the lines of cprog.c that the test expects to carry code.
    for (int line : {21, 22, 23, 29, 30, 31, 32, 33, 37, 39, 40, 41, 42, 43}) {
        const uint16_t address = LineAddress(line);
        const auto back = Info().LineAt(address);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->source, c);
        EXPECT_EQ(back->line, line);
        if (line == 23) continue;  // inc de: one byte
        // LineAt reports the start address of the line whose range holds the byte, so the second
        // byte gives back the first address.
        const auto inside = Info().LineAt(static_cast<uint16_t>(address + 1));
        ASSERT_TRUE(inside.has_value());
        EXPECT_EQ(inside->line, line) << "the second byte of line " << line;
        EXPECT_EQ(inside->address, address);
    }
    // Lines without code: none of their own, and the next line that has some.
    EXPECT_TRUE(Info().LineAddresses(c, 27).empty());
    const std::vector<std::pair<int, int>> next = {{27, 29}, {28, 29}, {29, 29}, {38, 39}, {1, 20}};
    for (const auto& [line, expected] : next) EXPECT_EQ(Info().NextLineWithCode(c, line), expected) << line;
    // Past the last line with code there is no answer.
    EXPECT_FALSE(Info().NextLineWithCode(c, 45).has_value());
    // Start-up code and the library have no lines.
    EXPECT_FALSE(Info().LineAt(0x8000).has_value());
}

// Addresses in the assembler module map to the line numbers of cprog_asm.s itself, checked against
// _add3's address from the linker's map file.
TEST_F(DebugInfoTest, AssemblerLinesAreTheSourcesLinesNotTheCompilersListing) {
    const int assembler = Info().FindSource("cprog_asm.s");
    ASSERT_GE(assembler, 0);
    SymbolTable symbols;
    ASSERT_TRUE(symbols.LoadFile(kProgramDir / "cprog.noi", nullptr));
    // value_or(0) lets the test go on if the symbol is missing; the line checks below then fail.
    const uint16_t add3 = symbols.Find("_add3").value_or(0);
    // add a,l (1 byte), add a,#3 (2 bytes), ret.
    const std::vector<std::pair<uint16_t, int>> lines = {
        {add3, 5}, {add3 + 1, 6}, {add3 + 2, 6}, {add3 + 3, 7}};
    for (const auto& [address, line] : lines) {
        const auto found = Info().LineAt(address);
        ASSERT_TRUE(found.has_value()) << address;
        EXPECT_EQ(found->source, assembler);
        EXPECT_EQ(found->line, line);
    }
    EXPECT_EQ(Info().LineAddresses(assembler, 6), std::vector<uint16_t>{static_cast<uint16_t>(add3 + 1)});
    // The compiler's own listing lines of cprog.c are no source's lines.
    for (const auto& source : Info().Sources()) EXPECT_NE(source.fileName, "cprog.asm");
}

// firstLine is the line the function begins on, bodyLine its first line with code, and bodyAddress
// that line's first address.
TEST_F(DebugInfoTest, Functions) {
    SymbolTable symbols;
    ASSERT_TRUE(symbols.LoadFile(kProgramDir / "cprog.noi", nullptr));
    struct Case {
        const char* name;
        bool isStatic;
        int firstLine, bodyLine;
    };
    for (const Case& c :
         {Case{"main", false, 36, 37}, Case{"sum", false, 26, 29}, Case{"scale", true, 20, 21}}) {
        SCOPED_TRACE(c.name);
        const auto* function = Info().FindFunction(c.name);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->isStatic, c.isStatic);
        EXPECT_EQ(function->source, CSource());
        EXPECT_EQ(Info().Modules()[function->module], "cprog");
        EXPECT_EQ(function->firstLine, c.firstLine);
        EXPECT_EQ(function->bodyLine, c.bodyLine);
        EXPECT_EQ(function->bodyAddress, LineAddress(c.bodyLine));
        EXPECT_LT(function->start, function->end);
        // Both start and end are inside the function, so FunctionAt treats the end address as
        // included.
        EXPECT_EQ(Info().FunctionAt(function->start), function);
        EXPECT_EQ(Info().FunctionAt(function->end), function);
        EXPECT_EQ(Info().FunctionAt(LineAddress(c.bodyLine)), function);
        // A function's type is a function type whose target is the return type; all three
        // functions return int.
        const DebugInfo::Type* result = Info().TypeAt(Info().TypeAt(function->type)->target);
        EXPECT_EQ(result->name, "int");
        // Only the non-static functions are checked against a linker symbol.
        if (!c.isStatic) {
            EXPECT_EQ(symbols.Find(std::string("_") + c.name), function->start);
        }
    }
    // sum leaves by a jump and has no end record: it still ends before main.
    EXPECT_LT(Info().FindFunction("sum")->end, Info().FindFunction("main")->start);
    EXPECT_EQ(Info().FunctionAt(0x8000), nullptr);
}

TEST_F(DebugInfoTest, VariablesWithTypesAndPlaces) {
    using S = DebugInfo::Storage;
    struct Case {
        const char* function;  // null: global or file static
        const char* name;
        const char* type;
        S storage;
        // The offset is only compared for stack variables: c lies at +4, buf at -6 and k at -2.
        int offset;
        // Register locals list their registers low byte first: a's int lives in c then b, so BC
        // holds it.
        std::vector<std::string> registers;
    };
    const std::vector<Case> cases = {
        {nullptr, "origin", "struct pt", S::Memory, 0, {}},
        {nullptr, "total", "long", S::Memory, 0, {}},
        {nullptr, "bytes", "unsigned char [4]", S::Memory, 0, {}},
        {nullptr, "delta", "signed char", S::Memory, 0, {}},
        {nullptr, "where", "int *", S::Memory, 0, {}},
        {nullptr, "hits", "unsigned int", S::Memory, 0, {}},
        {"sum", "a", "int", S::Registers, 0, {"c", "b"}},
        {"sum", "b", "int", S::Registers, 0, {"e", "d"}},
        {"sum", "c", "int", S::Stack, 4, {}},
        {"sum", "buf", "int [3]", S::Stack, -6, {}},
        {"sum", "calls", "int", S::Memory, 0, {}},
        {"scale", "r", "int", S::Registers, 0, {"e", "d"}},
        {"main", "k", "int", S::Stack, -2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Locals are looked up at their function's body address, where they are in scope.
        const uint16_t pc = c.function ? Info().FindFunction(c.function)->bodyAddress : 0;
        const auto* variable = Info().FindVariable(c.name, pc);
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(Info().TypeAt(variable->type)->name, c.type);
        EXPECT_EQ(variable->storage, c.storage);
        if (c.storage == S::Stack) {
            EXPECT_EQ(variable->offset, c.offset);
        }
        EXPECT_EQ(variable->registers, c.registers);
        // hits is the one file-static global; the other globals are Global, and every function's
        // variable is Local, including calls, which is kept in memory.
        EXPECT_EQ(variable->scope, !c.function ? (std::string(c.name) == "hits" ? DebugInfo::Scope::File
                                                                                : DebugInfo::Scope::Global)
                                               : DebugInfo::Scope::Local);
    }
    // The locals of a function are its own; the addresses of globals are the linker's.
    std::vector<std::string> names;
    for (const auto* local : Info().LocalsAt(LineAddress(33))) names.push_back(local->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "buf", "c", "calls"}));
    SymbolTable symbols;
    ASSERT_TRUE(symbols.LoadFile(kProgramDir / "cprog.noi", nullptr));
    // A global's address must agree with the linker's map.
    EXPECT_EQ(Global("total").address, symbols.Find("_total").value_or(0));
    // A local of another function is not in scope.
    EXPECT_EQ(Info().FindVariable("buf", LineAddress(41)), nullptr);
}

TEST_F(DebugInfoTest, ValuesAreFormattedAndHaveChildren) {
    FakeMemory memory;
    const auto& origin = Global("origin");
    // Little-endian 0xF9,0xFF is 0xFFF9, -7 as an int, and 'a','b',0 fill the three bytes of n.
    memory.Put(origin.address, {0xF9, 0xFF, 'a', 'b', 0});  // {-7, "ab"}
    // 0xFFFE7960 read as a signed long is -100000.
    memory.Put(Global("total").address, {0x60, 0x79, 0xFE, 0xFF});
    memory.Put(Global("bytes").address, {1, 2, 250, 4});
    // A signed char 0xFD shows as a hex escape with its value, -3.
    memory.Put(Global("delta").address, {0xFD});
    memory.Put(Global("letter").address, {'K'});
    memory.Put(Global("where").address, {0x23, 0x81});
    // hits is unsigned, so 0xFFFF reads as 65535, not -1.
    memory.Put(Global("hits").address, {0xFF, 0xFF});
    // pc 0 with no registers and no entry SP is enough for values that live at fixed addresses.
    const DebugInfo::Frame frame{0, nullptr, std::nullopt};
    const std::map<std::string, std::string> expected = {
        {"origin", "{x = -7, n = \"ab\"}"},
        {"total", "-100000"},
        {"bytes", "{1, 2, 250, 4}"},
        {"delta", "'\\xfd' (-3)"},
        {"letter", "'K' (75)"},
        {"where", "0x8123"},
        {"hits", "65535"},
    };
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(Info().Read(Global(name), frame, memory.Reader()).text, text) << name;
    }

    const auto value = Info().Read(origin, frame, memory.Reader());
    ASSERT_TRUE(value.hasChildren);
    const auto members = Info().Children(value, frame, memory.Reader());
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "x");
    EXPECT_EQ(members[0].text, "-7");
    // x starts at the structure's address; n follows it at +2, after the two bytes of the int.
    EXPECT_EQ(members[0].place.address, origin.address);
    EXPECT_EQ(members[1].name, "n");
    EXPECT_EQ(members[1].typeName, "unsigned char [3]");
    EXPECT_EQ(members[1].place.address, origin.address + 2);
    const auto letters = Info().Children(members[1], frame, memory.Reader());
    ASSERT_EQ(letters.size(), 3u);
    // Each child carries a C expression built from its parent's path.
    EXPECT_EQ(letters[1].expression, "origin.n[1]");
    EXPECT_EQ(letters[1].text, "'b' (98)");
    // A NUL byte is shown as '\0' with its value.
    EXPECT_EQ(letters[2].text, "'\\0' (0)");

    // A pointer's child is what it points at.
    memory.Put(0x8123, {0x2A, 0x00});
    const auto pointer = Info().Read(Global("where"), frame, memory.Reader());
    const auto target = Info().Children(pointer, frame, memory.Reader());
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0].name, "*where");
    EXPECT_EQ(target[0].text, "42");
}

TEST_F(DebugInfoTest, EvaluatesCNamesInTheScopeOfPc) {
    FakeMemory memory;
    memory.Put(Global("origin").address, {0xF9, 0xFF, 'a', 'b', 0});
    // where points at 0x9000, holding the ints 5 and 6; where[1] reads at 0x9002, so indexing a
    // pointer steps by the two bytes of an int.
    memory.Put(Global("where").address, {0x00, 0x90});
    memory.Put(0x9000, {5, 0, 6, 0});
    // In main, entered with SP = 0xFEF0. No code here shows a frame
    // pointer: k, at offset -2, lies just below the return address.
    const DebugInfo::Frame frame{LineAddress(41), nullptr, 0xFEF0};
    // The bytes 0xF1,0x00 make k read 241.
    memory.Put(0xFEEE, {0xF1, 0x00});
    // Spaces between tokens are allowed, as "origin . n [1]" shows.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"origin.x", "-7"}, {"origin . n [1]", "'b' (98)"}, {"*where", "5"}, {"where[1]", "6"}, {"k", "241"},
        {"hits", "0"},
    };
    for (const auto& [text, shown] : good) {
        std::string error;
        const auto value = Info().Evaluate(text, frame, memory.Reader(), &error);
        ASSERT_TRUE(value.has_value()) << text << ": " << error;
        EXPECT_EQ(value->text, shown) << text;
    }
    // Each refused expression must give exactly this message.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"nothing", "unknown name 'nothing'"},
        {"origin.y", "struct pt has no member 'y'"},
        {"origin.n[3]", "index 3 is outside origin.n (3 elements)"},
        {"total.x", "'total' is not a structure"},
        {"*total", "'total' is not a pointer"},
        {"buf", "unknown name 'buf'"},  // sum's, not main's
        {"origin +", "unexpected '+' after origin"},
    };
    for (const auto& [text, message] : bad) {
        std::string error;
        EXPECT_FALSE(Info().Evaluate(text, frame, memory.Reader(), &error).has_value()) << text;
        EXPECT_EQ(error, message);
    }
}

TEST_F(DebugInfoTest, ValuesAreEncodedAndAssigned) {
    auto typeOf = [&](const char* name) { return Global(name).type; };
    struct Case {
        const char* variable;
        const char* text;
        std::vector<uint8_t> bytes;  // empty: refused
    };
    // Encode checks the text against the type's range: hits, two unsigned bytes, takes -1 as
    // 0xFFFF but refuses 65536; delta takes -128 and character literals but not 300; a pointer
    // takes 0 to 0xFFFF only; structures and arrays refuse plain numbers.
    const std::vector<Case> cases = {
        {"hits", "1000", {0xE8, 0x03}},
        {"hits", "-1", {0xFF, 0xFF}},
        {"hits", "65536", {}},
        {"delta", "-128", {0x80}},
        {"delta", "'A'", {0x41}},
        {"delta", "'\\n'", {0x0A}},
        {"delta", "300", {}},
        {"total", "-100000", {0x60, 0x79, 0xFE, 0xFF}},
        {"total", "0x12345678", {0x78, 0x56, 0x34, 0x12}},
        {"where", "0x8123", {0x23, 0x81}},
        {"where", "-1", {}},
        {"where", "0x10000", {}},
        {"origin", "1", {}},
        {"bytes", "1", {}},
        {"hits", "twelve", {}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto bytes = Info().Encode(typeOf(c.variable), c.text, &error);
        if (c.bytes.empty()) {
            EXPECT_FALSE(bytes.has_value()) << c.variable << " = " << c.text;
            // A refusal always comes with an error message.
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(bytes.has_value()) << c.variable << " = " << c.text << ": " << error;
            EXPECT_EQ(*bytes, c.bytes) << c.variable << " = " << c.text;
        }
    }

    // Assigned to memory and to a register local.
    FakeMemory memory;
    Z80Registers registers{};
    registers.DE = 0x1234;
    // No entry SP is needed here: r lives in registers and origin at a fixed address.
    const DebugInfo::Frame frame{LineAddress(22), &registers, std::nullopt};
    auto origin = Info().Read(Global("origin"), frame, memory.Reader());
    auto x = Info().Children(origin, frame, memory.Reader())[0];
    std::string error;
    // Assigning -2 to origin.x writes 0xFFFE little-endian, 0xFE then 0xFF.
    ASSERT_TRUE(Info().Assign(x, "-2", memory.Reader(), memory.Writer(), &registers, &error)) << error;
    EXPECT_EQ(memory.bytes[Global("origin").address], 0xFE);
    EXPECT_EQ(memory.bytes[Global("origin").address + 1], 0xFF);
    const auto r = Info().Evaluate("r", frame, memory.Reader(), &error);
    ASSERT_TRUE(r.has_value()) << error;
    // e then d read as 0x1234, which is 4660.
    EXPECT_EQ(r->text, "4660");
    ASSERT_TRUE(Info().Assign(*r, "500", memory.Reader(), memory.Writer(), &registers, &error)) << error;
    // 500 is 0x01F4, written into DE.
    EXPECT_EQ(registers.DE, 0x01F4u);
    // Without a register set there is nowhere to put a register local's value, so the assignment
    // is refused.
    EXPECT_FALSE(Info().Assign(*r, "1", memory.Reader(), memory.Writer(), nullptr, &error));
}

// ---- Hand-written debug files ----------------------------------------------------

class DebugInfoFileTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, named from the process id and the test name; any
    // leftover copy is removed first.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("kuvo_debug_info_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(DebugInfoTypes, TypeChainsNameTheirTypes) {
    // Records as SDCC writes them for these declarations.
    const std::string text =
        "M:types\n"
        "T:Ftypes$u[({0}S:S$l$0_0$0({4}SL:S),Z,0,0)({0}S:S$b$0_0$0({4}DA4d,SC:U),Z,0,0)]\n"
        "T:Ftypes$node[({0}S:S$next$0_0$0({2}DG,STnode:S),Z,0,0)({2}S:S$val$0_0$0({4}STu:S),Z,0,0)"
        "({6}S:S$flags$0_0$0({1}SB0$3:U),Z,0,0)({6}S:S$more$0_0$0({1}SB3$5:U),Z,0,0)]\n"
        "S:G$ll$0_0$0({8}SI:S),E,0,0\n"
        "S:G$ull$0_0$0({8}SI:U),E,0,0\n"
        "S:G$fl$0_0$0({4}SF:S),E,0,0\n"
        "S:G$bo$0_0$0({1}:S),E,0,0\n"
        "S:G$pp$0_0$0({2}DG,DG,SC:U),E,0,0\n"
        "S:G$arr2$0_0$0({12}DA2d,DA3d,SI:S),E,0,0\n"
        "S:G$nd$0_0$0({7}STnode:S),E,0,0\n"
        "S:G$un$0_0$0({4}STu:S),E,0,0\n"
        "S:G$fp$0_0$0({2}DC,DF,SI:S),E,0,0\n"
        "S:G$vp$0_0$0({2}DG,SV:S),E,0,0\n"
        "S:G$port$0_0$0({1}SC:U),I,0,0\n"
        "L:G$nd$0_0$0:9000\n"
        "L:G$port$0_0$0:3E\n";
    // LoadText parses the records directly, with the given name used in messages.
    DebugInfo info;
    std::vector<std::string> messages;
    info.LoadText(text, "types.cdb", &messages);
    EXPECT_TRUE(messages.empty()) << messages.front();
    const std::map<std::string, std::string> names = {
        {"ll", "long long"},
        {"ull", "unsigned long long"},
        {"fl", "float"},
        {"bo", "_Bool"},
        {"pp", "unsigned char **"},
        {"arr2", "int [2][3]"},
        {"nd", "struct node"},
        {"un", "union u"},
        {"fp", "int (*)()"},
        {"vp", "void *"},
        {"port", "unsigned char"},
    };
    // The expected names show how each chain reads, from simple types through pointers, nested
    // arrays, structures, unions and function pointers.
    for (const auto& [name, type] : names) {
        const auto* variable = info.FindVariable(name, 0);
        ASSERT_NE(variable, nullptr) << name;
        EXPECT_EQ(info.TypeAt(variable->type)->name, type) << name;
    }
    // arr2 takes 12 bytes: 2 rows of 3 two-byte ints.
    EXPECT_EQ(info.TypeAt(info.FindVariable("arr2", 0)->type)->size, 12);
    EXPECT_EQ(info.TypeAt(info.TypeAt(info.FindVariable("arr2", 0)->type)->target)->name, "int [3]");

    // A structure that points at itself, a union and bit-fields, read from memory.
    FakeMemory memory;
    // next = 0x9000, the node's own address; u holds 0x12345678; 0x2D is 101101 in binary, so
    // flags (bits 0 to 2) is 5 and more (bits 3 to 7) is 5.
    memory.Put(0x9000, {0x00, 0x90, 0x78, 0x56, 0x34, 0x12, 0x2D});  // next = itself, flags 5, more 5
    const DebugInfo::Frame frame;
    const auto node = info.Read(*info.FindVariable("nd", 0), frame, memory.Reader());
    const auto members = info.Children(node, frame, memory.Reader());
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].typeName, "struct node *");
    EXPECT_EQ(members[1].typeName, "union u");
    // The union's first member reads 0x12345678 as 305419896.
    EXPECT_EQ(info.Children(members[1], frame, memory.Reader())[0].text, "305419896");
    EXPECT_EQ(members[2].text, "5");
    EXPECT_EQ(members[3].text, "5");
    // Following next gives a struct node again, so the self reference resolves to the same type.
    EXPECT_EQ(info.Children(members[0], frame, memory.Reader())[0].typeName, "struct node");
    std::string error;
    // 17 shifted into bits 3 to 7 is 0x88; keeping flags' 5 gives 0x8D.
    ASSERT_TRUE(info.Assign(members[3], "17", memory.Reader(), memory.Writer(), nullptr, &error)) << error;
    EXPECT_EQ(memory.bytes[0x9006], 0x8D);  // flags kept
    // 8 does not fit the three bits of flags, so the assignment is refused.
    EXPECT_FALSE(info.Assign(members[2], "8", memory.Reader(), memory.Writer(), nullptr, &error));
    // A port variable has no value read from memory.
    EXPECT_EQ(info.Read(*info.FindVariable("port", 0), frame, memory.Reader()).text, "<I/O port 0x3e>");
}

// The debug file names two C modules and two assembler modules, each with one line record.
TEST_F(DebugInfoFileTest, SourcesResolveThroughTheListThenTheRootThenTheName) {
    const std::string cdb =
        "M:one\nM:two\n"
        "L:C$one.c$3$1_0$1:8000\n"
        "L:C$two.c$4$1_0$1:8010\n"
        "L:A$util$7:8020\n"
        "L:A$lost$2:8030\n";
    WriteText(dir_ / "prog.cdb", cdb);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "root" / "deep");
    WriteText(dir_ / "a" / "one.c", "");
    WriteText(dir_ / "root" / "deep" / "two.c", "");
    WriteText(dir_ / "root" / "util.asm", "");
    // prog.sources, next to prog.cdb, maps modules to paths; its third line is malformed and is
    // reported with its line number while loading goes on.
    WriteText(dir_ / "prog.sources", "one\t" + (dir_ / "a" / "one.c").string() +
                                         "\n"
                                         "two\t/gone/away/two.c\n"
                                         "broken line\n");
    DebugInfo info;
    std::vector<std::string> messages;
    // The second argument is the root searched for sources by file name.
    ASSERT_TRUE(info.Load(dir_ / "prog.cdb", dir_ / "root", &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (dir_ / "prog.sources").string() + ": line 3: expected MODULE<tab>PATH");
    std::map<std::string, std::string> paths;
    for (const auto& source : info.Sources()) paths[source.module] = source.path;
    // A listed path that exists is used as given.
    EXPECT_EQ(paths["one"], (dir_ / "a" / "one.c").string());              // the list
    // two's listed path is gone, so its file name is found under the root, here one directory
    // down.
    EXPECT_EQ(paths["two"], (dir_ / "root" / "deep" / "two.c").string());  // moved: found under the root
    // util has no list entry, and util.asm is found under the root.
    EXPECT_EQ(paths["util"], (dir_ / "root" / "util.asm").string());       // the root
    // lost is found nowhere and keeps the bare name lost.s.
    EXPECT_EQ(paths["lost"], "lost.s");                                    // the bare name
    // The full path and the bare file name find the same source.
    EXPECT_EQ(info.FindSource((dir_ / "a" / "one.c").string()), info.FindSource("one.c"));
    EXPECT_EQ(info.LineAt(0x8020)->source, info.FindSource("util.asm"));

    // Without a root the list's path is kept even when it is gone.
    ASSERT_TRUE(info.Load(dir_ / "prog.cdb", {}, nullptr));
    EXPECT_EQ(info.Sources()[info.FindSource("two.c")].path, "/gone/away/two.c");
}

TEST_F(DebugInfoFileTest, TwoSourcesOfOneNameAreFoundOnlyByPath) {
    WriteText(dir_ / "prog.cdb", "L:C$one.c$3$1_0$1:8000\nL:A$two$4:8010\n");
    WriteText(dir_ / "prog.sources", "one\t/p/a/main.c\ntwo\t/p/b/main.c\n");
    DebugInfo info;
    ASSERT_TRUE(info.Load(dir_ / "prog.cdb", {}, nullptr));
    const int a = info.FindSource("/p/a/main.c");
    // The path is compared after "./" is normalised away, so it still finds b's source.
    const int b = info.FindSource("/p/b/./main.c");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(info.FindSource("/elsewhere/main.c"), -1);
    // Two sources are named main.c, so the bare name finds neither.
    EXPECT_EQ(info.FindSource("main.c"), -1);
}

TEST_F(DebugInfoFileTest, BadInputIsReportedAndSkipped) {
    const std::string good = ReadText(kProgramDir / "cprog.cdb");
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* what;
        std::string text;
        std::string firstMessage;  // empty: any
    };
    // Each case is a broken file; an empty firstMessage accepts any message.
    const std::vector<Case> cases = {
        {"truncated in a line", good.substr(0, good.size() / 2 + 7), ""},
        {"garbage", "hello world\n\x01\x02\x03 ((((\n", "bad.cdb: line 1: expected KIND:RECORD"},
        {"unknown kind", "Q:whatever\n", "bad.cdb: line 1: unknown record kind 'Q'"},
        {"unbalanced type", "S:G$x$0_0$0({2}SI:S,E,0,0\n", ""},
        {"bad linker record", "L:C$a.c$x$1_0$1:8000\nL:G$y:zz\n",
         "bad.cdb: line 1: expected L:C$FILE$LINE$LEVEL$BLOCK:ADDRESS"},
        {"absurd numbers", "S:G$x$0_0$0({99999999999}DA99999999999d,SI:S),E,0,0\nL:G$x$0_0$0:FFFFFFFFFF\n",
         ""},
        {"deep type", "S:G$x$0_0$0({2}" + Repeated("DG,", 5000) + "SI:S),E,0,0\n", ""},
        {"empty", "", "bad.cdb: no debugging records found"},
        {"structure without end", "T:Fm$s[({0}S:S$a$0_0$0({2}SI:S),Z,0,0\nS:G$v$0_0$0({2}STs:S),E,0,0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugInfo info;
        std::vector<std::string> messages;
        info.LoadText(c.text, "bad.cdb", &messages);
        // A file cut mid-line and the deep type may load without any message; every other case
        // must give at least one.
        if (std::string(c.what) != "truncated in a line" && std::string(c.what) != "deep type") {
            ASSERT_FALSE(messages.empty());
        }
        if (!c.firstMessage.empty()) {
            EXPECT_EQ(messages.front(), c.firstMessage);
        }
        // The test allows no more than 21 messages per file.
        EXPECT_LE(messages.size(), 21u);
        // Whatever was read answers questions without harm.
        FakeMemory memory;
        // Reads every variable from zeroed memory and expands two levels of children, so any types
        // left half-built are exercised.
        for (const auto& variable : info.Variables()) {
            const auto value = info.Read(variable, DebugInfo::Frame{}, memory.Reader());
            for (const auto& child : info.Children(value, DebugInfo::Frame{}, memory.Reader(), 0, 16)) {
                (void)info.Children(child, DebugInfo::Frame{}, memory.Reader(), 0, 16);
            }
        }
        // The uint32_t counter lets the loop end at 0x8200 without wrapping.
        for (uint32_t address = 0x8000; address < 0x8200; ++address)
            (void)info.LineAt(static_cast<uint16_t>(address));
    }
    // A truncated file keeps what came before the cut.
    DebugInfo info;
    info.LoadText(good.substr(0, good.find("L:C$cprog.c$36")), "cut.cdb", nullptr);
    EXPECT_NE(info.FindFunction("scale"), nullptr);

    // Files that cannot be read at all.
    WriteText(dir_ / "binary.cdb", std::string("M:x\n\0\0\0", 7));
    // A missing file, a file with NUL bytes and a directory each fail with one "cannot read"
    // message and leave info empty, although it held cut.cdb before.
    for (const fs::path& file : {dir_ / "missing.cdb", dir_ / "binary.cdb", dir_}) {
        std::vector<std::string> messages;
        EXPECT_FALSE(info.Load(file, {}, &messages)) << file;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("debug info: cannot read " + file.string() + ": ", 0), 0u) << messages[0];
        EXPECT_TRUE(info.Empty());
    }
}

// ---- On the board ----------------------------------------------------------------

constexpr uint64_t kFrame = 319488;

// BoardTest supplies dir_ and MakeBoard for a board run on the fake host.
class DebugInfoBoardTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        // The board reads its files from the test's directory, so they are copied there first.
        for (const char* name : {"config.txt", "boot.bin", "sdcard.img", "cprog.noi", "cprog.cdb"})
            fs::copy_file(kProgramDir / name, dir_ / name);
        board = &MakeBoard();
        ASSERT_TRUE(info.Load(kProgramDir / "cprog.cdb", {}, nullptr));
        board->Debugger().SetAttached(true);  // the call stack, for the frames' entries
    }

    // Runs to the first statement of a C line, and gives the innermost frame.
    DebugInfo::Frame RunToLine(int line) {
        const int source = info.FindSource("cprog.c");
        const auto addresses = info.LineAddresses(source, line);
        EXPECT_FALSE(addresses.empty());
        Breakpoint breakpoint;
        // The breakpoint address is given as decimal text.
        breakpoint.addressText = std::to_string(addresses.front());
        std::string error;
        const int id = board->Debugger().AddBreakpoint(breakpoint, &error);
        EXPECT_NE(id, 0) << error;
        board->Debugger().Resume();
        bool stopped = false;
        // Runs in slices of 300000 cycles, up to 300 * kFrame cycles in all; Execute returning
        // false is taken as the stop at the breakpoint.
        for (uint64_t spent = 0; spent < 300 * kFrame && !stopped; spent += 300000) {
            board->CycleBudget = 300000;
            board->BudgetPeriod = 18750;
            stopped = !board->Execute();
        }
        EXPECT_TRUE(stopped) << "line " << line;
        // The breakpoint is removed so the next RunToLine stops only at its own line.
        board->Debugger().Remove(id);
        EXPECT_EQ(board->Registers().PC, addresses.front());
        DebugInfo::Frame frame;
        frame.pc = static_cast<uint16_t>(board->Registers().PC);
        frame.registers = &board->Registers();
        const auto& stack = board->Debugger().CallStack();
        // The innermost call-stack entry gives the SP the current function was entered with.
        if (!stack.empty()) frame.entrySp = stack.back().sp;
        return frame;
    }
    DebugInfo::MemoryReader Memory() {
        // PeekMemory reads the board's memory for the value readers.
        return [this](uint16_t address) { return board->PeekMemory(address); };
    }
    // A failed evaluation returns its error as text, so a mismatch shows the reason.
    std::string Text(const std::string& expression, const DebugInfo::Frame& frame) {
        std::string error;
        const auto value = info.Evaluate(expression, frame, Memory(), &error);
        return value ? value->text : "error: " + error;
    }

    TKUVOBoard* board = nullptr;
    DebugInfo info;
};

TEST_F(DebugInfoBoardTest, LocalsOnTheStackAndInRegistersReadTheirTrueValues) {
    // sum(10, 20, 30) at its return statement: a and b in registers, c
    // above the return address, buf below the frame base.
    auto frame = RunToLine(33);
    ASSERT_TRUE(frame.entrySp.has_value());
    const auto* sum = info.FindFunction("sum");
    // IX is two below the SP the function was entered with.
    EXPECT_TRUE(info.HasFramePointer(*sum, Memory()));
    EXPECT_EQ(*frame.entrySp - 2, board->Registers().IX);
    // EntrySp, worked out without the call stack, must agree with it.
    EXPECT_EQ(info.EntrySp(*sum, DebugInfo::Frame{frame.pc, frame.registers, std::nullopt}, Memory()),
              frame.entrySp);
    // Each value is read once with the call stack's entry SP and once with none, where it must
    // come from IX.
    for (auto entry : {frame.entrySp, std::optional<uint16_t>()}) {  // from the call stack, and from IX alone
        frame.entrySp = entry;
        EXPECT_EQ(Text("a", frame), "10");
        EXPECT_EQ(Text("b", frame), "20");
        EXPECT_EQ(Text("c", frame), "30");
        EXPECT_EQ(Text("buf", frame), "{10, 20, 30}");
        EXPECT_EQ(Text("buf[2]", frame), "30");
        EXPECT_EQ(Text("calls", frame), "1");
    }

    // scale(60): r = 180 held in DE.
    frame = RunToLine(22);
    EXPECT_EQ(Text("r", frame), "180");
    // r's place names its registers, low byte first.
    EXPECT_EQ(info.Read(*info.FindVariable("r", frame.pc), frame, Memory()).place.registers,
              (std::vector<std::string>{"e", "d"}));

    // Back in main, which has no frame pointer: k = 60 + 181 on the stack,
    // and where points at it.
    frame = RunToLine(41);
    // main has no frame pointer, yet EntrySp must still match the call stack.
    EXPECT_FALSE(info.HasFramePointer(*info.FindFunction("main"), Memory()));
    EXPECT_EQ(info.EntrySp(*info.FindFunction("main"),
                           DebugInfo::Frame{frame.pc, frame.registers, std::nullopt}, Memory()),
              frame.entrySp);
    // k = 60 + 181 = 241.
    EXPECT_EQ(Text("k", frame), "241");
    EXPECT_EQ(Text("*where", frame), "241");
    const auto k = info.Evaluate("k", frame, Memory(), nullptr);
    ASSERT_TRUE(k.has_value());
    char where[16];
    // A pointer's text is its target address as 0x followed by four lowercase hex digits.
    std::snprintf(where, sizeof where, "0x%04x", k->place.address);
    EXPECT_EQ(Text("where", frame), where);
    EXPECT_EQ(Text("origin", frame), "{x = -7, n = \"ab\"}");
    EXPECT_EQ(Text("total", frame), "-100000");

    // A value set through the debug file lands where the program reads it.
    std::string error;
    // k lives on the stack, so the assignment reaches the board through WriteMemory.
    ASSERT_TRUE(info.Assign(
        *k, "5", Memory(), [this](uint16_t a, uint8_t v) { board->WriteMemory(a, v); }, &board->Registers(),
        &error))
        << error;
    EXPECT_EQ(Text("k", frame), "5");
}

}  // namespace
