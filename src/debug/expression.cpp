/*
 * Turns a debugger expression (numbers, Z80 register and flag names, symbols, C operators,
 * BYTE()/WORD() reads and Z80 memory operands such as (HL) or (IX+5)) into postfix code, then runs
 * that code against registers and a memory reader. Parser lexes one token ahead and descends by
 * precedence, emitting each operation into code_ as its operands are complete. While parsing it
 * counts parentheses and the evaluation stack's depth, so the postfix code never needs more than
 * kMaxStack slots. Parse turns a thrown ParseFailure into a "column N: message" error; Evaluate
 * walks the code on a fixed array with 64-bit wrapping arithmetic.
 */
#include "debug/expression.h"

#include <array>
#include <cstddef>
#include <limits>

namespace {

// Operations of the postfix code.
enum Op : uint8_t {
    // The order of these values is a rule that Emit and Evaluate both rely on: everything up to
    // kAddress pushes a value, kPeekByte through kNot replace the top value, and kMultiply onward
    // pop two values and push one.
    kConstant,  // operand: the value
    kRegister,  // operand: index into kRegisters
    kRefresh,   // R as the chip shows it
    kFlag,      // operand: the bit of F
    kValue,
    kAddress,
    kPeekByte,
    kPeekWord,
    kNegate,
    kComplement,
    kNot,
    kMultiply,
    kDivide,
    kRemainder,
    kAdd,
    kSubtract,
    kShiftLeft,
    kShiftRight,
    kLess,
    kLessEqual,
    kGreater,
    kGreaterEqual,
    kEqual,
    kNotEqual,
    kBitAnd,
    kBitXor,
    kBitOr,
    kLogicalAnd,
    kLogicalOr,
};

// A register's value is (regs.*cell >> shift) & mask; for example, with HL = 0x1234, H gives
// (0x1234 >> 8) & 0xFF = 0x12.
struct RegisterName {
    const char* name;  // upper case
    uint32_t Z80Registers::*cell;
    uint8_t shift;
    uint32_t mask;
    bool pair;  // a 16-bit register: may open a memory operand
};

// Matched without regard to case; FindRegister returns the first entry whose name matches. Names
// ending in a quote are only reachable because Advance takes the quote into a name when the quoted
// form is listed here.
constexpr RegisterName kRegisters[] = {
    {"A", &Z80Registers::AF, 8, 0xFF, false},     {"F", &Z80Registers::AF, 0, 0xFF, false},
    {"B", &Z80Registers::BC, 8, 0xFF, false},     {"C", &Z80Registers::BC, 0, 0xFF, false},
    {"D", &Z80Registers::DE, 8, 0xFF, false},     {"E", &Z80Registers::DE, 0, 0xFF, false},
    {"H", &Z80Registers::HL, 8, 0xFF, false},     {"L", &Z80Registers::HL, 0, 0xFF, false},
    {"A'", &Z80Registers::AF_, 8, 0xFF, false},   {"F'", &Z80Registers::AF_, 0, 0xFF, false},
    {"B'", &Z80Registers::BC_, 8, 0xFF, false},   {"C'", &Z80Registers::BC_, 0, 0xFF, false},
    {"D'", &Z80Registers::DE_, 8, 0xFF, false},   {"E'", &Z80Registers::DE_, 0, 0xFF, false},
    {"H'", &Z80Registers::HL_, 8, 0xFF, false},   {"L'", &Z80Registers::HL_, 0, 0xFF, false},
    {"AF", &Z80Registers::AF, 0, 0xFFFF, true},   {"BC", &Z80Registers::BC, 0, 0xFFFF, true},
    {"DE", &Z80Registers::DE, 0, 0xFFFF, true},   {"HL", &Z80Registers::HL, 0, 0xFFFF, true},
    {"IX", &Z80Registers::IX, 0, 0xFFFF, true},   {"IY", &Z80Registers::IY, 0, 0xFFFF, true},
    {"SP", &Z80Registers::SP, 0, 0xFFFF, true},   {"PC", &Z80Registers::PC, 0, 0xFFFF, true},
    {"AF'", &Z80Registers::AF_, 0, 0xFFFF, true}, {"BC'", &Z80Registers::BC_, 0, 0xFFFF, true},
    {"DE'", &Z80Registers::DE_, 0, 0xFFFF, true}, {"HL'", &Z80Registers::HL_, 0, 0xFFFF, true},
    {"IXH", &Z80Registers::IX, 8, 0xFF, false},   {"IXL", &Z80Registers::IX, 0, 0xFF, false},
    {"IYH", &Z80Registers::IY, 8, 0xFF, false},   {"IYL", &Z80Registers::IY, 0, 0xFF, false},
    {"I", &Z80Registers::I, 0, 0xFF, false},
};

struct FlagName {
    const char* name;
    uint8_t bit;
};

// PF and VF name the same bit. Each bit is tested as a mask against AF, whose low byte is F.
constexpr FlagName kFlags[] = {
    {"SF", z80flag::S},  {"ZF", z80flag::Z}, {"HF", z80flag::H}, {"PF", z80flag::PV},
    {"VF", z80flag::PV}, {"NF", z80flag::N}, {"CF", z80flag::C},
};

struct BinaryOperator {
    std::string_view text;
    int precedence;  // higher binds tighter
    Op op;
};

// Relative precedence follows C, with == and != binding tighter than &. Operators of equal
// precedence associate to the left through ParseBinary.
constexpr BinaryOperator kBinaryOperators[] = {
    {"||", 1, kLogicalOr},  {"&&", 2, kLogicalAnd}, {"|", 3, kBitOr},         {"^", 4, kBitXor},
    {"&", 5, kBitAnd},      {"==", 6, kEqual},      {"!=", 6, kNotEqual},     {"<", 7, kLess},
    {"<=", 7, kLessEqual},  {">", 7, kGreater},     {">=", 7, kGreaterEqual}, {"<<", 8, kShiftLeft},
    {">>", 8, kShiftRight}, {"+", 9, kAdd},         {"-", 9, kSubtract},      {"*", 10, kMultiply},
    {"/", 10, kDivide},     {"%", 10, kRemainder},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameStart(char c) { return IsLetter(c) || c == '_' || c == '.'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// 99 exceeds every base in use, so any character that is not a digit of the base fails the check
// in LexNumber.
int DigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    const char u = Upper(c);
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return 99;
}

// Case-insensitive only on the text side: upper must already be written in upper case.
bool EqualsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (Upper(text[i]) != upper[i]) return false;
    return true;
}

int FindRegister(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kRegisters); ++i)
        if (EqualsUpper(name, kRegisters[i].name)) return static_cast<int>(i);
    return -1;
}

// A character as an error message shows it.
std::string Describe(char c) {
    // Printable characters other than space are quoted; anything else is shown as two hexadecimal
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) return std::string("character '") + c + "'";
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 15];
}

// Thrown by Parser at the first error and caught only in Expression::Parse.
struct ParseFailure {
    std::size_t position;  // 0-based
    std::string message;
};

// number is set only for kNumber; text points into the parsed string, which must outlive the
// Parser.
struct Token {
    enum Kind { kEnd, kNumber, kName, kOperator, kOpen, kClose } kind = kEnd;
    std::size_t position = 0;
    std::string_view text;
    uint32_t number = 0;
};

// What an operand or subexpression looks like, for the memory operand rule.
enum class Shape {
    kOther,
    // For example, "HL" is kPair and "IX+5" or "IY-2+1" is kPairSum, while "5+HL", "-HL" and
    // "HL*2" are kOther.
    kPair,     // a 16-bit register name, alone
    kPairSum,  // a 16-bit register followed by + and - terms
};

class Parser {
public:
    Parser(std::string_view text, const SymbolResolver& symbols, ExpressionOptions options,
           std::size_t maxStack)
        : text_(text), symbols_(symbols), options_(options), maxStack_(maxStack) {}

    // One token of lookahead is kept in token_, so Advance must run before the first parse step.
    // Any token left after the top-level expression, such as in "1 2" or "1)", is reported as
    // unexpected.
    std::vector<Expression::Node> Run() {
        Advance();
        if (token_.kind == Token::kEnd) throw ParseFailure{0, "empty expression"};
        ParseBinary(1);
        if (token_.kind != Token::kEnd) Unexpected();
        return std::move(code_);
    }

private:
    [[noreturn]] void Fail(std::size_t position, std::string message) {
        throw ParseFailure{position, std::move(message)};
    }

    [[noreturn]] void Unexpected() {
        // At the end the message uses the end position, so "1 +" reports column 4.
        if (token_.kind == Token::kEnd) Fail(token_.position, "unexpected end of expression");
        Fail(token_.position, "unexpected '" + std::string(token_.text) + "'");
    }

    void SkipSpace() {
        while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
    }

    // The next character that is not a space, or 0 at the end.
    char PeekChar() {
        SkipSpace();
        return position_ < text_.size() ? text_[position_] : '\0';
    }

    // At the end of the text the token stays kEnd, so LexOperator is only ever called when at
    // least one character remains.
    void Advance() {
        SkipSpace();
        token_ = Token{};
        token_.position = position_;
        if (position_ >= text_.size()) return;

        const std::size_t start = position_;
        const char c = text_[start];
        // A number may start only with a digit or '$', so hexadecimal with an H suffix must start
        // with a digit ("0FFh"); "FFh" is read as a name.
        if (IsDigit(c) || c == '$') {
            LexNumber();
        } else if (IsNameStart(c)) {
            while (position_ < text_.size() && IsNameChar(text_[position_])) ++position_;
            // AF', A' and the other names of the alternate set.
            if (position_ < text_.size() && text_[position_] == '\'') {
                // A quote is taken into the name only when the quoted form is a register, such as
                // "AF'"; otherwise it is left for the next token.
                const std::string withQuote = std::string(text_.substr(start, position_ - start)) + "'";
                if (FindRegister(withQuote) >= 0) ++position_;
            }
            token_.kind = Token::kName;
        } else if (c == '(' || c == ')') {
            token_.kind = c == '(' ? Token::kOpen : Token::kClose;
            ++position_;
        } else {
            LexOperator();
        }
        token_.text = text_.substr(start, position_ - start);
    }

    void LexNumber() {
        const std::size_t start = position_;
        const bool dollar = text_[start] == '$';
        if (dollar) ++position_;
        while (position_ < text_.size() && (IsNameChar(text_[position_]))) ++position_;
        std::string_view word = text_.substr(start, position_ - start);

        std::string_view digits = word;
        int base = 10;
        if (dollar) {
            digits = word.substr(1);
            base = 16;
            if (digits.empty()) Fail(start, "expected hexadecimal digits after '$'");
        } else if (word.size() > 1 && word[0] == '0' && Upper(word[1]) == 'X') {
            digits = word.substr(2);
            base = 16;
        } else if (Upper(word.back()) == 'H') {
            digits = word.substr(0, word.size() - 1);
            base = 16;
        }
        bool valid = !digits.empty();
        for (char d : digits) valid = valid && DigitValue(d) < base;
        if (!valid) Fail(start, "bad number '" + std::string(word) + "'");

        uint64_t value = 0;
        // Each step starts from at most 0xFFFFFFFF, so value * 16 + 15 cannot overflow 64 bits
        // before the check; "4294967296" fails while "$FFFFFFFF" passes.
        for (char d : digits) {
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(d));
            if (value > std::numeric_limits<uint32_t>::max()) Fail(start, "number too large");
        }
        token_.kind = Token::kNumber;
        token_.number = static_cast<uint32_t>(value);
    }

    void LexOperator() {
        // Two-character operators are tried first so that "<<" is not read as two '<' tokens.
        static constexpr std::string_view kTwo[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
        static constexpr std::string_view kOne = "+-*/%<>&^|~!";
        const std::string_view rest = text_.substr(position_);
        for (std::string_view op : kTwo) {
            if (rest.substr(0, 2) == op) {
                position_ += 2;
                token_.kind = Token::kOperator;
                return;
            }
        }
        if (kOne.find(rest[0]) != std::string_view::npos) {
            ++position_;
            token_.kind = Token::kOperator;
            return;
        }
        // A lone '=' gets a hint, since an assignment is never part of these expressions.
        if (rest[0] == '=') Fail(position_, "unexpected '=' (compare with '==')");
        Fail(position_, "unexpected " + Describe(rest[0]));
    }

    // depth_ tracks how many values the postfix code will hold at this point: pushes add one,
    // binary operations remove one, unary ones leave it alone. For example, "1+2*3" reaches a
    // depth of 3 before the multiply and add bring it back to 1.
    void Emit(Op op, int64_t operand = 0) {
        if (op <= kAddress) {
            if (++depth_ > maxStack_) Fail(token_.position, "expression too complex");
        } else if (op >= kMultiply) {
            --depth_;
        }
        code_.push_back(Expression::Node{op, operand});
    }

    // Bounding parentheses bounds recursion, since each opening parenthesis re-enters ParseBinary
    // at the lowest precedence.
    void Open() {
        if (++nesting_ > Expression::kMaxNesting)
            Fail(token_.position,
                 "nested too deeply (more than " + std::to_string(Expression::kMaxNesting) + " parentheses)");
        Advance();
    }

    void Close() {
        if (token_.kind != Token::kClose) Fail(token_.position, "expected ')'");
        --nesting_;
        Advance();
    }

    const BinaryOperator* FindBinary() const {
        if (token_.kind != Token::kOperator) return nullptr;
        for (const BinaryOperator& op : kBinaryOperators)
            if (op.text == token_.text) return &op;
        return nullptr;
    }

    // Operators of minPrecedence and tighter, left-associative. The depth of
    // recursion is bounded by the number of precedence levels per parenthesis.
    Shape ParseBinary(int minPrecedence) {
        Shape shape = ParseUnary();
        for (const BinaryOperator* op = FindBinary(); op && op->precedence >= minPrecedence;
             op = FindBinary()) {
            Advance();
            // Parsing the right side at one level tighter makes equal operators associate to the
            // left: "8-2-1" becomes 8 2 - 1 -, which gives 5.
            ParseBinary(op->precedence + 1);
            Emit(op->op);
            const bool sum = op->op == kAdd || op->op == kSubtract;
            // Only the left operand's shape counts, so "HL+2*3" remains a register sum while
            // "5+HL" does not.
            shape = sum && shape != Shape::kOther ? Shape::kPairSum : Shape::kOther;
        }
        return shape;
    }

    // Unary operators are gathered in a loop, so that a long run of them
    // costs no recursion.
    Shape ParseUnary() {
        std::vector<Op> prefix;
        bool any = false;
        while (token_.kind == Token::kOperator && token_.text.size() == 1 &&
               std::string_view("-+~!").find(token_.text[0]) != std::string_view::npos) {
            switch (token_.text[0]) {
                case '-': prefix.push_back(kNegate); break;
                case '~': prefix.push_back(kComplement); break;
                case '!': prefix.push_back(kNot); break;
                default: break;  // unary plus changes nothing
            }
            any = true;
            Advance();
        }
        const Shape shape = ParsePrimary();
        // Prefixes are emitted in reverse, so in "-~x" the complement is applied before the
        // negation.
        for (auto it = prefix.rbegin(); it != prefix.rend(); ++it) Emit(*it);
        // Any prefix, including a unary plus, stops "(-HL)" or "(+HL)" from being read as a memory
        // operand.
        return any ? Shape::kOther : shape;
    }

    Shape ParsePrimary() {
        switch (token_.kind) {
            case Token::kNumber:
                Emit(kConstant, token_.number);
                Advance();
                return Shape::kOther;
            case Token::kOpen: {
                Open();
                const Shape inner = ParseBinary(1);
                Close();
                // Z80 notation: (HL), (IX+5), (IY-2) read the byte there.
                if (inner != Shape::kOther) Emit(kPeekByte);
                return Shape::kOther;
            }
            case Token::kName: return ParseName();
            default: Unexpected();
        }
    }

    Shape ParseName() {
        const std::string_view name = token_.text;
        const std::size_t position = token_.position;
        const bool isByte = EqualsUpper(name, "BYTE");
        const bool isWord = EqualsUpper(name, "WORD");
        // BYTE and WORD act as reads only when a '(' follows. Their argument's shape is ignored,
        // so "BYTE(HL)" reads once at HL, while "BYTE((HL))" reads twice.
        if ((isByte || isWord) && PeekChar() == '(') {
            Advance();
            Open();
            ParseBinary(1);
            Close();
            Emit(isByte ? kPeekByte : kPeekWord);
            return Shape::kOther;
        }

        Shape shape = Shape::kOther;
        // Names are tried in this order, so a register or flag name such as "C", "SP" or "ZF"
        // hides any symbol spelled the same way.
        if (EqualsUpper(name, "R")) {
            Emit(kRefresh);
        } else if (const int index = FindRegister(name); index >= 0) {
            Emit(kRegister, index);
            if (kRegisters[index].pair) shape = Shape::kPair;
        } else if (const FlagName* flag = FindFlag(name)) {
            Emit(kFlag, flag->bit);
        } else if (options_.accessNames && EqualsUpper(name, "VALUE")) {
            Emit(kValue);
        } else if (options_.accessNames && EqualsUpper(name, "ADDRESS")) {
            Emit(kAddress);
        } else if (const std::optional<uint32_t> symbol = symbols_ ? symbols_(name) : std::nullopt) {
            Emit(kConstant, *symbol);
        } else if (isByte || isWord) {
            // The error points just past the name and any spaces that follow it.
            SkipSpace();
            Fail(position_, "expected '(' after '" + std::string(name) + "'");
        } else if (EqualsUpper(name, "VALUE") || EqualsUpper(name, "ADDRESS")) {
            Fail(position, "unknown name '" + std::string(name) + "' (only in watchpoint conditions)");
        } else {
            Fail(position, "unknown name '" + std::string(name) + "'");
        }
        Advance();
        return shape;
    }

    static const FlagName* FindFlag(std::string_view name) {
        for (const FlagName& flag : kFlags)
            if (EqualsUpper(name, flag.name)) return &flag;
        return nullptr;
    }

    std::string_view text_;
    const SymbolResolver& symbols_;
    ExpressionOptions options_;
    std::size_t maxStack_;
    std::size_t position_ = 0;
    Token token_;
    int nesting_ = 0;
    std::size_t depth_ = 0;
    std::vector<Expression::Node> code_;
};

// Arithmetic is done on uint64_t, so overflow wraps modulo 2^64 instead of overflowing signed
// values; the result is then reinterpreted as int64_t.
int64_t Wrap(uint64_t value) { return static_cast<int64_t>(value); }

}  // namespace

std::optional<Expression> Expression::Parse(std::string_view text, const SymbolResolver& symbols,
                                            std::string* error, ExpressionOptions options) {
    try {
        Expression expression;
        // The depth limit given to Parser is the size of Evaluate's stack array.
        expression.code_ = Parser(text, symbols, options, kMaxStack).Run();
        expression.text_ = std::string(text);
        return expression;
    } catch (const ParseFailure& failure) {
        // Positions are reported 1-based.
        if (error) *error = "column " + std::to_string(failure.position + 1) + ": " + failure.message;
        return std::nullopt;
    }
}

int64_t Expression::Evaluate(const ExpressionContext& context) const {
    static constexpr Z80Registers kNoRegisters{};
    // Without registers every register and flag reads as zero.
    const Z80Registers& regs = context.registers ? *context.registers : kNoRegisters;
    const auto peek = [&context](int64_t address) -> int64_t {
        // Addresses are reduced to 16 bits, and without a reader every read gives 0.
        return context.peek ? context.peek(static_cast<uint16_t>(address & 0xFFFF)) : 0;
    };

    // Left uninitialised: only slots below top, which were written first, are ever read.
    std::array<int64_t, kMaxStack> stack;
    std::size_t top = 0;  // values on the stack; Parse keeps it within kMaxStack
    for (const Node& node : code_) {
        // Grouped by the order of Op: push operations first, then unary ones, then binary ones.
        if (node.op <= kAddress) {
            int64_t value = 0;
            switch (node.op) {
                case kConstant: value = node.operand; break;
                case kRegister: {
                    const RegisterName& r = kRegisters[node.operand];
                    value = (regs.*r.cell >> r.shift) & r.mask;
                    break;
                }
                // The low seven bits come from R and bit 7 from R7.
                case kRefresh: value = (regs.R & 0x7F) | (regs.R7 & 0x80); break;
                case kFlag: value = (regs.AF & static_cast<uint32_t>(node.operand)) != 0; break;
                case kValue: value = context.value; break;
                case kAddress: value = context.address; break;
                default: break;
            }
            stack[top++] = value;
            continue;
        }
        // A unary operation replaces the top value in place; the parser guarantees at least one
        // value is on the stack.
        int64_t& a = stack[top - 1];
        if (node.op < kMultiply) {
            switch (node.op) {
                case kPeekByte: a = peek(a); break;
                // Little-endian: the low byte comes from a and the high byte from a+1; at 0xFFFF
                // the second read wraps to 0x0000 through peek's mask.
                case kPeekWord: a = peek(a & 0xFFFF) | (peek((a & 0xFFFF) + 1) << 8); break;
                case kNegate: a = Wrap(0 - static_cast<uint64_t>(a)); break;
                case kComplement: a = ~a; break;
                case kNot: a = a == 0; break;
                default: break;
            }
            continue;
        }
        // The right operand is on top; it is popped, and the result overwrites the left operand
        // below it.
        const int64_t b = a;
        --top;
        int64_t& x = stack[top - 1];
        const auto ux = static_cast<uint64_t>(x);
        const auto ub = static_cast<uint64_t>(b);
        switch (node.op) {
            case kMultiply: x = Wrap(ux * ub); break;
            // Division by zero gives 0; dividing by -1 is done as an unsigned negation, so
            // INT64_MIN / -1 wraps instead of overflowing.
            case kDivide: x = b == 0 ? 0 : b == -1 ? Wrap(0 - ux) : x / b; break;
            // x % -1 is always 0, and giving 0 directly avoids the same overflow as INT64_MIN /
            // -1.
            case kRemainder: x = b == 0 || b == -1 ? 0 : x % b; break;
            case kAdd: x = Wrap(ux + ub); break;
            case kSubtract: x = Wrap(ux - ub); break;
            // Shift counts outside 0..63 give 0; left shifts are done on the unsigned value.
            case kShiftLeft: x = b < 0 || b > 63 ? 0 : Wrap(ux << b); break;
            case kShiftRight: x = b < 0 || b > 63 ? 0 : x >> b; break;
            // Comparisons are signed, so a negated value such as -1 compares below 0.
            case kLess: x = x < b; break;
            case kLessEqual: x = x <= b; break;
            case kGreater: x = x > b; break;
            case kGreaterEqual: x = x >= b; break;
            case kEqual: x = x == b; break;
            case kNotEqual: x = x != b; break;
            case kBitAnd: x &= b; break;
            case kBitXor: x ^= b; break;
            case kBitOr: x |= b; break;
            // Both operands were already evaluated by the postfix code, so && and || do not
            // short-circuit, and memory reads on either side always happen.
            case kLogicalAnd: x = x != 0 && b != 0; break;
            case kLogicalOr: x = x != 0 || b != 0; break;
            default: break;
        }
    }
    // The code is empty only for an Expression that was never parsed; such an expression gives 0.
    return top > 0 ? stack[top - 1] : 0;
}
