// The debugger's expression language: every operand kind, the operators'
// precedence and associativity, the memory operand rule, the errors with
// their columns, and garbage that must give an error and never a crash.
#include "debug/expression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Row {
    const char* text;
    int64_t value;
};

// A processor stopped with a distinct value in every register, and memory
// that holds 0xEE except at the addresses the rows read.
class ExpressionTest : public ::testing::Test {
protected:
    // Every address that no statement below plants reads 0xEE. A wrong address therefore shows up
    // as 0xEE, not as a plausible value.
    ExpressionTest() : memory_(0x10000, 0xEE) {
        regs_.AF = 0x12D5;  // F: S Z H PV C set, N clear
        regs_.BC = 0x3456;
        regs_.DE = 0x789A;
        // H reads 0x80 and L reads 0x01. (HL) therefore reads address 0x8001, which holds 0x5A.
        regs_.HL = 0x18001;  // bits above 15 are not part of the pair
        regs_.IX = 0x4321;
        regs_.IY = 0xFFFE;
        regs_.SP = 0xF000;
        regs_.PC = 0x0123;
        regs_.AF_ = 0xA1B2;
        regs_.BC_ = 0xC3D4;
        regs_.DE_ = 0xE5F6;
        regs_.HL_ = 0x0718;
        regs_.I = 0x13F;
        // R reads 0xFF here: bits 6 to 0 of 0x1FF give 0x7F, and bit 7 comes from R7's 0x80.
        regs_.R = 0x1FF;  // counts on past 7 bits
        regs_.R7 = 0x80;
        memory_[0x8001] = 0x5A;  // (HL)
        memory_[0x8002] = 0x5B;
        memory_[0x8003] = 0x5C;
        memory_[0x4326] = 0x26;  // (IX+5)
        memory_[0x4327] = 0x27;  // (IX+6)
        // IY is 0xFFFE, so IY-1 is 0xFFFD. IY+2 is 0x10000, which wraps to address 0. Together
        // with 0xFFFF and 0x0000, word(0xFFFF) reads low byte 0x34 then high byte 0x12, giving
        // 0x1234.
        memory_[0xFFFD] = 0xFD;  // (IY-1)
        memory_[0xFFFF] = 0x34;
        memory_[0x0000] = 0x12;  // (IY+2), wrapped
        memory_[0xF000] = 0x78;  // (SP)
        memory_[0xF001] = 0x56;
        memory_[0x0123] = 0xC9;  // (PC)
        memory_[0x0718] = 0x71;  // (HL')
        // The inner (HL) reads 0x5A. byte() then reads address 0x005A, which holds 0x99.
        memory_[0x005A] = 0x99;  // byte((HL))
        // 0x8001 + 0x3456 = 0xB457.
        memory_[0xB457] = 0xB4;  // (HL+BC)
        // The context borrows regs_ and memory_ through a pointer and a lambda that captures this.
        // Tests that change regs_ after construction are therefore seen by every later Eval.
        context_.registers = &regs_;
        // The address is a uint16_t, so the index is always below the 0x10000 bytes of memory_.
        context_.peek = [this](uint16_t address) { return memory_[address]; };
        // These values are what the names value and address read, when parsing allows them.
        context_.value = 0x42;
        context_.address = 0xC000;
    }

    // Parses text, which must be valid, and evaluates it.
    int64_t Eval(std::string_view text, const SymbolResolver& symbols = nullptr,
                 ExpressionOptions options = {}) {
        std::string error;
        const std::optional<Expression> e = Expression::Parse(text, symbols, &error, options);
        EXPECT_TRUE(e.has_value()) << "'" << text << "': " << error;
        // A failed parse is already reported by the EXPECT_TRUE. The -999 keeps the caller's
        // comparison running and failing too.
        return e ? e->Evaluate(context_) : -999;
    }

    // Parses text, which must be refused, and returns the message.
    static std::string Error(std::string_view text, const SymbolResolver& symbols = nullptr,
                             ExpressionOptions options = {}) {
        std::string error;
        // Error is static because it never evaluates, so it needs neither registers nor memory.
        EXPECT_FALSE(Expression::Parse(text, symbols, &error, options).has_value()) << "'" << text << "'";
        return error;
    }

    Z80Registers regs_{};
    std::vector<uint8_t> memory_;
    ExpressionContext context_;
};

// A parenthesis reads memory only when it holds a 16-bit register with + and - terms. (HL*2), (A),
// (-HL) and (HL==…) just group. In ((HL)) the inner pair reads and the outer one groups, while
// (IX+(5)) still reads. Numbers may be decimal, 0x, a trailing h or a leading $, up to 0xFFFFFFFF.
// byte() and word() reduce their address to 16 bits, so byte(0x18002) reads 0x8002 and byte(-1)
// reads 0xFFFF.
TEST_F(ExpressionTest, ReadsEveryRegisterNumberFormAndMemoryOperand) {
    // clang-format off
    const Row rows[] = {
        // 8- and 16-bit registers, the alternate set, index halves, I and R
        {"A", 0x12}, {"F", 0xD5}, {"B", 0x34}, {"C", 0x56}, {"D", 0x78}, {"E", 0x9A}, {"H", 0x80}, {"L", 0x01},
        {"AF", 0x12D5}, {"BC", 0x3456}, {"DE", 0x789A}, {"HL", 0x8001},
        {"IX", 0x4321}, {"IY", 0xFFFE}, {"SP", 0xF000}, {"PC", 0x0123},
        {"AF'", 0xA1B2}, {"BC'", 0xC3D4}, {"DE'", 0xE5F6}, {"HL'", 0x0718},
        {"A'", 0xA1}, {"F'", 0xB2}, {"B'", 0xC3}, {"C'", 0xD4}, {"D'", 0xE5}, {"E'", 0xF6}, {"H'", 0x07}, {"L'", 0x18},
        {"IXH", 0x43}, {"IXL", 0x21}, {"IYH", 0xFF}, {"IYL", 0xFE}, {"I", 0x3F}, {"R", 0xFF},
        // names of registers ignore case
        {"hl", 0x8001}, {"Ix", 0x4321}, {"af'", 0xA1B2}, {"ixh", 0x43}, {"c'", 0xD4},
        // numbers
        {"31", 31}, {"007", 7}, {"0", 0}, {"4294967295", 0xFFFFFFFF},
        {"0x1F", 31}, {"0X1f", 31}, {"0xFFFFFFFF", 0xFFFFFFFF},
        {"1Fh", 31}, {"0FFH", 255}, {"10h", 16}, {"0FFFFFFFFh", 0xFFFFFFFF},
        {"$1F", 31}, {"$ffff", 0xFFFF},
        // Z80 memory operands: a 16-bit register and + and - terms
        {"(HL)", 0x5A}, {"( hl )", 0x5A}, {"(HL)+1", 0x5B}, {"(IX+5)", 0x26}, {"(IX + 2*3)", 0x27},
        {"(IX+7-1)", 0x27}, {"(IY-1)", 0xFD}, {"(IY+2)", 0x12}, {"(HL+BC)", 0xB4}, {"(SP)", 0x78},
        {"(PC)", 0xC9}, {"(HL')", 0x71}, {"((HL))", 0x5A}, {"(IX+(5))", 0x26},
        // other parentheses group
        {"(1+2)*3", 9}, {"(HL*2)", 0x10002}, {"(HL==0x8001)", 1}, {"(2+HL)", 0x8003}, {"(A)", 0x12},
        {"(-HL)", -0x8001}, {"(+HL)", 0x8001}, {"(HL+1==0x8002)", 1}, {"(HL)*(HL)", 0x5A * 0x5A},
        // byte() and word() at any address, little-endian, wrapping at 16 bits
        {"byte(HL)", 0x5A}, {"BYTE (0x8002)", 0x5B}, {"byte((HL))", 0x99}, {"byte(0x18002)", 0x5B},
        {"byte(-1)", 0x34}, {"word(SP)", 0x5678}, {"Word(HL)", 0x5B5A}, {"word(0xFFFF)", 0x1234},
        {"word(-1)", 0x1234},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(Eval(row.text), row.value) << row.text;
}

// Bits 6 to 0 come from R and bit 7 comes from R7, so R's own bit 7 never shows. {0x185, 0x7F}
// gives 0x05. {0x80, 0xFF} gives 0x80.
TEST_F(ExpressionTest, RShowsBit7AsWrittenAndCountsInBits6To0) {
    const struct {
        uint32_t r, r7;
        int64_t chip;
    } rows[] = {{0x1FF, 0x80, 0xFF}, {0x185, 0x7F, 0x05}, {0x7F, 0x00, 0x7F}, {0x80, 0xFF, 0x80}};
    for (const auto& row : rows) {
        regs_.R = row.r;
        regs_.R7 = row.r7;
        EXPECT_EQ(Eval("R"), row.chip) << row.r << " " << row.r7;
    }
}

// PF and VF share bit 0x04, so both read 1 together. Bits 0x20 and 0x08 belong to no flag name.
TEST_F(ExpressionTest, EachFlagReadsItsOwnBitOfF) {
    const struct {
        const char* name;
        uint8_t bit;
    } flags[] = {{"SF", 0x80}, {"ZF", 0x40}, {"HF", 0x10}, {"PF", 0x04},
                 {"VF", 0x04}, {"NF", 0x02}, {"CF", 0x01}};
    for (const auto& set : flags) {
        // F takes two values: first only the flag's bit, then every bit except it. Each flag name
        // must follow its own bit both ways.
        for (const uint8_t f : {set.bit, static_cast<uint8_t>(~set.bit)}) {
            // The high byte sets A, to show that only F's bits matter.
            regs_.AF = 0x5500 | f;
            for (const auto& flag : flags) {
                EXPECT_EQ(Eval(flag.name), (f & flag.bit) ? 1 : 0) << flag.name << " with F=" << int(f);
            }
        }
    }
    // Flag names ignore case like register names. C alone still means the register, not carry.
    regs_.AF = 0x0001;
    EXPECT_EQ(Eval("cf"), 1);
    EXPECT_EQ(Eval("C"), 0x56) << "C is the register, not the carry";
}

// The rows below pin down several rules. Comparisons chain left to right, so 3>2>1 is (3>2)>1,
// which is 0. 4&6==6 is 4&1, which is 0. Division truncates toward zero. Dividing by zero gives 0.
// Shifting by 64 or by a negative count gives 0, and >> keeps the sign. Arithmetic wraps at 64
// bits: (2^32-1)^3 mod 2^64 is 3*2^32-1 = 12884901887. INT64_MIN / -1 stays INT64_MIN, and
// INT64_MIN % -1 is 0.
TEST_F(ExpressionTest, OperatorsFollowCPrecedenceAndAssociativity) {
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    const Row rows[] = {
        {"1+2*3", 7},
        {"1 + 2 * 3 - 4 / 2", 5},
        {"10-4-3", 3},
        {"100/10/5", 2},
        {"2*3%4", 2},
        {"7%4*2", 6},
        {"1<<2+1", 8},
        {"256>>2>>1", 32},
        {"1+1<<2", 8},
        {"6&3|8", 10},
        {"1|6&3", 3},
        {"5^3&1", 4},
        {"6^3|1", 5},
        {"1|2^3", 1},
        {"2<3==1", 1},
        {"1==1==1", 1},
        {"3>2>1", 0},
        {"2<=2", 1},
        {"3>=4", 0},
        {"2!=2", 0},
        {"4&6==6", 0},
        {"1||0&&0", 1},
        {"0&&1||1", 1},
        {"1&&2", 1},
        {"0||3", 1},
        {"2&&0", 0},
        {"-2*-3", 6},
        {"- -5", 5},
        {"--5", 5},
        {"-1+2", 1},
        {"~0", -1},
        {"~0&0xFF", 0xFF},
        {"!5", 0},
        {"!0", 1},
        {"!!7", 1},
        {"+4", 4},
        {"-5/2", -2},
        {"-5%2", -1},
        {"7/0", 0},
        {"7%0", 0},
        {"0&&1/0", 0},
        {"1<<63>>63", -1},
        {"1<<64", 0},
        {"1<<-1", 0},
        {"-1>>1", -1},
        {"0xFFFFFFFF*0xFFFFFFFF*0xFFFFFFFF", 12884901887},  // wraps at 64 bits
        {"0x80000000*0x80000000*2", kMin},
        {"0x80000000*0x80000000*2/-1", kMin},
        {"0x80000000*0x80000000*2%-1", 0},
        {"-(0x80000000*0x80000000*2)", kMin},
        {"A == 0x12 && (HL) == 0x5A", 1},
        {"B == 0x34 || C", 1},
        {"HL - DE", 0x8001 - 0x789A},
    };
    for (const Row& row : rows) EXPECT_EQ(Eval(row.text), row.value) << row.text;
}

// Register and flag names win over symbols of the same name, so HL reads 0x8001 and sf reads 1.
// byte and value resolve as symbols when they are not calls and access names are off.
// byte(main+0x7F01) reads address 0x8001.
TEST_F(ExpressionTest, SymbolsAreResolvedAsWrittenAndRegistersAndFlagsWin) {
    // std::less<> lets the table be searched with the resolver's string_view without building a
    // string.
    const std::map<std::string, uint32_t, std::less<>> table = {
        {"main", 0x0100}, {"Loop_2", 0x0234}, {"_data.end", 0x8000}, {"HL", 0x1111},
        {"SF", 0x2222},   {"value", 0x3333},  {"byte", 0x4444},      {"big", 0xFFFFFFFF},
    };
    // Records each name the parser asks for, so the test can check how many lookups happen and
    // with what spelling.
    std::vector<std::string> asked;
    const SymbolResolver symbols = [&](std::string_view name) -> std::optional<uint32_t> {
        asked.emplace_back(name);
        const auto it = table.find(name);
        return it == table.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    };
    const Row rows[] = {
        {"main", 0x0100},    {"main+4", 0x0104},
        {"Loop_2", 0x0234},  {"_data.end", 0x8000},
        {"HL", 0x8001},      {"sf", 1},
        {"value", 0x3333},   {"byte", 0x4444},
        {"big", 0xFFFFFFFF}, {"byte(main+0x7F01)", 0x5A},
    };
    for (const Row& row : rows) EXPECT_EQ(Eval(row.text, symbols), row.value) << row.text;

    // Main gives one lookup, spelled exactly as written, and that lookup fails. Without a
    // resolver, every non-register name is unknown.
    asked.clear();
    EXPECT_EQ(Error("Main + 1", symbols), "column 1: unknown name 'Main'");
    EXPECT_EQ(asked, std::vector<std::string>{"Main"}) << "the resolver decides about case";
    EXPECT_EQ(Error("main"), "column 1: unknown name 'main'") << "no resolver: no symbols";
}

TEST_F(ExpressionTest, ValueAndAddressOnlyWithAccessNames) {
    // Access names are off unless set, which is what every Eval without options relies on.
    const ExpressionOptions access{.accessNames = true};
    EXPECT_EQ(Eval("value", nullptr, access), 0x42);
    EXPECT_EQ(Eval("ADDRESS", nullptr, access), 0xC000);
    EXPECT_EQ(Eval("value == 0x42 && address >= 0xC000", nullptr, access), 1);
    // This resolver answers 7 for any name, so a result of 0x42 proves the access name was tried
    // first.
    const SymbolResolver symbols = [](std::string_view) { return std::optional<uint32_t>(7); };
    EXPECT_EQ(Eval("value", symbols, access), 0x42) << "the access wins over a symbol";

    EXPECT_EQ(Error("value == 1"), "column 1: unknown name 'value' (only in watchpoint conditions)");
    // The column counts from 1 at the first character of the offending name: "1 + " takes four, so
    // Address starts at column 5.
    EXPECT_EQ(Error("1 + Address"), "column 5: unknown name 'Address' (only in watchpoint conditions)");
}

TEST_F(ExpressionTest, MalformedTextNamesTheColumnWhereItWentWrong) {
    // The parser reports the 65th open parenthesis. deepOpen shows it stops there, even with
    // 100000 of them and no closing ones.
    const std::string deep65 = std::string(65, '(') + "1" + std::string(65, ')');
    const std::string deepOpen = std::string(100000, '(');
    // 26 groups of ten pending operands, one for each precedence level.
    std::string complex;
    // Each group is 25 characters. Column 641 = 25*25 + 16 is therefore the '1' after '==' in the
    // 26th group.
    for (int i = 0; i < 26; ++i) complex += "1||1&&1|1^1&1==1<1<<1+1*(";
    const struct {
        std::string text;
        const char* message;
    } rows[] = {
        {"", "column 1: empty expression"},
        {"   ", "column 1: empty expression"},
        {"foo", "column 1: unknown name 'foo'"},
        {"1 + foo", "column 5: unknown name 'foo'"},
        {"(1+2", "column 5: expected ')'"},
        {"byte(HL", "column 8: expected ')'"},
        {"(HL 1)", "column 5: expected ')'"},
        {"1+2)", "column 4: unexpected ')'"},
        {"()", "column 2: unexpected ')'"},
        {"byte()", "column 6: unexpected ')'"},
        {"1 2", "column 3: unexpected '2'"},
        {"A B", "column 3: unexpected 'B'"},
        {"HL(1)", "column 3: unexpected '('"},
        {"*1", "column 1: unexpected '*'"},
        {"1+", "column 3: unexpected end of expression"},
        {"-", "column 2: unexpected end of expression"},
        {"1 <<", "column 5: unexpected end of expression"},
        {"4294967296", "column 1: number too large"},
        {"1+0x100000000", "column 3: number too large"},
        {"$123456789", "column 1: number too large"},
        {"100000000h", "column 1: number too large"},
        {"12G", "column 1: bad number '12G'"},
        {"0x", "column 1: bad number '0x'"},
        {"0x1Fh", "column 1: bad number '0x1Fh'"},
        {"1.5", "column 1: bad number '1.5'"},
        {"A+1Gh", "column 3: bad number '1Gh'"},
        {"$", "column 1: expected hexadecimal digits after '$'"},
        {"$G1", "column 1: bad number '$G1'"},
        {"A = 1", "column 3: unexpected '=' (compare with '==')"},
        {"A # 1", "column 3: unexpected character '#'"},
        {std::string("A \x01"), "column 3: unexpected byte 0x01"},
        {"A+\xC3\xA9", "column 3: unexpected byte 0xC3"},
        {"IX'", "column 3: unexpected character '''"},
        {"byte 5", "column 6: expected '(' after 'byte'"},
        {"word", "column 5: expected '(' after 'word'"},
        {deep65, "column 65: nested too deeply (more than 64 parentheses)"},
        {deepOpen, "column 65: nested too deeply (more than 64 parentheses)"},
        {complex, "column 641: expression too complex"},
    };
    // Rows up to 100000 characters long are cut to 40 in failure output.
    for (const auto& row : rows) EXPECT_EQ(Error(row.text), row.message) << row.text.substr(0, 40);
}

TEST_F(ExpressionTest, LongAndDeepInputWithinTheLimitsWorks) {
    // Exactly 64 nested parentheses parse, one fewer than the depth error.
    EXPECT_EQ(Eval(std::string(64, '(') + "1" + std::string(64, ')')), 1);
    std::string sum = "1";
    for (int i = 1; i < 100000; ++i) sum += "+1";
    EXPECT_EQ(Eval(sum), 100000);
    // Long unary chains parse. 100000 minus signs cancel in pairs and give 3. An odd count of '!'
    // gives !1, which is 0.
    EXPECT_EQ(Eval(std::string(100000, '-') + "3"), 3);
    EXPECT_EQ(Eval(std::string(100001, '!') + "3"), 0);
    std::string complex;
    for (int i = 0; i < 25; ++i) complex += "1||1&&1|1^1&1==1<1<<1+1*(";
    // 25 groups stay under the limit that the 26th group crosses.
    EXPECT_EQ(Eval(complex + "1" + std::string(25, ')')), 1);
}

TEST_F(ExpressionTest, EvaluatesWithoutRegistersOrMemoryAndKeepsItsText) {
    // Parse accepts a null error pointer.
    const std::optional<Expression> e = Expression::Parse(" (HL) + A + word(SP) + 1 ", nullptr, nullptr);
    ASSERT_TRUE(e.has_value());
    // With no registers and no peek in the context, every register and memory read gives 0, so
    // only the final 1 remains.
    EXPECT_EQ(e->Evaluate(ExpressionContext{}), 1);
    EXPECT_EQ(e->Text(), " (HL) + A + word(SP) + 1 ");
    // A default-constructed Expression evaluates to 0 even with a full context.
    EXPECT_EQ(Expression{}.Evaluate(context_), 0) << "an expression never parsed is false";
}

TEST_F(ExpressionTest, GarbageGivesAnExpressionOrAnErrorWithAColumn) {
    const std::string_view alphabet =
        "0123456789abcdefxhHAFBCDLIXYSPRvalueaddressbyteword'$()+-*/%<>=!&|^~ ._#";
    // A fixed seed makes every run try the same 50000 strings.
    std::mt19937 random(16);
    int parsed = 0;
    for (int i = 0; i < 50000; ++i) {
        // Each string is 0 to 23 characters long. About one character in eight is any byte,
        // including NUL and bytes with the top bit set; the rest come from the alphabet.
        std::string text(random() % 24, ' ');
        for (char& c : text) {
            c = random() % 8 ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256);
        }
        std::string error;
        const std::optional<Expression> e =
            Expression::Parse(text, nullptr, &error, ExpressionOptions{.accessNames = (i & 1) != 0});
        if (e) {
            ++parsed;
            e->Evaluate(context_);
            continue;
        }
        // rfind at position 0 checks that the message starts with "column ".
        ASSERT_EQ(error.rfind("column ", 0), 0u) << text;
        const int column = std::stoi(error.substr(7));
        EXPECT_GE(column, 1) << text;
        // The largest allowed column is one past the last character, where end-of-text errors
        // point.
        EXPECT_LE(column, static_cast<int>(text.size()) + 1) << text << ": " << error;
    }
    EXPECT_GT(parsed, 100) << "the generator should reach valid expressions too";
}

}  // namespace
