/*
 * Reads a debug text file of M:, F:, S:, T: and L: records, in the format SDCC writes, into a
 * DebugInfo that holds modules, sources, line tables, functions, variables and types, and then
 * answers a debugger's questions about them. Builder first gathers raw records line by line in
 * Read, then Build ties them together in a fixed order: sources, lines, functions, variables, then
 * assembler line ends. Load reads the file, LoadText builds it, and ResolveSources finds each
 * module's source on disk. The query methods map addresses to functions and lines and find
 * variables in scope. They locate stack variables from SP and IX, format bytes as C values,
 * evaluate simple expressions, and encode and write new values.
 */
#include "debug/debug_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <unordered_map>

#include "debug/text_file.h"

namespace fs = std::filesystem;

namespace {

using namespace debug_text;

// How deep types may nest (pointers to arrays of structures...), against
// hostile chains.
constexpr int kMaxTypeDepth = 32;
// A value's bytes read at most for its text; larger arrays show their start.
constexpr std::size_t kMaxFormatBytes = 4096;
// Elements and members a summary shows, and its length.
constexpr std::size_t kSummaryItems = 8;
// Once a summary's text grows past this many characters, Format ends it with "..." even before
// kSummaryItems elements are shown.
constexpr std::size_t kSummaryLength = 120;
// Bytes of a string that a char pointer's text shows.
constexpr int kStringPreview = 32;
// A function without an end record ends at most this far after its last line.
constexpr uint32_t kEndSlack = 16;
// An assembler line at the end of its module covers at most an instruction.
constexpr uint32_t kLastInstruction = 4;
// Entries a search under the source root looks at.
constexpr int kMaxSearchEntries = 20000;

// Newline is not in the set, and the test does not depend on the locale as std::isspace does; a
// trailing '\r' from a file with Windows line ends is therefore stripped by Trimmed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's buffer, so the result lives only as long as that text; e.g. "
// M:main\r" becomes "M:main".
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// "1_0" and "12": the number before any '_'.
std::optional<int> Level(std::string_view text) {
    // find returns npos when there is no '_', and substr then takes the whole text: "1_0" gives
    // "1" and 1, while "12" gives 12.
    const auto value = Digits(text.substr(0, text.find('_')), 10);
    // The cap keeps the cast to int below in range; a rejected level or block makes
    // ParseRecordName reject the whole record.
    if (!value || *value > 1000000) return std::nullopt;
    return static_cast<int>(*value);
}

std::string Hex4(uint32_t value) {
    char text[8];
    // Only the low 16 bits are shown, zero-padded to four digits: 0x5 becomes "0x0005" and 0x12345
    // becomes "0x2345". The buffer holds "0x", four digits and the terminating NUL.
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// Splits at '$'.
std::vector<std::string_view> Fields(std::string_view text) {
    // Returns at least one field, and empty fields are kept: "a$b$" gives "a", "b" and "", and an
    // empty text gives a single empty field.
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t dollar = text.find('$');
        fields.push_back(text.substr(0, dollar));
        if (dollar == std::string_view::npos) break;
        text.remove_prefix(dollar + 1);
    }
    return fields;
}

// The index just past the parenthesis that closes the one at open, or npos.
std::size_t Closing(std::string_view text, std::size_t open) {
    // text[open] is expected to be '('; depth counts nested pairs, so in "f(a(b))c" with open 1
    // the result is 7, the index of 'c'.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i + 1;
    }
    // An unbalanced text such as "f(a" gives npos, which ParseTyped and Structure treat as an
    // unreadable record.
    return std::string_view::npos;
}

std::string Stem(std::string_view fileName) {
    // The last dot splits, and a leading dot does not: "main.c" gives "main", "a.b.c" gives "a.b"
    // and ".rc" stays ".rc". Directories are not removed, so "src/main.c" gives "src/main".
    const std::size_t dot = fileName.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot));
}

// The whole text file: no binary data.
std::optional<std::string> ReadText(const fs::path& file, std::string* reason) {
    auto text = ReadWhole(file, reason);
    // Any NUL byte marks the file as binary; reason is set here only for that case, and ReadWhole
    // fills it when reading fails.
    if (text && text->find('\0') != std::string::npos) {
        *reason = "not a text file";
        return std::nullopt;
    }
    return text;
}

// A register's byte by its name in the debug file (a, b, c, d, e, h, l,
// ixl, ixh, iyl, iyh), or null for an unknown name.
uint32_t* RegisterWord(Z80Registers& r, std::string_view name, int* shift) {
    struct Entry {
        const char* name;
        uint32_t Z80Registers::*word;
        int shift;
    };
    static const Entry kEntries[] = {
        {"a", &Z80Registers::AF, 8},   {"f", &Z80Registers::AF, 0},   {"b", &Z80Registers::BC, 8},
        {"c", &Z80Registers::BC, 0},   {"d", &Z80Registers::DE, 8},   {"e", &Z80Registers::DE, 0},
        {"h", &Z80Registers::HL, 8},   {"l", &Z80Registers::HL, 0},   {"ixh", &Z80Registers::IX, 8},
        {"ixl", &Z80Registers::IX, 0}, {"iyh", &Z80Registers::IY, 8}, {"iyl", &Z80Registers::IY, 0},
    };
    for (const Entry& entry : kEntries) {
        if (name == entry.name) {
            *shift = entry.shift;
            return &(r.*entry.word);
        }
    }
    return nullptr;
}

std::optional<uint8_t> RegisterByte(const Z80Registers& r, std::string_view name) {
    int shift = 0;
    // The const_cast only shares the lookup with Assign; the word is read here and not written.
    const uint32_t* word = RegisterWord(const_cast<Z80Registers&>(r), name, &shift);
    if (!word) return std::nullopt;
    return static_cast<uint8_t>(*word >> shift);
}

std::string CharText(int64_t value) {
    // The shown character is the value's low byte, while the number in parentheses keeps the value
    // as passed: 65 gives "'A' (65)", and -1 gives "'\xff' (-1)".
    const auto c = static_cast<uint8_t>(value);
    std::string shown;
    switch (c) {
        case 0: shown = "\\0"; break;
        case '\n': shown = "\\n"; break;
        case '\r': shown = "\\r"; break;
        case '\t': shown = "\\t"; break;
        case '\'': shown = "\\'"; break;
        case '\\': shown = "\\\\"; break;
        default:
            // Printable ASCII is shown as is; other bytes become \x with two hex digits, e.g. 200
            // becomes \xc8.
            if (c >= 32 && c < 127) {
                shown = std::string(1, static_cast<char>(c));
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                shown = hex;
            }
    }
    return "'" + shown + "' (" + std::to_string(value) + ")";
}

// Text between double quotes, as C writes it, up to the first NUL.
std::string Quoted(const std::vector<uint8_t>& bytes, bool* cut) {
    // Only \n has a short escape here; '\r' and '\t' come out as \x0d and \x09. Bytes after the
    // first NUL are ignored, so {'h','i',0,'x'} gives "\"hi\"".
    std::string text = "\"";
    for (uint8_t c : bytes) {
        if (c == 0) return text + "\"";
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c >= 32 && c < 127) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    // cut is set only when no NUL ended the text within bytes, meaning the string may continue
    // past what was read; callers then append "...". cut may be null.
    if (cut) *cut = true;
    return text + "\"";
}

// Printable characters (or tabs and line ends) up to a NUL, at least one.
bool LooksLikeText(const std::vector<uint8_t>& bytes) {
    // An empty vector or one that starts with NUL gives false, so an all-zero char array is shown
    // by Format as numbers rather than as "". The scan stops at the end of bytes when no NUL is
    // present.
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) {
        const uint8_t c = bytes[length++];
        if ((c < 32 || c >= 127) && c != '\n' && c != '\t' && c != '\r') return false;
    }
    return length > 0;
}

// A literal's value: decimal, 0x hexadecimal, 'c' with C's escapes, with an
// optional minus; the magnitude fits 64 bits.
bool ParseInteger(std::string_view text, bool* negative, uint64_t* magnitude) {
    // Only the magnitude is stored, with the sign apart: "-0x80" gives negative true and magnitude
    // 128. Blanks are allowed around the sign and the number.
    text = Trimmed(text);
    *negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        *negative = text.front() == '-';
        text = Trimmed(text.substr(1));
    }
    // A character literal needs at least the two quotes and one character: "'A'" gives 65, while
    // "''" is too short and falls through to the number parse, which fails on the quote.
    if (text.size() >= 3 && text.front() == '\'' && text.back() == '\'') {
        const std::string_view body = text.substr(1, text.size() - 2);
        // A lone backslash between the quotes is not a character, so "'\'" is rejected by the next
        // test.
        if (body.size() == 1 && body[0] != '\\') {
            *magnitude = static_cast<uint8_t>(body[0]);
            return true;
        }
        if (body.size() < 2 || body[0] != '\\') return false;
        static const std::string_view kEscapes = "n\nr\rt\t0\0\\\\''\"\"a\ab\bf\fv\v";
        // A body of two characters is a single-letter escape. It is looked up in kEscapes, where
        // letters stand at even positions and the byte each stands for follows it.
        if (body.size() == 2) {
            for (std::size_t i = 0; i + 1 < kEscapes.size(); i += 2) {
                if (kEscapes[i] == body[1]) {
                    *magnitude = static_cast<uint8_t>(kEscapes[i + 1]);
                    return true;
                }
            }
            return false;
        }
        // Longer escapes must be hexadecimal: "'\x41'" gives 0x41, and anything above 0xFF is
        // rejected.
        if (body[1] != 'x') return false;
        const auto value = Digits(body.substr(2), 16);
        if (!value || *value > 0xFF) return false;
        *magnitude = *value;
        return true;
    }
    unsigned radix = 10;
    // The prefix is taken only when a digit follows it; "0x" alone is read as a decimal number and
    // fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    // A lone sign such as "-" leaves nothing to read and fails.
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = DigitValue(c);
        // Any character whose digit value reaches the radix fails the parse, e.g. '9' is accepted
        // in decimal and 'f' only in hex.
        if (digit >= static_cast<int>(radix)) return false;
        // This check rejects the next digit before value * radix + digit can pass UINT64_MAX, so
        // "18446744073709551616" fails rather than wrapping to 0.
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / radix) return false;
        value = value * radix + static_cast<unsigned>(digit);
    }
    *magnitude = value;
    return true;
}

// One S: or F: record's name, SCOPE$NAME$LEVEL$BLOCK.
struct RecordName {
    std::string scope;
    std::string name;
    int level = 0;
    int block = 0;
};

std::optional<RecordName> ParseRecordName(std::string_view text) {
    const auto fields = Fields(text);
    // Exactly four fields are required, and scope and name must be non-empty, so later code may
    // read scope[0] without a check.
    if (fields.size() != 4 || fields[0].empty() || fields[1].empty()) return std::nullopt;
    const auto level = Level(fields[2]);
    const auto block = Level(fields[3]);
    if (!level || !block) return std::nullopt;
    return RecordName{std::string(fields[0]), std::string(fields[1]), *level, *block};
}

// F: and S: records: NAME(CHAIN) and the fields after it.
struct Typed {
    std::string_view name;
    std::string_view chain;  // inside the parentheses
    std::vector<std::string_view> rest;
};

// e.g. "G$x$0_0$0({2}SI:S),E,0,0" gives name "G$x$0_0$0", chain "{2}SI:S" and rest "E", "0", "0".
// A name that starts with '(' or has no closing parenthesis is rejected.
std::optional<Typed> ParseTyped(std::string_view text) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || open == 0) return std::nullopt;
    const std::size_t close = Closing(text, open);
    if (close == std::string_view::npos) return std::nullopt;
    // close is one past ')', so the chain's length is close - open - 2: the characters strictly
    // between the parentheses.
    Typed typed{text.substr(0, open), text.substr(open + 1, close - open - 2), {}};
    std::string_view rest = text.substr(close);
    if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
    while (!rest.empty()) {
        std::size_t end = rest.find(',');
        // A bracketed field such as "[a,b]" is kept whole so its inner commas do not split it; a
        // '[' without a ']' takes the rest of the record.
        if (!rest.empty() && rest.front() == '[')
            end = rest.find(']') == std::string_view::npos ? std::string_view::npos : rest.find(']') + 1;
        typed.rest.push_back(rest.substr(0, end));
        if (end == std::string_view::npos || end >= rest.size()) break;
        // After a bracketed field the next character may not be a comma; only a comma is skipped,
        // and any other character starts the next field.
        rest.remove_prefix(end + (rest[end] == ',' ? 1 : 0));
    }
    return typed;
}

}  // namespace

// The records of one file, gathered before they are tied together.
class DebugInfo::Builder {
public:
    // One F: record. key drops level and block so that it matches the SCOPE$NAME keys of
    // shortAddresses_ and ends_, which give the function's start and end. module is the owning
    // module as ScopeModule computed it.
    struct FunctionRecord {
        std::string key;  // SCOPE$NAME, as the linker records name it
        RecordName name;
        int module;
        std::string chain;
        uint16_t stackSize;
    };
    // One S: record. space is the single address-space letter, which BuildVariables reads as 'R'
    // for registers and 'I' for an I/O port. onStack is true only for a field of exactly "1".
    // registerList is set whenever a bracketed list was present, even an empty one.
    struct SymbolRecord {
        std::string key;  // SCOPE$NAME$LEVEL$BLOCK as written
        RecordName name;
        int module;
        std::string function;  // of a local
        std::string chain;
        char space;
        bool onStack;
        int offset;
        std::vector<std::string> registers;
        bool registerList;
    };
    // One L:C$ record: the address where code for a C line at the given nesting level and block
    // starts.
    struct CLine {
        std::string file;
        int line, level, block;
        uint16_t address;
    };
    // One L:A$ record: the address of an assembler line in a module's listing.
    struct ALine {
        std::string module;
        int line;
        uint16_t address;
    };

    // The builder writes directly into info_'s members and reports through report_; both must
    // outlive it.
    Builder(DebugInfo& info, FileReport& report) : info_(info), report_(report) {}

    // Records are kept raw here and resolved in Build, so a record may refer to a T: or L: record
    // that appears later in the file. A bad line is reported with its number and skipped, and
    // reading goes on.
    void Read(std::string_view text) {
        // Holds the module of the last M: record; F: and S: records with scope G belong to it, and
        // before any M: record it is -1.
        int module = -1;
        ForEachLine(text, [&](std::size_t number, std::string_view line) {
            line = Trimmed(line);
            if (line.empty()) return;
            // At least one character must follow the kind and its colon, so "M:" alone is reported
            // as malformed.
            if (line.size() < 3 || line[1] != ':') {
                report_.Line(number, "expected KIND:RECORD");
                return;
            }
            const std::string_view body = line.substr(2);
            switch (line[0]) {
                case 'M':
                    if (body.empty() || body.find('$') != std::string_view::npos) {
                        report_.Line(number, "expected M:MODULE");
                        return;
                    }
                    module = info_.ModuleIndex(body);
                    // cModules_ marks modules compiled from C, whose assembler line records
                    // BuildSources and BuildLines then skip.
                    cModules_.insert(module);
                    break;
                case 'F': ReadFunction(number, body, module); break;
                case 'S': ReadSymbol(number, body, module); break;
                case 'T': ReadStructure(number, body); break;
                case 'L': ReadLinker(number, body); break;
                default: report_.Line(number, "unknown record kind '" + std::string(1, line[0]) + "'");
            }
        });
    }

    // The order matters. BuildLines uses the moduleSource_ that BuildSources fills and sorts the
    // line tables, which BuildFunctions binary-searches. BuildVariables attaches locals to the
    // functions BuildFunctions made, and BuildAssemblerEnds needs the sorted asmLines_.
    void Build() {
        BuildSources();
        BuildLines();
        BuildFunctions();
        BuildVariables();
        BuildAssemblerEnds();
    }

private:
    // Scope G belongs to the current module; F<module> and L<module>.<function> name theirs.
    int ScopeModule(const std::string& scope, int current, std::string* function) {
        // -2 means an unreadable scope. scope is non-empty here because ParseRecordName rejects an
        // empty first field.
        if (scope == "G") return current;
        if (scope[0] == 'F' && scope.size() > 1) return info_.ModuleIndex(scope.substr(1));
        if (scope[0] == 'L' && scope.size() > 1) {
            const std::size_t dot = scope.rfind('.');
            // rfind lets a module name hold dots: "La.b.c" gives module "a.b" and function "c",
            // while "L.foo" or "Lmain." are rejected.
            if (dot == std::string::npos || dot < 2 || dot + 1 == scope.size()) return -2;
            if (function) *function = scope.substr(dot + 1);
            return info_.ModuleIndex(scope.substr(1, dot - 1));
        }
        return -2;
    }

    void ReadFunction(std::size_t number, std::string_view body, int module) {
        const auto typed = ParseTyped(body);
        const auto name = typed ? ParseRecordName(typed->name) : std::nullopt;
        const int owner = name ? ScopeModule(name->scope, module, nullptr) : -2;
        // Functions are never local, so an L scope is rejected along with unreadable names and
        // unknown scopes.
        if (!name || owner == -2 || name->scope[0] == 'L') {
            report_.Line(number, "expected F:SCOPE$NAME$LEVEL$BLOCK(TYPE),...");
            return;
        }
        // F:NAME(TYPE),SPACE,ONSTACK,STACK,...: STACK is the size of its locals on the stack.
        const auto stack = typed->rest.size() >= 3 ? Digits(typed->rest[2], 10) : std::nullopt;
        functions_.push_back(
            FunctionRecord{name->scope + "$" + name->name, *name, owner, std::string(typed->chain),
                           static_cast<uint16_t>(std::min<uint32_t>(stack.value_or(0), 0xFFFF))});
    }

    void ReadSymbol(std::size_t number, std::string_view body, int module) {
        const auto typed = ParseTyped(body);
        const auto name = typed ? ParseRecordName(typed->name) : std::nullopt;
        std::string function;
        const int owner = name ? ScopeModule(name->scope, module, &function) : -2;
        // SPACE must be exactly one character, and at least SPACE, ONSTACK and OFFSET must be
        // present.
        if (!name || owner == -2 || typed->rest.size() < 3 || typed->rest[0].size() != 1) {
            report_.Line(number, "expected S:SCOPE$NAME$LEVEL$BLOCK(TYPE),SPACE,ONSTACK,OFFSET");
            return;
        }
        SymbolRecord symbol{
            std::string(typed->name), *name, owner, function, std::string(typed->chain), typed->rest[0][0],
            typed->rest[1] == "1",    0,     {},    false};
        std::string_view offset = typed->rest[2];
        // e.g. "-4" gives -4 and "6" gives 6; a magnitude above 65535 or a non-number drops the
        // whole record.
        const bool negative = StartsWith(offset, "-");
        if (negative) offset.remove_prefix(1);
        const auto magnitude = Digits(offset, 10);
        if (!magnitude || *magnitude > 0xFFFF) {
            report_.Line(number, "bad stack offset");
            return;
        }
        symbol.offset = negative ? -static_cast<int>(*magnitude) : static_cast<int>(*magnitude);
        // The optional fourth field lists the registers that hold the value, low byte first as
        // Bytes and Assign read them: "[a,b]" gives "a" and "b". A trailing ']' is optional, and
        // blank entries are dropped.
        if (typed->rest.size() >= 4 && StartsWith(typed->rest[3], "[")) {
            std::string_view list = typed->rest[3];
            list.remove_prefix(1);
            if (!list.empty() && list.back() == ']') list.remove_suffix(1);
            symbol.registerList = true;
            while (!list.empty()) {
                const std::size_t comma = list.find(',');
                const std::string_view reg = Trimmed(list.substr(0, comma));
                if (!reg.empty()) symbol.registers.emplace_back(reg);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        }
        symbols_.push_back(std::move(symbol));
    }

    // T:F<module>$<tag>[({OFFSET}S:S$NAME$LEVEL$BLOCK(TYPE),SPACE,0,0)...]
    void ReadStructure(std::size_t number, std::string_view body) {
        // The members are kept as raw text from '[' on and parsed only when a type names the
        // structure (see Structure). A later T: record for the same module and tag replaces an
        // earlier one.
        const std::size_t bracket = body.find('[');
        const auto fields = Fields(body.substr(0, bracket));
        if (bracket == std::string_view::npos || fields.size() != 2 || fields[0].size() < 2 ||
            fields[0][0] != 'F' || fields[1].empty()) {
            report_.Line(number, "expected T:FMODULE$TAG[MEMBERS]");
            return;
        }
        // The first field must be "F" followed by the module name, e.g. "Fmain$point[...]" gives
        // module "main" and tag "point".
        const int module = info_.ModuleIndex(fields[0].substr(1));
        structures_[{module, std::string(fields[1])}] = std::string(body.substr(bracket));
        // The record's line number is kept so that Structure can report an unreadable member at
        // the right place.
        structureLines_[{module, std::string(fields[1])}] = number;
    }

    void ReadLinker(std::size_t number, std::string_view body) {
        const std::size_t colon = body.rfind(':');
        const auto value =
            colon == std::string_view::npos ? std::nullopt : Digits(body.substr(colon + 1), 16);
        if (!value || colon == 0) {
            report_.Line(number, "expected L:NAME:ADDRESS");
            return;
        }
        // Only the low 16 bits are kept, so 0x18000 becomes 0x8000.
        const auto address = static_cast<uint16_t>(*value);  // banked: the bank lies above bit 16
        const std::string_view name = body.substr(0, colon);
        const auto fields = Fields(name);
        if (fields[0] == "C") {
            const auto n = fields.size();
            const auto line = n >= 5 ? Digits(fields[n - 3], 10) : std::nullopt;
            const auto level = n >= 5 ? Level(fields[n - 2]) : std::nullopt;
            const auto block = n >= 5 ? Level(fields[n - 1]) : std::nullopt;
            std::string file;
            // The file is every field between "C" and the last three, joined again with '$', so a
            // file name that holds '$' survives. Fewer than five fields leave line, level and
            // block empty and the record is reported.
            for (std::size_t i = 1; n >= 5 && i + 3 < n; ++i)
                file += (i > 1 ? "$" : "") + std::string(fields[i]);
            if (!line || !level || !block || file.empty() || *line > 10000000) {
                report_.Line(number, "expected L:C$FILE$LINE$LEVEL$BLOCK:ADDRESS");
                return;
            }
            cLines_.push_back(CLine{file, static_cast<int>(*line), *level, *block, address});
        } else if (fields[0] == "A") {
            const auto n = fields.size();
            const auto line = n >= 3 ? Digits(fields[n - 1], 10) : std::nullopt;
            std::string module;
            for (std::size_t i = 1; n >= 3 && i + 1 < n; ++i)
                module += (i > 1 ? "$" : "") + std::string(fields[i]);
            if (!line || module.empty() || *line > 10000000) {
                report_.Line(number, "expected L:A$MODULE$LINE:ADDRESS");
                return;
            }
            aLines_.push_back(ALine{module, static_cast<int>(*line), address});
        } else if (fields.size() >= 2 && fields[0].size() > 1 && fields[0][0] == 'X') {
            // An X record marks a function's end. "XG$main$0$0" gives the key "G$main", which
            // matches FunctionRecord::key.
            ends_[std::string(fields[0].substr(1)) + "$" + std::string(fields[1])] = address;
        } else {
            // emplace keeps the first address when a name repeats. The short SCOPE$NAME key lets
            // BuildFunctions and BuildVariables match records whose level and block differ from
            // the S: or F: record's.
            addresses_.emplace(std::string(name), address);
            if (fields.size() >= 2)
                shortAddresses_.emplace(std::string(fields[0]) + "$" + std::string(fields[1]), address);
        }
    }

    void BuildSources() {
        // The std::set orders the C file names and drops duplicates, so each file gets one source
        // in name order; its module is the file's stem.
        std::set<std::string> cFiles;
        for (const CLine& line : cLines_) cFiles.insert(line.file);
        for (const std::string& file : cFiles) {
            const int module = info_.ModuleIndex(Stem(file));
            cModules_.insert(module);
            AddSource(module, Source{Stem(file), file, file, false});
        }
        std::set<std::string> aModules;
        for (const ALine& line : aLines_) aModules.insert(line.module);
        for (const std::string& name : aModules) {
            const int module = info_.ModuleIndex(name);
            if (cModules_.count(module)) continue;  // the compiler's generated lines
            AddSource(module, Source{name, name + ".s", name + ".s", true});
        }
    }

    // Resized on each call because ModuleIndex may have added modules since the last call. The
    // first source for a module wins, and a later one is dropped.
    void AddSource(int module, Source source) {
        info_.moduleSource_.resize(info_.modules_.size(), -1);
        if (info_.moduleSource_[module] >= 0) return;
        info_.moduleSource_[module] = static_cast<int>(info_.sources_.size());
        info_.sources_.push_back(std::move(source));
    }

    // Gives -1 when the module has no source; ModuleIndex adds the name if it is new, hence the
    // resize.
    int SourceOfModule(std::string_view name) {
        const int module = info_.ModuleIndex(name);
        info_.moduleSource_.resize(info_.modules_.size(), -1);
        return info_.moduleSource_[module];
    }

    void BuildLines() {
        for (const CLine& line : cLines_) {
            const int source = SourceOfModule(Stem(line.file));
            info_.cLines_.push_back(LineRecord{line.address, source, line.line, line.level, line.block});
        }
        for (const ALine& line : aLines_) {
            const int module = info_.ModuleIndex(line.module);
            if (cModules_.count(module)) continue;
            info_.asmLines_.push_back(LineRecord{line.address, SourceOfModule(line.module), line.line, 0, 0});
        }
        for (auto* lines : {&info_.cLines_, &info_.asmLines_}) {
            // Sorting by address, then source, then line puts equal addresses together for
            // CRecordAt and LineAt. The unique pass below removes only records equal in all three.
            std::sort(lines->begin(), lines->end(), [](const LineRecord& a, const LineRecord& b) {
                return std::tie(a.address, a.source, a.line) < std::tie(b.address, b.source, b.line);
            });
            lines->erase(std::unique(lines->begin(), lines->end(),
                                     [](const LineRecord& a, const LineRecord& b) {
                                         return a.address == b.address && a.source == b.source &&
                                                a.line == b.line;
                                     }),
                         lines->end());
            // C and assembler records feed the same map. Each (source, line) gets its distinct
            // start addresses, more than one when a line's code is split; they are sorted after
            // both tables are done.
            for (const LineRecord& line : *lines) {
                auto& starts = info_.lineAddresses_[{line.source, line.line}];
                if (std::find(starts.begin(), starts.end(), line.address) == starts.end())
                    starts.push_back(line.address);
            }
        }
        for (auto& [key, starts] : info_.lineAddresses_) std::sort(starts.begin(), starts.end());
    }

    void BuildFunctions() {
        std::set<std::string> seen;
        for (const FunctionRecord& record : functions_) {
            const auto start = shortAddresses_.find(record.key);
            // A function needs an L: record with its SCOPE$NAME for its start; functions that were
            // not linked have none and are skipped. A second F: record with the same key is also
            // skipped.
            if (start == shortAddresses_.end() || !seen.insert(record.key).second) continue;
            Function function;
            function.name = record.name.name;
            function.module = record.module;
            function.isStatic = record.name.scope[0] == 'F';
            function.start = start->second;
            function.stackSize = record.stackSize;
            function.type = ParseType(record.chain, record.module, 0);
            const auto end = ends_.find(record.key);
            // An end record lying before the start is ignored, and the function is treated as
            // unended.
            if (end != ends_.end() && end->second >= function.start) {
                function.end = end->second;
            } else {
                unended_.insert(info_.functions_.size());
            }
            info_.functions_.push_back(std::move(function));
        }
        auto& functions = info_.functions_;
        info_.byStart_.resize(functions.size());
        for (std::size_t i = 0; i < functions.size(); ++i) info_.byStart_[i] = static_cast<int>(i);
        // std::sort is not stable, so functions that share a start appear in no fixed order;
        // FunctionAt binary-searches this order.
        std::sort(info_.byStart_.begin(), info_.byStart_.end(),
                  [&](int a, int b) { return functions[a].start < functions[b].start; });
        // Without an end record (a function that leaves by a jump), a
        // function ends before the next thing that starts, close after its
        // last line.
        for (std::size_t order = 0; order < info_.byStart_.size(); ++order) {
            Function& function = functions[info_.byStart_[order]];
            if (!unended_.count(static_cast<std::size_t>(info_.byStart_[order]))) continue;
            // 0x10000 is one past the last address, so a function with nothing after it can end at
            // 0xFFFF.
            uint32_t next = 0x10000;
            for (std::size_t later = order + 1; later < info_.byStart_.size(); ++later) {
                if (functions[info_.byStart_[later]].start > function.start) {
                    next = functions[info_.byStart_[later]].start;
                    break;
                }
            }
            // asmLines_ is sorted, so the first assembler line after the start is the nearest one;
            // assembler lines of C modules were not added to the table.
            for (const LineRecord& line : info_.asmLines_) {
                if (line.address > function.start) {
                    next = std::min<uint32_t>(next, line.address);
                    break;
                }
            }
            uint32_t last = function.start;
            for (const LineRecord& line : info_.cLines_) {
                if (line.address >= function.start && line.address < next)
                    last = std::max<uint32_t>(last, line.address);
            }
            // e.g. start 0x100, next thing at 0x140 and last C line at 0x120 give an end of
            // min(0x13F, 0x130) = 0x130.
            function.end = static_cast<uint16_t>(std::min(next - 1, last + kEndSlack));
        }
        // firstLine is the line of the first C record at or after the start, within the end.
        // bodyLine and bodyAddress come from the first later record with a different line number.
        // When every record has one line, bodyAddress stays at the start.
        for (Function& function : functions) {
            const auto first = std::lower_bound(
                info_.cLines_.begin(), info_.cLines_.end(), function.start,
                [](const LineRecord& line, uint32_t address) { return line.address < address; });
            function.bodyAddress = function.start;
            bool haveFirst = false;
            for (auto it = first; it != info_.cLines_.end() && it->address <= function.end; ++it) {
                if (!haveFirst) {
                    function.source = it->source;
                    function.firstLine = function.bodyLine = it->line;
                    haveFirst = true;
                } else if (it->line != function.firstLine) {
                    function.bodyLine = it->line;
                    function.bodyAddress = it->address;
                    break;
                }
            }
            // A function with no C line records takes its module's source, so assembler-only
            // functions still have a file.
            if (function.source < 0 && function.module >= 0 &&
                function.module < static_cast<int>(info_.moduleSource_.size()))
                function.source = info_.moduleSource_[function.module];
        }
    }

    // Returns the first function with the name that is either in the module or not static, or -1.
    // Locals use it to find their function by the name in their L scope.
    int FindFunctionIndex(int module, const std::string& name) const {
        for (std::size_t i = 0; i < info_.functions_.size(); ++i) {
            const Function& function = info_.functions_[i];
            if (function.name == name && (function.module == module || !function.isStatic))
                return static_cast<int>(i);
        }
        return -1;
    }

    void BuildVariables() {
        std::unordered_map<std::string, std::size_t> globals;  // by name: index into variables_
        for (const SymbolRecord& record : symbols_) {
            // Names with a leading "__" are skipped, as are records whose type is a function.
            if (StartsWith(record.name.name, "__")) continue;  // the compiler's own (strings, initialisers)
            Variable variable;
            variable.name = record.name.name;
            variable.module = record.module;
            variable.level = record.name.level;
            variable.block = record.name.block;
            variable.type = ParseType(record.chain, record.module, 0);
            const Type* type = info_.TypeAt(variable.type);
            if (type && type->kind == TypeKind::Function) continue;  // a function's own record
            const char scope = record.name.scope[0];
            variable.scope = scope == 'G' ? Scope::Global : scope == 'F' ? Scope::File : Scope::Local;
            if (variable.scope == Scope::Local) {
                variable.function = FindFunctionIndex(record.module, record.function);
                // A local whose function has no start address cannot be placed on any frame, so it
                // is dropped.
                if (variable.function < 0) continue;  // a function that was not linked
            }
            std::optional<uint16_t> address;
            // The full name as written is tried first, then SCOPE$NAME, which matches when the L:
            // record's level or block differs.
            if (const auto full = addresses_.find(record.key); full != addresses_.end()) {
                address = full->second;
            } else if (const auto brief = shortAddresses_.find(record.name.scope + "$" + record.name.name);
                       brief != shortAddresses_.end()) {
                address = brief->second;
            }
            // Register storage wins over stack and memory: a space of 'R' or any bracketed list
            // gives Registers, or None when the list is empty. Otherwise a stack record gives a
            // signed offset, and an address gives Port for space 'I' and Memory for the rest.
            if (record.space == 'R' || record.registerList) {
                variable.registers = record.registers;
                variable.storage = record.registers.empty() ? Storage::None : Storage::Registers;
            } else if (record.onStack) {
                variable.storage = Storage::Stack;
                variable.offset = record.offset;
            } else if (address) {
                variable.storage = record.space == 'I' ? Storage::Port : Storage::Memory;
                variable.address = *address;
            }
            // A global name is kept once. A later record replaces the earlier one only when the
            // earlier has no storage and the later has, so a record with an address beats one
            // without.
            if (variable.scope == Scope::Global) {
                const auto known = globals.find(variable.name);
                if (known != globals.end()) {
                    Variable& earlier = info_.variables_[known->second];
                    if (earlier.storage == Storage::None && variable.storage != Storage::None)
                        earlier = variable;
                    continue;
                }
                globals.emplace(variable.name, info_.variables_.size());
            }
            // The index is recorded before the push, so it equals the position the variable gets
            // in variables_.
            if (variable.function >= 0) {
                info_.functions_[variable.function].variables.push_back(
                    static_cast<int>(info_.variables_.size()));
            }
            info_.variables_.push_back(std::move(variable));
        }
    }

    // Each assembler line covers up to the next distinct address in the same source. When the next
    // one belongs to another source, it covers at most kLastInstruction bytes up to that address.
    // e.g. a line at 0x200 followed by 0x203 in the same listing ends at 0x203, and a last line at
    // 0x300 ends at 0x304.
    void BuildAssemblerEnds() {
        const auto& lines = info_.asmLines_;
        info_.asmEnds_.resize(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const uint32_t start = lines[i].address;
            uint32_t end = start + kLastInstruction;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                // Lines at the same address are passed over, so a line is not given an empty
                // range.
                if (lines[j].address == start) continue;
                end = lines[j].source == lines[i].source ? lines[j].address
                                                         : std::min<uint32_t>(lines[j].address, end);
                break;
            }
            // Capped at 0x10000 so that a line near the top of memory still ends within the
            // address space.
            info_.asmEnds_[i] = std::min<uint32_t>(end, 0x10000);
        }
    }

    // ---- Types -----------------------------------------------------------------------
    int AddType(Type type) {
        // Types are only appended, so indexes stay valid, but references into types_ do not
        // survive a call; see the copy in ParseChain.
        info_.types_.push_back(std::move(type));
        return static_cast<int>(info_.types_.size() - 1);
    }

    int UnknownType(uint16_t size) {
        Type type;
        type.size = size;
        // The size is kept so that an enclosing array or structure still gets its layout.
        type.name = "?";
        return AddType(type);
    }

    // A chain "{SIZE}DCL,...,BASE:SIGN" of module.
    int ParseType(std::string_view chain, int module, int depth) {
        // The same chain text in the same module gives one type index, e.g. key "3|{2}SI:S". A
        // structure that contains its own chain is thus parsed once. depth is not part of the key.
        const std::string key = std::to_string(module) + "|" + std::string(chain);
        const auto known = interned_.find(key);
        if (known != interned_.end()) return known->second;
        const int index = ParseChain(chain, module, depth);
        interned_.emplace(key, index);
        return index;
    }

    int ParseChain(std::string_view chain, int module, int depth) {
        const std::size_t close = chain.find('}');
        const auto total = chain.size() > 1 && chain[0] == '{' && close != std::string_view::npos
                               ? Digits(chain.substr(1, close - 1), 10)
                               : std::nullopt;
        // A chain without a readable {SIZE}, or one nested past kMaxTypeDepth, becomes an unknown
        // type of size 0.
        if (!total || depth > kMaxTypeDepth) return UnknownType(0);
        std::vector<std::string_view> items;
        // close is known here: total has a value only when a '}' was found.
        for (std::string_view rest = chain.substr(close + 1);;) {
            const std::size_t comma = rest.find(',');
            items.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (items.size() > kMaxTypeDepth) return UnknownType(0);
        const uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(*total, 0xFFFF));
        // The base type's own size: the whole size divided by the arrays above it,
        // unless a pointer or function stands between.
        uint32_t baseSize = size;
        // e.g. "{12}DA2d,DA3d,SI:S" gives a base size of 12 / 2 / 3 = 2 bytes. Behind a pointer or
        // function the base's size is not known from the total and stays 0; ParseBaseType and
        // Structure then use their own sizes.
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            if (StartsWith(items[i], "DA")) {
                const auto count =
                    Digits(items[i].substr(2, items[i].size() > 3 ? items[i].size() - 3 : 0), 10);
                baseSize = count && *count > 0 ? baseSize / *count : 0;
            } else {
                baseSize = 0;  // not known from here
                break;
            }
        }
        // The chain is built inside out, from the base back to the first item, each level wrapping
        // the previous index as its target.
        int type = ParseBaseType(items.back(), baseSize, module, depth);
        for (std::size_t i = items.size() - 1; i-- > 0;) {
            const std::string_view item = items[i];
            // Copied, not referenced, because AddType below may reallocate types_ and leave a
            // reference dangling.
            const Type inner = info_.types_[type];
            Type outer;
            if (StartsWith(item, "DA") && item.size() > 3 && item.back() == 'd') {
                const auto count = Digits(item.substr(2, item.size() - 3), 10);
                outer.kind = TypeKind::Array;
                outer.count = static_cast<uint16_t>(std::min<uint32_t>(count.value_or(0), 0xFFFF));
                outer.target = type;
                outer.size =
                    static_cast<uint16_t>(std::min<uint32_t>(uint32_t{outer.count} * inner.size, 0xFFFF));
                // A new dimension goes before the inner array's first '[' so dimensions keep C
                // order: "int [3]" wrapped by DA2d becomes "int [2][3]".
                if (inner.name.find('[') != std::string::npos) {
                    outer.name = inner.name;
                    outer.name.insert(inner.name.find('['), "[" + std::to_string(outer.count) + "]");
                } else {
                    outer.name = inner.name + " [" + std::to_string(outer.count) + "]";
                }
            } else if (item == "DF") {
                outer.kind = TypeKind::Function;
                outer.target = type;
                outer.name = inner.name + " ()";
            } else if (item.size() == 2 && item[0] == 'D') {
                outer.kind = TypeKind::Pointer;
                outer.target = type;
                outer.size = 2;
                if (inner.kind == TypeKind::Function) {
                    // A pointer to a function is named from the function's return type: "int ()"
                    // becomes "int (*)()".
                    outer.name = info_.types_[inner.target].name + " (*)()";
                } else if (inner.kind == TypeKind::Array) {
                    outer.name = inner.name;
                    // A pointer to an array puts "(*) " before the first '[': "int [3]" becomes
                    // "int (*) [3]".
                    outer.name.insert(inner.name.find('['), "(*) ");
                } else {
                    // Stars are joined without a space, so "char *" becomes "char **".
                    outer.name = inner.name + (inner.name.back() == '*' ? "*" : " *");
                }
            } else {
                outer.kind = TypeKind::Unknown;
                outer.name = "?";
            }
            // The outermost item takes the record's total size. Function types keep size 0, so a
            // function never claims the size of the chain's first field.
            if (i == 0 && outer.kind != TypeKind::Function) outer.size = size;
            type = AddType(std::move(outer));
        }
        return type;
    }

    int ParseBaseType(std::string_view base, uint32_t size, int module, int depth) {
        const std::size_t colon = base.rfind(':');
        // The sign letter follows the last colon: "SI:S" is signed int and "SC:U" unsigned char.
        const bool isSigned = colon != std::string_view::npos && base.substr(colon + 1) == "S";
        const std::string_view kind = base.substr(0, colon);
        Type type;
        type.isSigned = isSigned;
        type.size = static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF));
        if (kind.empty()) {
            type.kind = TypeKind::Bool;
            type.size = 1;
            type.isSigned = false;
            type.name = "_Bool";
        } else if (kind == "SC") {
            type.kind = TypeKind::Char;
            type.size = 1;
            type.name = isSigned ? "signed char" : "unsigned char";
        } else if (kind == "SI" || kind == "SL" || kind == "SS") {
            type.kind = TypeKind::Int;
            // An integer's size comes from the record when it is 2, 4 or 8, otherwise 4 for SL and
            // 2 for others. The name follows the size, not the letters, so an SL of size 2 is
            // called "int".
            if (type.size != 2 && type.size != 4 && type.size != 8) type.size = kind == "SL" ? 4 : 2;
            type.name = std::string(isSigned ? "" : "unsigned ") + (type.size == 2   ? "int"
                                                                    : type.size == 4 ? "long"
                                                                                     : "long long");
        } else if (kind == "SF") {
            type.kind = TypeKind::Float;
            type.size = 4;
            type.name = "float";
        } else if (kind == "SV") {
            type.kind = TypeKind::Void;
            type.size = 0;
            type.name = "void";
        } else if (kind == "SX") {
            type.kind = TypeKind::Bool;
            type.size = 1;
            type.name = "_Bool";
        } else if (StartsWith(kind, "SB")) {
            // e.g. "SB3$2" gives bit offset 3 and width 2, stored in (3 + 2 + 7) / 8 = 1 byte and
            // named "unsigned int : 2" when unsigned. Fields beyond 32 bits are rejected.
            const auto fields = Fields(kind.substr(2));
            const auto offset = Digits(fields[0], 10);
            const auto width = fields.size() == 2 ? Digits(fields[1], 10) : std::nullopt;
            if (!offset || !width || *width == 0 || *offset + *width > 32) return UnknownType(type.size);
            type.kind = TypeKind::Bitfield;
            type.bitOffset = static_cast<uint8_t>(*offset);
            type.bitWidth = static_cast<uint8_t>(*width);
            type.size = static_cast<uint16_t>((*offset + *width + 7) / 8);
            type.name = std::string(isSigned ? "int" : "unsigned int") + " : " + std::to_string(*width);
        } else if (StartsWith(kind, "ST") && kind.size() > 2) {
            // "STpoint" names the structure with tag "point" in this module.
            return Structure(std::string(kind.substr(2)), type.size, module, depth);
        } else {
            return UnknownType(type.size);
        }
        return AddType(std::move(type));
    }

    int Structure(const std::string& tag, uint16_t size, int module, int depth) {
        // A structure seen before returns its index. A size known only now, such as when the first
        // use was behind a pointer and had size 0, fills it in.
        auto known = structureTypes_.find({module, tag});
        if (known != structureTypes_.end()) {
            Type& type = info_.types_[known->second];
            if (type.size == 0 && size != 0) type.size = size;
            return known->second;
        }
        auto body = structures_.find({module, tag});
        // When the module has no T: record for the tag, the first module in map order that has one
        // is used.
        if (body == structures_.end()) {
            body = std::find_if(structures_.begin(), structures_.end(),
                                [&](const auto& entry) { return entry.first.second == tag; });
        }
        Type type;
        type.kind = TypeKind::Struct;
        type.tag = tag;
        type.size = size;
        type.name = "struct " + tag;
        const int index = AddType(type);
        // Registering the index first lets a member that points back to this structure find it in
        // structureTypes_ and stop recursing.
        structureTypes_[{module, tag}] = index;  // before the members, which may point back to it
        if (body == structures_.end()) return index;

        std::vector<Member> members;
        bool bad = false;
        std::string_view rest = body->second;
        if (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
        // Members are read as parenthesised groups such as "({0}S:S$x$0_0$0({2}SI:S),Z,0,0)":
        // offset 0, name "x", type int.
        while (!rest.empty() && rest.front() == '(') {
            const std::size_t end = Closing(rest, 0);
            if (end == std::string_view::npos) {
                bad = true;
                break;
            }
            const std::string_view member = rest.substr(1, end - 2);  // {OFFSET}S:S$NAME$L$B(TYPE),...
            rest.remove_prefix(end);
            const std::size_t close = member.find('}');
            // 0x10000 stands for no offset. Any member without a readable offset, or with one
            // above 0xFFFF, is marked bad.
            uint32_t offset = 0x10000;  // none
            if (StartsWith(member, "{") && close != std::string_view::npos)
                offset = Digits(member.substr(1, close - 1), 10).value_or(0x10000);
            const std::string_view record =
                close == std::string_view::npos ? member : member.substr(close + 1);
            const auto typed = StartsWith(record, "S:") ? ParseTyped(record.substr(2)) : std::nullopt;
            const auto name = typed ? ParseRecordName(typed->name) : std::nullopt;
            // A bad member is skipped, and reading goes on with the next group, since rest has
            // already moved past it.
            if (!name || offset > 0xFFFF) {
                bad = true;
                continue;
            }
            members.push_back(Member{name->name, ParseType(typed->chain, module, depth + 1),
                                     static_cast<uint16_t>(offset)});
        }
        // One report per structure, at the line of the T: record that was used, which may be
        // another module's when the fallback above chose it.
        if (bad) report_.Line(structureLines_[body->first], "a member of struct " + tag + " cannot be read");
        Type& filled = info_.types_[index];
        // Two or more members, at least two of them not bit-fields, all at offset 0 make a union.
        // A structure with one member stays a structure.
        bool allAtZero = members.size() >= 2;
        int plain = 0;
        uint32_t computed = 0;
        for (const Member& member : members) {
            const Type& memberType = info_.types_[member.type];
            allAtZero &= member.offset == 0;
            plain += memberType.kind != TypeKind::Bitfield;
            computed = std::max<uint32_t>(computed, member.offset + uint32_t{memberType.size});
        }
        if (allAtZero && plain >= 2) {
            filled.kind = TypeKind::Union;
            filled.name = "union " + tag;
        }
        // When the size is still unknown, it is the furthest end of any member: members at 0 and 2
        // of size 2 give 4.
        if (filled.size == 0) filled.size = static_cast<uint16_t>(std::min<uint32_t>(computed, 0xFFFF));
        filled.members = std::move(members);
        return index;
    }

    DebugInfo& info_;
    FileReport& report_;
    std::set<int> cModules_;
    std::vector<FunctionRecord> functions_;
    std::vector<SymbolRecord> symbols_;
    std::vector<CLine> cLines_;
    std::vector<ALine> aLines_;
    // Raw member text of each T: record by (module, tag), parsed on demand by Structure.
    std::map<std::pair<int, std::string>, std::string> structures_;
    std::map<std::pair<int, std::string>, std::size_t> structureLines_;
    // Type index of each structure already built, by (module, tag); it ends the recursion of
    // self-referencing structures.
    std::map<std::pair<int, std::string>, int> structureTypes_;
    std::unordered_map<std::string, uint16_t> addresses_;       // full linker names
    std::unordered_map<std::string, uint16_t> shortAddresses_;  // SCOPE$NAME
    std::unordered_map<std::string, uint16_t> ends_;            // SCOPE$NAME of X records
    // Type index by "module|chain", filled by ParseType.
    std::unordered_map<std::string, int> interned_;
    // Indexes into info_.functions_ of functions without a usable X record, whose ends
    // BuildFunctions estimates.
    std::set<std::size_t> unended_;
};

// Indexes follow the order of first mention, and an unknown name is added rather than rejected;
// callers may therefore get a new index for any name.
int DebugInfo::ModuleIndex(std::string_view name) {
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        if (modules_[i] == name) return static_cast<int>(i);
    }
    modules_.emplace_back(name);
    return static_cast<int>(modules_.size() - 1);
}

// Resetting first means records from an earlier load never mix with this one. The report names the
// file by shown and adds to messages.
void DebugInfo::LoadText(std::string_view text, const std::string& shown,
                         std::vector<std::string>* messages) {
    *this = DebugInfo();
    if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    FileReport report(shown, messages);
    Builder builder(*this, report);
    builder.Read(text);
    builder.Build();
    // Modules added after the last AddSource, such as those named only by scopes or T: records,
    // get -1 as their source.
    moduleSource_.resize(modules_.size(), -1);
    if (Empty()) report.File("no debugging records found");
    report.Finish();
}

// Returns false only when the file cannot be read or holds a NUL byte, after clearing this object.
// Malformed records are reported through messages, and the load still succeeds. messages may be
// null.
bool DebugInfo::Load(const fs::path& cdb, const fs::path& sourceRoot, std::vector<std::string>* messages) {
    std::string reason;
    const auto text = ReadText(cdb, &reason);
    if (!text) {
        *this = DebugInfo();
        if (messages) messages->push_back("debug info: cannot read " + cdb.string() + ": " + reason);
        return false;
    }
    LoadText(*text, cdb.string(), messages);
    ResolveSources(cdb, sourceRoot, messages);
    return true;
}

namespace {

// A file of this name under root (the root itself first), or empty.
fs::path Search(const fs::path& root, const std::string& name) {
    std::error_code error;
    const fs::path direct = root / name;
    if (fs::is_regular_file(direct, error)) return fs::absolute(direct, error).lexically_normal();
    int seen = 0;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end && seen < kMaxSearchEntries; it.increment(error), ++seen) {
        if (it->path().filename() == name && it->is_regular_file(error))
            return fs::absolute(it->path(), error).lexically_normal();
    }
    return {};
}

}  // namespace

// Each source's path is chosen in turn. First comes a path from the file beside cdb with the
// extension ".sources", when that file exists; then a search under sourceRoot; then the recorded
// path or the bare file name, which need not exist.
void DebugInfo::ResolveSources(const fs::path& cdb, const fs::path& sourceRoot,
                               std::vector<std::string>* messages) {
    std::map<std::string, std::string> recorded;  // module -> path
    fs::path list = cdb;
    list.replace_extension(".sources");
    std::error_code error;
    if (fs::exists(list, error)) {
        std::string reason;
        const auto text = ReadText(list, &reason);
        FileReport report(list.string(), messages);
        if (!text) {
            report.File("cannot read: " + reason);
        } else {
            ForEachLine(*text, [&](std::size_t number, std::string_view line) {
                if (Trimmed(line).empty()) return;
                const std::size_t tab = line.find('\t');
                // Each line must be MODULE, a tab, then a non-empty PATH, e.g. "main" tab
                // "src/main.c"; emplace keeps the first line for a module that repeats.
                if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) {
                    report.Line(number, "expected MODULE<tab>PATH");
                    return;
                }
                recorded.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
            });
        }
        report.Finish();
    }
    for (Source& source : sources_) {
        const auto entry = recorded.find(source.module);
        // The recorded file name is taken even when the file is missing, so the search below looks
        // for that name.
        if (entry != recorded.end()) source.fileName = fs::path(entry->second).filename().string();
        if (entry != recorded.end() && fs::is_regular_file(entry->second, error)) {
            source.path = entry->second;
            continue;
        }
        if (!sourceRoot.empty()) {
            std::vector<std::string> names{source.fileName};
            // An assembler source with no recorded path is also searched as module.asm, module.S
            // and module.z80, in that order, after its own name.
            if (source.assembler && entry == recorded.end()) {
                for (const char* extension : {".asm", ".S", ".z80"})
                    names.push_back(source.module + extension);
            }
            fs::path found;
            for (const std::string& name : names) {
                found = Search(sourceRoot, name);
                if (!found.empty()) break;
            }
            if (!found.empty()) {
                source.path = found.string();
                source.fileName = found.filename().string();
                continue;
            }
        }
        source.path = entry != recorded.end() ? entry->second : source.fileName;
    }
}

// Tries three matches in turn: equal normalised paths, then equal weakly canonical paths for
// absolute source paths, then the file name alone. The last match counts only when one source has
// that name. Returns -1 otherwise.
int DebugInfo::FindSource(std::string_view path) const {
    const fs::path wanted = fs::path(path).lexically_normal();
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (fs::path(sources_[i].path).lexically_normal() == wanted) return static_cast<int>(i);
    }
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(wanted, error);
    if (!error) {
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            std::error_code other;
            if (fs::path(sources_[i].path).is_absolute() &&
                fs::weakly_canonical(sources_[i].path, other) == canonical && !other)
                return static_cast<int>(i);
        }
    }
    const std::string name = wanted.filename().string();
    int found = -1;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].fileName != name) continue;
        if (found >= 0) return -1;  // several: the name alone does not say which
        found = static_cast<int>(i);
    }
    return found;
}

// Returns a copy of the sorted start addresses, empty when the line has no code.
std::vector<uint16_t> DebugInfo::LineAddresses(int source, int line) const {
    const auto it = lineAddresses_.find({source, line});
    return it == lineAddresses_.end() ? std::vector<uint16_t>{} : it->second;
}

std::optional<int> DebugInfo::NextLineWithCode(int source, int line) const {
    const auto it = lineAddresses_.lower_bound({source, line});
    if (it == lineAddresses_.end() || it->first.first != source) return std::nullopt;
    return it->first.second;
}

const DebugInfo::Function* DebugInfo::FunctionAt(uint16_t address) const {
    // upper_bound finds the first function starting after address, so the one before it is the
    // last that starts at or before it. Only that one is checked against its end.
    const auto it = std::upper_bound(byStart_.begin(), byStart_.end(), address,
                                     [&](uint16_t a, int index) { return a < functions_[index].start; });
    if (it == byStart_.begin()) return nullptr;
    const Function& function = functions_[*(it - 1)];
    return address <= function.end ? &function : nullptr;
}

// Finds the C line record at the greatest address at or below address, provided it lies inside the
// function; otherwise it falls back to the function's first record.
const DebugInfo::LineRecord* DebugInfo::CRecordAt(uint16_t address, const Function& function) const {
    auto it = std::upper_bound(cLines_.begin(), cLines_.end(), address,
                               [](uint16_t a, const LineRecord& line) { return a < line.address; });
    if (it != cLines_.begin() && (it - 1)->address >= function.start) {
        // Of the lines that start at one address, the first that is not the
        // function's opening line (its first statement shares the entry).
        const uint16_t at = (it - 1)->address;
        auto first = it - 1;
        while (first != cLines_.begin() && (first - 1)->address == at) --first;
        for (auto line = first; line != it; ++line) {
            if (line->line != function.firstLine || line->source != function.source) return &*line;
        }
        return &*first;
    }
    // Before the function's first line record: its first line.
    if (it != cLines_.end() && it->address <= function.end) return &*it;
    return nullptr;
}

// Distinct addresses where some C or assembler line starts, sorted. A function's entry is removed
// when its body starts at a later address, so the code before the body is not reported as a line
// start.
std::vector<uint16_t> DebugInfo::LineStarts() const {
    std::vector<uint16_t> starts;
    for (const LineRecord& r : cLines_) starts.push_back(r.address);
    for (const LineRecord& r : asmLines_) starts.push_back(r.address);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (const Function& f : functions_) {
        if (f.bodyAddress == f.start) continue;
        const auto at = std::lower_bound(starts.begin(), starts.end(), f.start);
        if (at != starts.end() && *at == f.start) starts.erase(at);
    }
    return starts;
}

std::optional<DebugInfo::SourceLine> DebugInfo::LineAt(uint16_t address) const {
    if (const Function* function = FunctionAt(address)) {
        if (const LineRecord* line = CRecordAt(address, *function)) {
            // When address lies before the function's first record, CRecordAt gives a later
            // record, and min reports address itself as the line's start.
            return SourceLine{line->source, line->line, std::min(line->address, address)};
        }
    }
    // Addresses outside C functions fall back to assembler lines: the last line starting at or
    // before address, as long as address is below the end BuildAssemblerEnds gave it.
    const auto it = std::upper_bound(asmLines_.begin(), asmLines_.end(), address,
                                     [](uint16_t a, const LineRecord& line) { return a < line.address; });
    if (it == asmLines_.begin()) return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(it - asmLines_.begin()) - 1;
    if (address >= asmEnds_[index]) return std::nullopt;
    return SourceLine{asmLines_[index].source, asmLines_[index].line, asmLines_[index].address};
}

// A function that is not static wins. Otherwise the first static function with the name is
// returned, in load order, or null.
const DebugInfo::Function* DebugInfo::FindFunction(std::string_view name) const {
    const Function* found = nullptr;
    for (const Function& function : functions_) {
        if (function.name != name) continue;
        if (!function.isStatic) return &function;
        if (!found) found = &function;
    }
    return found;
}

// Both global and file-scope (static) variables are returned, in load order.
std::vector<const DebugInfo::Variable*> DebugInfo::Globals() const {
    std::vector<const Variable*> found;
    for (const Variable& variable : variables_) {
        if (variable.scope != Scope::Local) found.push_back(&variable);
    }
    return found;
}

// Returns locals of the function at pc; none when pc is in no function.
std::vector<const DebugInfo::Variable*> DebugInfo::LocalsAt(uint16_t pc) const {
    std::vector<const Variable*> found;
    const Function* function = FunctionAt(pc);
    if (!function) return found;
    const LineRecord* line = CRecordAt(pc, *function);
    for (int index : function->variables) {
        const Variable& variable = variables_[index];
        // The debug file does not say how blocks nest: the function's own
        // level is always in scope, an inner block's while pc is in it.
        if (variable.level <= 1 || !line || variable.block == line->block) found.push_back(&variable);
    }
    return found;
}

// Looks first among locals in scope, where the deepest level wins. Then it tries a static of the
// current function's module, then a global, the last one loaded when several share the name.
// Finally it takes a static of another module when exactly one has the name.
const DebugInfo::Variable* DebugInfo::FindVariable(std::string_view name, uint16_t pc) const {
    const Variable* best = nullptr;
    for (const Variable* local : LocalsAt(pc)) {
        if (local->name == name && (!best || local->level > best->level)) best = local;
    }
    if (best) return best;
    const Function* function = FunctionAt(pc);
    const Variable* other = nullptr;
    int others = 0;
    for (const Variable& variable : variables_) {
        if (variable.name != name || variable.scope == Scope::Local) continue;
        if (variable.scope == Scope::File && function && variable.module == function->module)
            return &variable;
        if (variable.scope == Scope::Global) best = &variable;
        if (variable.scope == Scope::File) {
            other = &variable;
            ++others;
        }
    }
    if (best) return best;
    return others == 1 ? other : nullptr;  // another module's static, when only one has the name
}

// Only globals left without storage and without registers are asked for, by their name with a
// leading '_'; a found address makes them memory variables.
void DebugInfo::FillAddresses(const std::function<std::optional<uint16_t>(std::string_view)>& find) {
    for (Variable& variable : variables_) {
        if (variable.scope != Scope::Global || variable.storage != Storage::None ||
            !variable.registers.empty())
            continue;
        if (const auto address = find("_" + variable.name)) {
            variable.storage = Storage::Memory;
            variable.address = *address;
        }
    }
}

const DebugInfo::Type* DebugInfo::TypeAt(int index) const {
    // Gives null for -1 or any other index outside types_.
    return index >= 0 && index < static_cast<int>(types_.size()) ? &types_[index] : nullptr;
}

namespace {

// push ix; ld ix,#0; add ix,sp: the prologue of a function with a frame
// pointer, written out or called (a helper that pops its return address
// first, --opt-code-size).
constexpr uint8_t kPrologue[] = {0xDD, 0xE5, 0xDD, 0x21, 0x00, 0x00, 0xDD, 0x39};

// Addresses wrap at 16 bits, so a prologue near 0xFFFF is read from 0x0000 on.
bool PrologueAt(uint16_t at, const DebugInfo::MemoryReader& memory) {
    for (std::size_t i = 0; i < sizeof kPrologue; ++i) {
        if (memory(static_cast<uint16_t>(at + i)) != kPrologue[i]) return false;
    }
    return true;
}

// The length of the prologue that sets up IX, 0 when the function has none.
uint16_t PrologueLength(const DebugInfo::Function& function, const DebugInfo::MemoryReader& memory) {
    // Without a memory reader, the full prologue is assumed.
    if (!memory) return sizeof kPrologue;  // cannot look: the usual case
    if (PrologueAt(function.start, memory)) return sizeof kPrologue;
    // When the first byte at the start is 0xCD, the next two bytes are read low byte first as the
    // helper's address. The helper must hold 0xE1 followed by the prologue. The function's own
    // prologue is then the three bytes at its start.
    if (memory(function.start) == 0xCD) {
        const auto helper = static_cast<uint16_t>(memory(static_cast<uint16_t>(function.start + 1)) |
                                                  memory(static_cast<uint16_t>(function.start + 2)) << 8);
        if (memory(helper) == 0xE1 && PrologueAt(static_cast<uint16_t>(helper + 1), memory)) return 3;
    }
    return 0;
}

}  // namespace

bool DebugInfo::HasFramePointer(const Function& function, const MemoryReader& memory) const {
    return PrologueLength(function, memory) != 0;
}

std::optional<uint16_t> DebugInfo::EntrySp(const Function& function, const Frame& frame,
                                           const MemoryReader& memory) const {
    // A stack pointer at entry already known from the frame is used as it is; without registers
    // nothing can be derived.
    if (frame.entrySp) return frame.entrySp;
    if (!frame.registers) return std::nullopt;
    const Z80Registers& r = *frame.registers;
    const auto sp = static_cast<uint16_t>(r.SP);
    // At the first instruction nothing has been pushed yet, so SP itself is the entry SP.
    if (frame.pc == function.start) return sp;
    const uint16_t prologue = PrologueLength(function, memory);
    if (prologue != 0) {
        // After the prologue IX equals SP just after push ix, so the entry SP is IX + 2: IX =
        // 0xDFF0 gives 0xDFF2.
        if (frame.pc >= function.start + prologue) return static_cast<uint16_t>(r.IX + 2);
        // Between push ix and the end of the prologue, SP already holds the two pushed bytes.
        return static_cast<uint16_t>(sp + 2);  // after push ix
    }
    // No frame pointer: SP stands below the locals at the start of each
    // statement, as long as nothing else was pushed.
    return static_cast<uint16_t>(sp + function.stackSize);
}

// Returns up to kMaxFormatBytes bytes, with ok true only when all could be read. Memory is read
// byte by byte with 16-bit wraparound. Registers give one byte per listed name, low byte first.
// Other storage gives no bytes.
std::vector<uint8_t> DebugInfo::Bytes(const Place& place, std::size_t size, const Frame& frame,
                                      const MemoryReader& memory, bool* ok) const {
    std::vector<uint8_t> bytes;
    *ok = false;
    size = std::min(size, kMaxFormatBytes);
    if (place.storage == Storage::Memory) {
        if (!memory) return bytes;
        bytes.resize(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = memory(static_cast<uint16_t>(place.address + i));
        *ok = true;
    } else if (place.storage == Storage::Registers) {
        // Fewer register names than bytes, an unknown register name, or no registers in the frame
        // all leave ok false.
        if (!frame.registers || place.registers.size() < size) return bytes;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = RegisterByte(*frame.registers, place.registers[i]);
            if (!byte) return {};
            bytes.push_back(*byte);
        }
        *ok = true;
    }
    return bytes;
}

std::string DebugInfo::Format(int typeIndex, const std::vector<uint8_t>& bytes, const MemoryReader& memory,
                              int depth) const {
    // Gives "?" when the type or enough bytes are missing; a type larger than kMaxFormatBytes
    // needs only that many.
    const Type* type = TypeAt(typeIndex);
    if (!type) return "?";
    auto unsignedValue = [&](std::size_t size) {
        // Little-endian, at most 8 bytes: bytes 0x34, 0x12 give 0x1234.
        uint64_t value = 0;
        for (std::size_t i = 0; i < size && i < bytes.size() && i < 8; ++i)
            value |= uint64_t{bytes[i]} << (8 * i);
        return value;
    };
    auto integer = [&](std::size_t size, bool isSigned) -> int64_t {
        const uint64_t value = unsignedValue(size);
        if (!isSigned || size >= 8 || size == 0) return static_cast<int64_t>(value);
        // Sign extension by flipping and subtracting the sign bit: for 2 bytes 0xFF, 0xFF the
        // value 0xFFFF ^ 0x8000 = 0x7FFF, minus 0x8000, gives -1.
        const uint64_t sign = uint64_t{1} << (8 * size - 1);
        return static_cast<int64_t>((value ^ sign) - sign);
    };
    if (bytes.size() < std::min<std::size_t>(type->size, kMaxFormatBytes)) return "?";
    switch (type->kind) {
        case TypeKind::Char: return CharText(integer(1, type->isSigned));
        case TypeKind::Bool: {
            const auto value = unsignedValue(1);
            // Values other than 0 and 1 are shown with their number, e.g. "true (2)".
            return value == 0 ? "false" : value == 1 ? "true" : "true (" + std::to_string(value) + ")";
        }
        case TypeKind::Int: {
            if (type->isSigned) return std::to_string(integer(type->size, true));
            return std::to_string(unsignedValue(type->size));
        }
        case TypeKind::Bitfield: {
            // e.g. offset 3 and width 2 over the byte 0x18 give (0x18 >> 3) & 3 = 3; a signed
            // field gives 3 - 4 = -1.
            uint64_t value =
                (unsignedValue(type->size) >> type->bitOffset) & ((uint64_t{1} << type->bitWidth) - 1);
            if (type->isSigned && (value >> (type->bitWidth - 1)) & 1) {
                return std::to_string(static_cast<int64_t>(value) - (int64_t{1} << type->bitWidth));
            }
            return std::to_string(value);
        }
        case TypeKind::Float: {
            // The four bytes are taken as a float's bit pattern and copied with memcpy, then
            // printed with %g.
            const auto bits = static_cast<uint32_t>(unsignedValue(4));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            char text[32];
            std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
            return text;
        }
        case TypeKind::Pointer: {
            const auto address = static_cast<uint16_t>(unsignedValue(2));
            std::string text = Hex4(address);
            const Type* target = TypeAt(type->target);
            if (target && target->kind == TypeKind::Char && memory && address != 0) {
                std::vector<uint8_t> chars;
                // A char pointer also shows up to kStringPreview bytes from its target as a quoted
                // string, with "..." when no NUL ended it. A function pointer shows the function's
                // name only when it points exactly at a start.
                for (int i = 0; i < kStringPreview; ++i)
                    chars.push_back(memory(static_cast<uint16_t>(address + i)));
                bool cut = false;
                text += " " + Quoted(chars, &cut) + (cut ? "..." : "");
            } else if (target && target->kind == TypeKind::Function) {
                const Function* function = FunctionAt(address);
                if (function && function->start == address) text += " <" + function->name + ">";
            }
            return text;
        }
        case TypeKind::Array: {
            const Type* element = TypeAt(type->target);
            if (!element) return "?";
            // Characters are shown as a string when they read as text (SDCC
            // does not tell char from unsigned char, which holds bytes too).
            if (element->kind == TypeKind::Char && LooksLikeText(bytes)) {
                bool cut = false;
                return Quoted(bytes, &cut);
            }
            // Nested arrays and structures are summarised as "{...}", so a value's text stays one
            // level deep.
            if (depth > 0) return "{...}";
            std::string text = "{";
            for (std::size_t i = 0; i < type->count; ++i) {
                const std::size_t at = i * element->size;
                // At most kSummaryItems elements are shown; the text also ends with "..." when the
                // bytes run out or it grows past kSummaryLength characters.
                if (i == kSummaryItems || at + element->size > bytes.size() || text.size() > kSummaryLength) {
                    text += "...";
                    break;
                }
                if (element->kind == TypeKind::Char) {
                    // Char elements of an array that does not read as text are shown as numbers,
                    // signed or not as the element type says.
                    const uint8_t byte = bytes[at];
                    text += std::to_string(element->isSigned ? static_cast<int>(static_cast<int8_t>(byte))
                                                             : byte);
                } else {
                    text += Format(
                        type->target,
                        std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + element->size)),
                        memory, depth + 1);
                }
                if (i + 1 < type->count) text += ", ";
            }
            return text + "}";
        }
        case TypeKind::Struct:
        case TypeKind::Union: {
            if (depth > 0 || type->members.empty()) return "{...}";
            std::string text = "{";
            for (std::size_t i = 0; i < type->members.size(); ++i) {
                const Member& member = type->members[i];
                const Type* memberType = TypeAt(member.type);
                const std::size_t end = member.offset + (memberType ? memberType->size : 0);
                if (i == kSummaryItems || end > bytes.size() || text.size() > kSummaryLength) {
                    text += "...";
                    break;
                }
                // Each member is shown as "name = value" from its own slice of the bytes.
                text += member.name + " = " +
                        Format(member.type,
                               std::vector<uint8_t>(bytes.begin() + member.offset,
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                               memory, depth + 1);
                if (i + 1 < type->members.size()) text += ", ";
            }
            return text + "}";
        }
        case TypeKind::Function: return "function";
        case TypeKind::Void: return "void";
        case TypeKind::Unknown: break;
    }
    std::string text;
    // Unknown types show their bytes in memory order as hex: 0x01, 0x02 gives "0x0102".
    for (uint8_t byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text.empty() ? "?" : "0x" + text;
}

DebugInfo::Value DebugInfo::MakeValue(std::string name, std::string expression, int typeIndex, Place place,
                                      const Frame& frame, const MemoryReader& memory) const {
    Value value;
    value.name = std::move(name);
    value.expression = std::move(expression);
    value.type = typeIndex;
    const Type* type = TypeAt(typeIndex);
    value.typeName = type ? type->name : "?";
    value.place = std::move(place);
    // childCount gives structures their members, arrays their elements, and pointers one child
    // when the target has a size and is not a function, so a void pointer has none.
    if (type) {
        switch (type->kind) {
            case TypeKind::Struct:
            case TypeKind::Union: value.childCount = type->members.size(); break;
            case TypeKind::Array: value.childCount = type->count; break;
            case TypeKind::Pointer: {
                const Type* target = TypeAt(type->target);
                value.childCount = target && target->size > 0 && target->kind != TypeKind::Function ? 1 : 0;
                break;
            }
            default: break;
        }
    }
    switch (value.place.storage) {
        case Storage::None:
            value.text =
                "<" + (value.place.unavailable.empty() ? "not available" : value.place.unavailable) + ">";
            // A value that cannot be placed gets no children, whatever its type says.
            value.childCount = 0;
            break;
        case Storage::Port:
            char port[32];
            std::snprintf(port, sizeof port, "<I/O port 0x%02x>", value.place.address);
            value.text = port;
            value.childCount = 0;
            break;
        default: {
            bool ok = false;
            // Reading the value's own type size lets Format show it. A failed read hides the
            // children too, since they would read from the same place.
            const auto bytes = Bytes(value.place, type ? type->size : 0, frame, memory, &ok);
            if (!ok) {
                value.text = value.place.storage == Storage::Registers && !frame.registers
                                 ? "<in registers of an outer frame>"
                                 : "<not available>";
                value.childCount = 0;
            } else {
                value.text = Format(typeIndex, bytes, memory, 0);
            }
        }
    }
    value.hasChildren = value.childCount > 0;
    return value;
}

DebugInfo::Value DebugInfo::Read(const Variable& variable, const Frame& frame,
                                 const MemoryReader& memory) const {
    // Turns the variable's storage into a Place for the frame, then builds the value from it.
    Place place;
    switch (variable.storage) {
        case Storage::Memory:
        case Storage::Port:
            place.storage = variable.storage;
            place.address = variable.address;
            break;
        case Storage::Registers:
            place.storage = Storage::Registers;
            place.registers = variable.registers;
            if (!frame.registers) {
                place.storage = Storage::None;
                place.unavailable = "in registers of an outer frame";
            }
            break;
        case Storage::Stack: {
            const Function* function =
                variable.function >= 0 ? &functions_[variable.function] : FunctionAt(frame.pc);
            const auto entry = function ? EntrySp(*function, frame, memory) : std::nullopt;
            if (entry) {
                // Offsets count from where IX would be, two below the entry's
                // SP, except locals of a function without a frame pointer,
                // which count from the entry's SP.
                const int base =
                    variable.offset < 0 && !HasFramePointer(*function, memory) ? *entry : *entry - 2;
                place.storage = Storage::Memory;
                place.address = static_cast<uint16_t>(base + variable.offset);
            } else {
                place.unavailable = "frame not known";
            }
            break;
        }
        case Storage::None:
            place.unavailable = variable.scope == Scope::Global ? "no address" : "optimised out";
            break;
    }
    return MakeValue(variable.name, variable.name, variable.type, std::move(place), frame, memory);
}

std::optional<DebugInfo::Value> DebugInfo::Child(const Value& value, std::size_t index, const Frame& frame,
                                                 const MemoryReader& memory) const {
    const Type* type = TypeAt(value.type);
    if (!type || index >= value.childCount) return std::nullopt;
    // The part of a place at offset, of size bytes.
    auto part = [&](uint32_t offset, uint32_t size) {
        Place place = value.place;
        if (place.storage == Storage::Memory) {
            place.address = static_cast<uint16_t>(place.address + offset);
        } else if (place.storage == Storage::Registers) {
            if (offset + size <= place.registers.size()) {
                place.registers = std::vector<std::string>(place.registers.begin() + offset,
                                                           place.registers.begin() + offset + size);
            } else {
                place.storage = Storage::None;
                place.registers.clear();
                place.unavailable = "not available";
            }
        }
        return place;
    };
    switch (type->kind) {
        case TypeKind::Struct:
        case TypeKind::Union: {
            const Member& member = type->members[index];
            const Type* memberType = TypeAt(member.type);
            // Children are named as C would write them: "s.x", "a[2]" and "*p".
            return MakeValue(member.name, value.expression + "." + member.name, member.type,
                             part(member.offset, memberType ? memberType->size : 0), frame, memory);
        }
        case TypeKind::Array: {
            const Type* element = TypeAt(type->target);
            const uint32_t size = element ? element->size : 0;
            const std::string suffix = "[" + std::to_string(index) + "]";
            return MakeValue(suffix, value.expression + suffix, type->target,
                             part(static_cast<uint32_t>(index) * size, size), frame, memory);
        }
        case TypeKind::Pointer: {
            bool ok = false;
            // The pointer's own two bytes, low byte first, give the target's address; the target
            // is read from memory whatever held the pointer.
            const auto bytes = Bytes(value.place, 2, frame, memory, &ok);
            if (!ok) return std::nullopt;
            Place place;
            place.storage = Storage::Memory;
            place.address = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
            return MakeValue("*" + value.name, "*" + value.expression, type->target, std::move(place), frame,
                             memory);
        }
        default: return std::nullopt;
    }
}

std::vector<DebugInfo::Value> DebugInfo::Children(const Value& value, const Frame& frame,
                                                  const MemoryReader& memory, std::size_t first,
                                                  std::size_t count) const {
    std::vector<Value> children;
    // Children are returned from first, up to count of them. Unreadable children are left out, so
    // the result may be shorter than count.
    for (std::size_t i = first; i < value.childCount && i - first < count; ++i) {
        if (auto child = Child(value, i, frame, memory)) children.push_back(std::move(*child));
    }
    return children;
}

std::optional<DebugInfo::Value> DebugInfo::Evaluate(std::string_view expression, const Frame& frame,
                                                    const MemoryReader& memory, std::string* error) const {
    auto fail = [&](std::string message) -> std::optional<Value> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    auto isName = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // Reads a variable name, then any series of .member, ->member and [index]. Leading '*' apply
    // last, to the whole expression, so "*p->q" dereferences p->q.
    std::string_view rest = Trimmed(expression);
    int stars = 0;
    while (!rest.empty() && rest.front() == '*') {
        ++stars;
        rest = Trimmed(rest.substr(1));
    }
    std::size_t length = 0;
    while (length < rest.size() && isName(rest[length])) ++length;
    const std::string name(rest.substr(0, length));
    // A name may not start with a digit, so a literal such as "12" is rejected here.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return fail("expected a C variable name");
    const Variable* variable = FindVariable(name, frame.pc);
    if (!variable) return fail("unknown name '" + name + "'");
    Value value = Read(*variable, frame, memory);
    rest = Trimmed(rest.substr(length));

    // An array dereferences to its first element, as in C, and a pointer to its target; other
    // types give no value.
    auto dereference = [&](const Value& pointer) -> std::optional<Value> {
        const Type* type = TypeAt(pointer.type);
        if (type && type->kind == TypeKind::Array) return Child(pointer, 0, frame, memory);
        if (!type || type->kind != TypeKind::Pointer) return std::nullopt;
        return Child(pointer, 0, frame, memory);
    };
    while (!rest.empty()) {
        const Type* type = TypeAt(value.type);
        if (rest.front() == '.' || StartsWith(rest, "->")) {
            const bool arrow = rest.front() == '-';
            rest = Trimmed(rest.substr(arrow ? 2 : 1));
            std::size_t end = 0;
            while (end < rest.size() && isName(rest[end])) ++end;
            const std::string member(rest.substr(0, end));
            rest = Trimmed(rest.substr(end));
            if (arrow) {
                auto target = dereference(value);
                if (!target) return fail("'" + value.expression + "' is not a pointer");
                value = std::move(*target);
                // The child is named "*p", which becomes "p->"; the member name is appended below,
                // giving "p->x".
                value.expression = value.expression.substr(1) + "->";  // "*p" becomes "p->"
                type = TypeAt(value.type);
            }
            if (!type || (type->kind != TypeKind::Struct && type->kind != TypeKind::Union))
                return fail("'" + value.expression + "' is not a structure");
            const auto it = std::find_if(type->members.begin(), type->members.end(),
                                         [&](const Member& m) { return m.name == member; });
            if (it == type->members.end()) return fail(type->name + " has no member '" + member + "'");
            const std::string prefix = arrow ? value.expression : value.expression + ".";
            auto child = Child(value, static_cast<std::size_t>(it - type->members.begin()), frame, memory);
            if (!child) return fail("'" + member + "' cannot be read");
            value = std::move(*child);
            value.expression = prefix + member;
        } else if (rest.front() == '[') {
            const std::size_t close = rest.find(']');
            bool negative = false;
            uint64_t index = 0;
            // The index must be a non-negative literal that ParseInteger accepts, so "[0x10]" and
            // "['A']" work as well.
            if (close == std::string_view::npos ||
                !ParseInteger(rest.substr(1, close - 1), &negative, &index) || negative)
                return fail("expected [INDEX] with a number");
            rest = Trimmed(rest.substr(close + 1));
            if (type && type->kind == TypeKind::Array) {
                // Arrays are checked against their element count; indexing a pointer is not.
                if (index >= type->count)
                    return fail("index " + std::to_string(index) + " is outside " + value.expression + " (" +
                                std::to_string(type->count) + " elements)");
                auto child = Child(value, static_cast<std::size_t>(index), frame, memory);
                if (!child) return fail("'" + value.expression + "' cannot be read");
                value = std::move(*child);
            } else if (type && type->kind == TypeKind::Pointer && value.childCount > 0) {
                auto target = dereference(value);
                if (!target) return fail("'" + value.expression + "' cannot be read");
                const Type* element = TypeAt(type->target);
                Place place = target->place;
                // The element's address is the target's plus index times the element size,
                // wrapping at 16 bits: p = 0x8000 and int elements give p[3] at 0x8006.
                place.address = static_cast<uint16_t>(place.address + index * (element ? element->size : 0));
                const std::string suffix = "[" + std::to_string(index) + "]";
                value = MakeValue(value.name + suffix, value.expression + suffix, type->target,
                                  std::move(place), frame, memory);
            } else {
                return fail("'" + value.expression + "' is not an array or a pointer");
            }
        } else {
            return fail("unexpected '" + std::string(rest.substr(0, 1)) + "' after " + value.expression);
        }
    }
    for (; stars > 0; --stars) {
        auto target = dereference(value);
        if (!target) return fail("'" + value.expression + "' is not a pointer");
        value = std::move(*target);
    }
    return value;
}

// Turns text into the bytes of a value of the type, low byte first; structures, arrays and
// bit-fields are refused here.
std::optional<std::vector<uint8_t>> DebugInfo::Encode(int typeIndex, std::string_view text,
                                                      std::string* error) const {
    auto fail = [&](std::string message) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    const Type* type = TypeAt(typeIndex);
    if (!type) return fail("no type");
    text = Trimmed(text);
    const std::size_t size = type->size;
    switch (type->kind) {
        case TypeKind::Float: {
            const std::string copy(text);
            char* end = nullptr;
            errno = 0;
            const float value = std::strtof(copy.c_str(), &end);
            // The whole text must be a number, and values out of float's range are rejected.
            if (copy.empty() || *end != '\0' || errno == ERANGE) return fail("expected a number");
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return std::vector<uint8_t>{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                        static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        }
        case TypeKind::Bool:
            if (text == "true") return std::vector<uint8_t>{1};
            if (text == "false") return std::vector<uint8_t>{0};
            break;
        case TypeKind::Char:
        case TypeKind::Int: break;
        case TypeKind::Pointer: break;
        case TypeKind::Bitfield: return fail("a bit-field is set through its structure's value (Assign)");
        default:
            return fail("cannot set a value of type " + type->name +
                        (type->kind == TypeKind::Struct || type->kind == TypeKind::Union ||
                                 type->kind == TypeKind::Array
                             ? ": set its members or elements"
                             : ""));
    }
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ParseInteger(text, &negative, &magnitude))
        return fail("expected a number or a character such as 'A'");
    // The size limits the values: for one byte, 255 and -128 fit while 256 and -129 do not.
    const unsigned bits = static_cast<unsigned>(size * 8);
    if (bits == 0 || bits > 64) return fail("cannot set a value of type " + type->name);
    // Both spellings of a value fit: -1 sets an unsigned char to 255, 255 a signed one to -1.
    const uint64_t limit = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    const uint64_t negativeLimit = bits == 64 ? uint64_t{1} << 63 : uint64_t{1} << (bits - 1);
    if (type->kind == TypeKind::Bool && (negative || magnitude > 1))
        return fail("expected true, false, 0 or 1");
    if (type->kind == TypeKind::Pointer && negative) return fail("an address cannot be negative");
    if ((!negative && magnitude > limit) || (negative && magnitude > negativeLimit))
        return fail(std::string(text) + " does not fit " + type->name);
    // A negative value is stored as its two's complement, so -2 in two bytes gives 0xFE, 0xFF.
    const uint64_t value = negative ? ~magnitude + 1 : magnitude;
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Encodes the text for the value's type and writes it where the value lives. A bit-field is merged
// into the bytes that hold it.
bool DebugInfo::Assign(const Value& value, std::string_view text, const MemoryReader& memory,
                       const MemoryWriter& write, Z80Registers* registers, std::string* error) const {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    const Type* type = TypeAt(value.type);
    if (!type) return fail("no type");
    std::vector<uint8_t> bytes;
    if (type->kind == TypeKind::Bitfield) {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!ParseInteger(text, &negative, &magnitude)) return fail("expected a number");
        const uint64_t mask = (uint64_t{1} << type->bitWidth) - 1;
        // A signed field accepts negative values down to half its range and positive ones up to
        // the full mask: width 3 allows -4 through 7.
        const uint64_t limit = type->isSigned && negative ? (mask + 1) / 2 : mask;
        if (magnitude > limit) return fail(std::string(Trimmed(text)) + " does not fit " + type->name);
        const uint64_t field = (negative ? ~magnitude + 1 : magnitude) & mask;
        Frame frame;
        frame.registers = registers;
        bool ok = false;
        // The containing bytes are read first so that the other bits survive the write; only the
        // given registers are available, through a frame with no pc.
        bytes = Bytes(value.place, type->size, frame, memory, &ok);
        if (!ok) return fail("cannot be read");
        uint64_t word = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) word |= uint64_t{bytes[i]} << (8 * i);
        // e.g. offset 3, width 2 and value 1 clear bits 3 and 4 and then set bit 3.
        word = (word & ~(mask << type->bitOffset)) | field << type->bitOffset;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    } else {
        auto encoded = Encode(value.type, text, error);
        if (!encoded) return false;
        bytes = std::move(*encoded);
    }
    switch (value.place.storage) {
        case Storage::Memory:
            if (!write) return fail("memory cannot be written");
            for (std::size_t i = 0; i < bytes.size(); ++i)
                write(static_cast<uint16_t>(value.place.address + i), bytes[i]);
            return true;
        case Storage::Registers: {
            if (!registers) return fail("registers of an outer frame cannot be set");
            if (value.place.registers.size() < bytes.size()) return fail("not held in registers whole");
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                int shift = 0;
                uint32_t* word = RegisterWord(*registers, value.place.registers[i], &shift);
                if (!word) return fail("unknown register " + value.place.registers[i]);
                *word = (*word & ~(0xFFu << shift)) | uint32_t{bytes[i]} << shift;
            }
            return true;
        }
        case Storage::Port: return fail("an I/O port is not set from here");
        default: return fail(value.place.unavailable.empty() ? "not available" : value.place.unavailable);
    }
}
