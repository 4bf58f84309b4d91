// Expressions of the debugger: breakpoint and watchpoint conditions, the
// {expression} parts of log points, and every address the user types.
//
// An expression is parsed once (names of registers, flags and symbols are
// resolved then) into postfix code and evaluated as often as needed, on a
// small fixed stack, without allocation.
//
// Operands:
//   numbers      0x1F, 1Fh (a leading digit: 0FFh), $1F, 31; at most 32 bits
//   registers    A F B C D E H L, AF BC DE HL IX IY SP PC, I R,
//                AF' BC' DE' HL' and A' F' B' C' D' E' H' L' (alternate set),
//                IXH IXL IYH IYL. R is the chip's R: bit 7 as last written,
//                bits 6-0 counting.
//   flags        SF ZF HF PF (also VF) NF CF, 0 or 1 (C is the register)
//   symbols      any other name the resolver knows: its value. Names are made
//                of letters, digits, '_' and '.', and do not start with a
//                digit. A register or flag name always means the register or
//                flag, even when a symbol has the same name.
//   memory       (HL), (IX+5), (IY-2): the byte at that address, as in Z80
//                assembly. The rule: a parenthesis whose contents are a
//                16-bit register name alone or followed only by + and -
//                terms reads the byte at the address they compute, so
//                (HL+BC) and (IX+2*3) read memory too. Every other
//                parenthesis groups: (1+2)*3 is 9, (HL*2), (HL==5) and
//                (2+HL) are values. byte(expr) and word(expr) (little-endian)
//                read memory at any address. Addresses wrap at 16 bits.
//   value, address   the byte and address of the access, in watchpoint
//                conditions only (ExpressionOptions::accessNames, where
//                they win over symbols); without it they are looked up as
//                symbols like any other name.
// Operators, by C precedence from loosest, binary ones left-associative:
//   || && | ^ & (== !=) (< <= > >=) (<< >>) (+ -) (* / %), and the unary
//   - + ~ !. Arithmetic is on 64-bit signed values and wraps; comparisons
//   and logical operators give 0 or 1; a division or remainder by 0 gives 0,
//   as does a shift by a negative count or by 64 or more.
// Register, flag, function and access names are not case-sensitive. A symbol
// is handed to the resolver as written; the board's resolver (the symbol
// table) tries the exact name first, then ignoring case.
// Parentheses nest at most kMaxNesting deep.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "z80/z80cpu.h"

// What an expression reads when it is evaluated.
struct ExpressionContext {
    const Z80Registers* registers = nullptr;
    // The processor's view of memory, without side effects on the devices.
    std::function<uint8_t(uint16_t)> peek;
    // The access that a watchpoint condition is evaluated for.
    uint32_t value = 0;
    uint32_t address = 0;
};

struct ExpressionOptions {
    // Allow the names `value` and `address`.
    bool accessNames = false;
};

// Looks a symbol up by name (null: no symbols).
using SymbolResolver = std::function<std::optional<uint32_t>(std::string_view name)>;

class Expression {
public:
    // Parses text. On failure returns nothing and sets error to a message
    // that names the column (1-based) where the text went wrong, e.g.
    // "column 5: unknown name 'foo'".
    static std::optional<Expression> Parse(std::string_view text, const SymbolResolver& symbols,
                                           std::string* error, ExpressionOptions options = {});

    int64_t Evaluate(const ExpressionContext& context) const;
    const std::string& Text() const { return text_; }

    static constexpr int kMaxNesting = 64;

    // One step of the postfix code, in evaluation order.
    struct Node {
        uint8_t op;
        int64_t operand;
    };

private:
    // Values that the code may hold on its stack at once; Parse refuses
    // anything deeper as too complex.
    static constexpr int kMaxStack = 256;

    std::string text_;
    std::vector<Node> code_;  // empty: evaluates to 0
};
