// Disassemble: turns the Z80 instruction at a place in memory into one line of
// text and tells how long it is.
//
// The debugger window uses it for its listing that follows PC and for Step
// Over, which sets its breakpoint just past the instruction at PC. The lines
// use Zilog mnemonics in lower case, the operands start in column 7 and
// numbers are written "$" and lower-case hexadecimal ("ld     bc,$1234").
// Bytes that are not an instruction it knows come out as "db" lines. It is
// table-driven: one table of text templates per opcode page and a small
// interpreter that fills in the operands. It keeps no state and allocates
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The text buffer a caller hands to Disassemble. The longest line,
// "ld     (ix+$05),$ab", has 19 characters; the NUL makes 20.
constexpr std::size_t kDisassemblyTextSize = 20;

// code: at least four readable bytes, the instruction's first byte first.
// text: at least kDisassemblyTextSize characters; receives a NUL-terminated line.
// address: where the instruction sits (relative jump targets depend on it).
// Returns the instruction's length in bytes, 1 to 4.
int Disassemble(const uint8_t* code, char* text, uint16_t address);
