// The debugger's symbols: names of addresses read from the files that the
// assemblers and compilers write, for the listing, the call stack and every
// address the user types.
//
// Formats, told apart by their contents (and, when that says nothing, by the
// file name: .noi, .map and .cdb are SDCC's, anything else is pasmo's):
//   pasmo's symbol table (its third file argument): `name EQU 0NNNNH`.
//     Names that start with a digit are pasmo's own names for LOCAL labels
//     and are left out.
//   SDCC's linker: `.noi` (`DEF name 0xNNNN`) and `.map` (the areas'
//     symbol lists). The linker's area bounds (s__CODE, l__CODE...) are left
//     out, and so are the line records of --debug builds (A$..., C$...).
//   SDCC's --debug output `.cdb`: its function records (F:) and linker
//     records (L:).
//   SDCC's debug names are turned into the names the assembler gives the C
//   objects: G$main$0$0 (a global) and Fprog$twice$0$0 (a file's static)
//   become _main and _twice; a name with a function record or a function end
//   record (XG$main...) is a function. Statics inside functions
//   (Lprog.add$calls...) are left out.
//   SDCC's assembler writes a `.sym` as well, with the addresses before
//   linking: it is refused with a message, as are files with binary data or
//   larger than 32 MiB.
//   SDCC writes banked addresses with the bank above bit 16: such values
//   are taken as their low 16 bits, the processor's address. pasmo's values
//   above 0xFFFF are reported and skipped.
//
// Ties: when several symbols share an address, a function is preferred to a
// label, and otherwise the one added first (pasmo sorts its file by name).
// Adding a name at an address it already has adds nothing (a second load of
// a file, or a .noi with a .cdb), but it may mark it as a function.
//
// Names are kept as the files give them. SDCC puts an underscore before C
// names (main is _main), so Find("main") finds _main when no symbol is
// named main.
//
// The table is not synchronised: change it only while no other thread reads
// it. The pointers that At and Nearest give are valid until it changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Symbol {
    std::string name;
    uint16_t address = 0;
    bool function = false;  // a C function or a routine (.cdb F: records), else a label
};

class SymbolTable {
public:
    // How far above a symbol an address may lie to be named after it.
    static constexpr uint32_t kNearLimit = 0x400;

    // An empty name is ignored.
    void Add(std::string name, uint16_t address, bool function = false);
    void Clear();
    bool Empty() const { return symbols_.empty(); }
    std::size_t Size() const { return symbols_.size(); }

    // By name: exact first, then ignoring case. Each step also tries the
    // name with SDCC's underscore before it when it has none ("main" finds
    // _main), after the name itself. Of several symbols with one name, the
    // first added.
    std::optional<uint16_t> Find(std::string_view name) const;
    // The symbols at exactly this address (labels for the listing), the
    // preferred one first.
    std::vector<const Symbol*> At(uint16_t address) const;
    // The nearest symbol at or below address within kNearLimit (an offset
    // of kNearLimit itself still counts), and the offset from it; null when
    // none is near. offset may be null.
    const Symbol* Nearest(uint16_t address, uint16_t* offset) const;
    // "name" or "name+0x12" (offset in lower-case hexadecimal), or empty
    // when no symbol is near.
    std::string Describe(uint16_t address) const;

    // Reads a symbol file of any of the formats above and adds its symbols.
    // Returns false when the file cannot be read at all; messages receives
    // one line for that, and one for each line that was skipped, naming the
    // file and the line ("demo.sym: line 4: expected NAME EQU VALUE"), at
    // most 20 of them and then one "demo.sym: ... and 7 more". A readable
    // file without any symbol returns true with a message saying so.
    bool LoadFile(const std::filesystem::path& file, std::vector<std::string>* messages);

private:
    // Adds one symbol to the lists without ordering it; returns 1 when it is
    // new, 2 when an existing one became a function, 0 when nothing changed.
    int Insert(std::string name, uint16_t address, bool function);
    void SortByAddress();
    // The indices into symbols_ whose address is at this position of order_.
    std::vector<uint32_t>::const_iterator FirstAt(uint16_t address) const;

    std::vector<Symbol> symbols_;  // in the order they were added
    // Indices into symbols_ by address; at one address functions first,
    // then in the order added.
    std::vector<uint32_t> order_;
    // Every index with this exact name, in the order added.
    std::unordered_map<std::string, std::vector<uint32_t>> byName_;
    // The first index with this name in lower case.
    std::unordered_map<std::string, uint32_t> byFoldedName_;
};
