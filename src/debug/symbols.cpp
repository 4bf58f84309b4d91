/*
 * Reads symbol files written by pasmo (EQU listings) and by SDCC's tools (NoICE commands, the
 * linker's map, the debug .cdb) and merges them into a SymbolTable. LoadFile reads the whole file,
 * decides its format from the first non-blank lines and falls back to the extension, then has one
 * reader fill a list that Insert merges into the table. The three SDCC readers share SdccNames,
 * which holds every symbol until Finish so that function records on any line can mark it. The
 * table keeps symbols_ in insertion order, name indexes for Find, and order_, indices sorted by
 * ByAddress, which At, Nearest and Describe search.
 */
#include "debug/symbols.h"

#include <algorithm>
#include <unordered_set>

#include "debug/text_file.h"

namespace {

using namespace debug_text;

// How many lines at the top of a file are looked at to tell its format.
constexpr int kSniffLines = 32;
// Only this many leading bytes are sniffed, so a large file is not scanned whole just to tell its
// format.
constexpr std::size_t kSniffBytes = 65536;

// AssemblerTable is recognised only so that LoadFile can refuse it with an explanation.
enum class Format { Unknown, Pasmo, Noi, Map, Cdb, AssemblerTable };

// ASCII only; other bytes pass unchanged, so folding does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = Lower(c);
    return folded;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// '\r' counts as space, so a CRLF line end is trimmed away with the other trailing blanks.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Splits a line at white space into at most `limit` tokens; the last one
// holds the rest of the line when there are more.
std::vector<std::string_view> Tokens(std::string_view line, std::size_t limit) {
    std::vector<std::string_view> tokens;
    line = Trimmed(line);
    while (!line.empty()) {
        // Reaching the limit keeps the rest whole: Tokens("a EQU 1 ; x", 4) gives "a", "EQU", "1"
        // and "; x". Callers that expect three words test size() == 3, so such a line does not
        // match. A limit of 0 never triggers here and splits the whole line.
        if (tokens.size() + 1 == limit) {
            tokens.push_back(line);
            break;
        }
        std::size_t end = 0;
        while (end < line.size() && !IsSpace(line[end])) ++end;
        tokens.push_back(line.substr(0, end));
        line = Trimmed(line.substr(end));
    }
    return tokens;
}

// A number as assemblers write it: 0NNNNH, 0xNNNN, $NNNN or decimal.
std::optional<uint32_t> Number(std::string_view text) {
    // The order of the tests matters: "0x1F" is caught first, "$1F" next, "0FFh" has its 'h'
    // removed and is read as hex "0FF", and anything else is decimal.
    if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') return Digits(text.substr(2), 16);
    if (text.size() > 1 && text[0] == '$') return Digits(text.substr(1), 16);
    if (text.size() > 1 && Lower(text.back()) == 'h') return Digits(text.substr(0, text.size() - 1), 16);
    return Digits(text, 10);
}

// The first non-blank line that matches a pattern decides, and later lines are ignored. For
// example "DEF _main 0x0100" gives Noi, "start EQU 8000H" gives Pasmo, and "M:main" gives Cdb. If
// none of the first kSniffLines non-blank lines match, the result is Unknown.
Format FromContents(std::string_view text) {
    Format found = Format::Unknown;
    int looked = 0;
    ForEachLine(text.substr(0, kSniffBytes), [&](std::size_t, std::string_view line) {
        if (found != Format::Unknown || looked >= kSniffLines) return;
        if (Trimmed(line).empty()) return;
        ++looked;
        if (line.find("ASxxxx Linker") != std::string_view::npos) {
            found = Format::Map;
            return;
        }
        if (line.find("ASxxxx Assembler") != std::string_view::npos) {
            found = Format::AssemblerTable;
            return;
        }
        // With a limit of 4, a line of four or more words yields four tokens and matches neither
        // three-word form.
        const auto tokens = Tokens(line, 4);
        if (tokens.size() == 3 && SameIgnoringCase(tokens[1], "EQU")) {
            found = Format::Pasmo;
        } else if (tokens.size() == 3 && SameIgnoringCase(tokens[0], "DEF")) {
            found = Format::Noi;
        } else if (line.size() > 2 && line[1] == ':' && !IsSpace(line[2]) &&
                   std::string_view("MFSTL").find(line[0]) != std::string_view::npos) {
            found = Format::Cdb;
        }
    });
    return found;
}

// The extension is folded, so ".NOI" counts as well. Any other extension, or none, is read as
// pasmo.
Format FromName(const std::filesystem::path& file) {
    const std::string extension = Folded(file.extension().string());
    if (extension == ".noi") return Format::Noi;
    if (extension == ".map") return Format::Map;
    if (extension == ".cdb") return Format::Cdb;
    return Format::Pasmo;
}

// pasmo: `name EQU 0NNNNH`, one a line, sorted by name.
void ReadPasmo(std::string_view text, FileReport& report, std::vector<Symbol>& out) {
    ForEachLine(text, [&](std::size_t number, std::string_view line) {
        const std::string_view trimmed = Trimmed(line);
        if (trimmed.empty() || trimmed.front() == ';') return;
        const auto tokens = Tokens(trimmed, 4);
        // tokens[0] exists because the trimmed line is not empty.
        std::string_view name = tokens[0];
        // A label colon is dropped: "start: EQU 8000H" names "start".
        if (name.size() > 1 && name.back() == ':') name.remove_suffix(1);
        if (tokens.size() != 3 || !SameIgnoringCase(tokens[1], "EQU")) {
            report.Line(number, "expected NAME EQU VALUE");
            return;
        }
        const auto value = Number(tokens[2]);
        if (!value) {
            report.Line(number, "expected NAME EQU VALUE");
            return;
        }
        // Symbols are 16-bit addresses; a larger value rejects the line rather than being cut
        // short.
        if (*value > 0xFFFF) {
            report.Line(number, "value above 0xFFFF");
            return;
        }
        // pasmo's names for LOCAL labels are numbers.
        if (name.front() >= '0' && name.front() <= '9') return;
        // pasmo gives no function information, so these symbols are never functions.
        out.push_back(Symbol{std::string(name), static_cast<uint16_t>(*value), false});
    });
}

// SDCC's linker names: plain ones (_main, a routine of an assembler module)
// and, in --debug builds, SCOPE$NAME$LEVEL$BLOCK records. Collects the
// symbols and which of them are functions, and hands them over at the end.
class SdccNames {
public:
    // Traces: "G$main$0$0" adds "_main" with key "G$main"; "Fmod$helper$0$0" adds "_helper" with
    // key "Fmod$helper"; "XG$main$0$0" adds nothing and records "G$main" as a function; a name
    // without '$' is added as written.
    void Linker(std::string_view raw, uint32_t value) {
        // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
        const auto address = static_cast<uint16_t>(value);  // banked: the bank sits above bit 16
        if (raw.empty() || StartsWith(raw, "s__") || StartsWith(raw, "l__") || StartsWith(raw, ".__."))
            return;  // the areas' starts and lengths
        const std::size_t dollar = raw.find('$');
        if (dollar == std::string_view::npos) {
            Add(std::string(raw), address, {});
            return;
        }
        const std::string_view scope = raw.substr(0, dollar);
        const std::string_view name = NameOf(raw);
        if (scope == "A" || scope == "C") return;  // assembler and C line records
        // A record such as "foo$$1" has an empty NAME part and is kept under its whole raw text.
        if (name.empty()) {
            Add(std::string(raw), address, {});
        } else if (scope.size() > 1 && scope[0] == 'X') {
            functions_.insert(Key(raw.substr(1)));  // the end of a function
        } else if (scope == "G" || (scope.size() > 1 && scope[0] == 'F')) {
            // The key lets a function record seen earlier or later mark this entry in Finish.
            Add("_" + std::string(name), address, Key(raw));
        } else if (scope.size() > 1 && scope[0] == 'L') {
            // A static inside a function: no name of its own outside it.
        } else {
            Add(std::string(raw), address, {});
        }
    }

    // A function record names SCOPE$NAME$...
    void Function(std::string_view record) { functions_.insert(Key(record)); }

    // Function status is decided only here, after all records are in. An entry without a key is
    // never a function. functions_ is kept, while entries_ is emptied so that a second Finish adds
    // nothing twice.
    void Finish(std::vector<Symbol>& out) {
        for (auto& entry : entries_) {
            const bool function = !entry.key.empty() && functions_.count(entry.key) > 0;
            out.push_back(Symbol{std::move(entry.name), entry.address, function});
        }
        entries_.clear();
    }

    // SCOPE$NAME of SCOPE$NAME$LEVEL$BLOCK.
    static std::string Key(std::string_view record) {
        // "G$main$0$0" gives "G$main". With a single '$' the second find is npos, so "G$main" is
        // returned whole.
        const std::size_t first = record.find('$');
        if (first == std::string_view::npos) return std::string(record);
        return std::string(record.substr(0, record.find('$', first + 1)));
    }
    // "G$main$0$0" gives "main"; a record without '$' gives an empty view.
    static std::string_view NameOf(std::string_view record) {
        const std::size_t first = record.find('$');
        if (first == std::string_view::npos) return {};
        const std::string_view rest = record.substr(first + 1);
        return rest.substr(0, rest.find('$'));
    }

private:
    struct Entry {
        std::string name;
        uint16_t address;
        std::string key;
    };
    void Add(std::string name, uint16_t address, std::string key) {
        entries_.push_back(Entry{std::move(name), address, std::move(key)});
    }

    // In arrival order; Finish hands the entries over in this order.
    std::vector<Entry> entries_;
    // SCOPE$NAME keys from X records and from F records.
    std::unordered_set<std::string> functions_;
};

// NoICE commands: `DEF name 0xNNNN`; the others (LOAD...) name no symbol.
void ReadNoi(std::string_view text, FileReport& report, std::vector<Symbol>& out) {
    SdccNames names;
    ForEachLine(text, [&](std::size_t number, std::string_view line) {
        const auto tokens = Tokens(line, 4);
        // Lines that are not DEF, such as LOAD, are skipped without a message.
        if (tokens.empty() || !SameIgnoringCase(tokens[0], "DEF")) return;
        const auto value = tokens.size() == 3 ? Number(tokens[2]) : std::nullopt;
        if (!value) {
            report.Line(number, "expected DEF NAME VALUE");
            return;
        }
        names.Linker(tokens[1], *value);
    });
    names.Finish(out);
}

// The linker's map: pages with a table of areas and, under a "Value Global"
// heading, the area's symbols, `VALUE NAME MODULE`, in the radix that the
// page heading names.
void ReadMap(std::string_view text, FileReport& report, std::vector<Symbol>& out) {
    SdccNames names;
    // Values are read as hex until a page heading names another radix.
    unsigned radix = 16;
    bool inSymbols = false;
    ForEachLine(text, [&](std::size_t number, std::string_view line) {
        const auto tokens = Tokens(line, 4);
        // A page-break line is still read for its own words after ending the list, because Trimmed
        // strips the '\f' from its tokens.
        if (tokens.empty() || line.front() == '\f') {
            inSymbols = false;  // a blank line or a new page ends a list
            if (tokens.empty()) return;
        }
        if (tokens[0] == "Hexadecimal") radix = 16;
        if (tokens[0] == "Decimal") radix = 10;
        if (tokens[0] == "Octal") radix = 8;
        if (tokens.size() >= 2 && tokens[0] == "Value" && tokens[1] == "Global") {
            inSymbols = true;
            return;
        }
        // A row made only of dashes is the heading's underline. Outside a "Value Global" list,
        // every line is ignored.
        if (!inSymbols || tokens[0].find_first_not_of('-') == std::string_view::npos) return;
        // Only the first two columns are used; the module column is not needed.
        const auto value = tokens.size() >= 2 ? Digits(tokens[0], radix) : std::nullopt;
        if (!value) {
            report.Line(number, "expected VALUE NAME");
            return;
        }
        names.Linker(tokens[1], *value);
    });
    names.Finish(out);
}

// SDCC's debug file: one record a line, `KIND:...`. Function records
// `F:SCOPE$NAME$LEVEL$BLOCK(TYPE),...` and linker records `L:NAME:ADDRESS`
// (hexadecimal) are read; the others (modules, symbols, types) hold no
// address.
void ReadCdb(std::string_view text, FileReport& report, std::vector<Symbol>& out) {
    SdccNames names;
    ForEachLine(text, [&](std::size_t number, std::string_view line) {
        if (StartsWith(line, "F:")) {
            // The record runs from just after "F:" up to the '(' that opens the type.
            const std::size_t type = line.find('(');
            const std::string_view record =
                type == std::string_view::npos ? std::string_view() : line.substr(2, type - 2);
            // An empty name means the record has no '$' or has nothing between the first two,
            // which includes the case of no '('.
            if (SdccNames::NameOf(record).empty()) {
                report.Line(number, "expected F:SCOPE$NAME$LEVEL$BLOCK(TYPE)");
                return;
            }
            names.Function(record);
        } else if (StartsWith(line, "L:")) {
            // rfind takes the address after the last colon: "L:G$main$0$0:100" gives name
            // "G$main$0$0" and value 0x100, which Linker turns into "_main".
            const std::string_view record = Trimmed(line.substr(2));
            const std::size_t colon = record.rfind(':');
            const auto value =
                colon == std::string_view::npos ? std::nullopt : Digits(record.substr(colon + 1), 16);
            // A colon at position 0 would leave an empty name.
            if (!value || colon == 0) {
                report.Line(number, "expected L:NAME:ADDRESS");
                return;
            }
            names.Linker(record.substr(0, colon), *value);
        }
    });
    names.Finish(out);
}

// The order of symbols_'s indices: by address, functions first, then as added.
struct ByAddress {
    const std::vector<Symbol>* symbols;
    bool operator()(uint32_t a, uint32_t b) const {
        const Symbol& x = (*symbols)[a];
        const Symbol& y = (*symbols)[b];
        if (x.address != y.address) return x.address < y.address;
        // At one address, functions sort before other symbols, so the first entry FirstAt finds
        // there is a function whenever one exists.
        if (x.function != y.function) return x.function;
        // Breaking ties by index keeps insertion order and makes the ordering strict, as std::sort
        // needs.
        return a < b;
    }
};

}  // namespace

// Returns 0 when nothing changed, 1 when a new symbol was appended, and 2 when an existing one
// became a function. The same name at the same address is merged; at a different address it
// becomes another symbol.
int SymbolTable::Insert(std::string name, uint16_t address, bool function) {
    if (name.empty()) return 0;
    auto& same = byName_[name];
    for (uint32_t index : same) {
        Symbol& symbol = symbols_[index];
        if (symbol.address != address) continue;
        if (function && !symbol.function) {
            symbol.function = true;
            return 2;
        }
        return 0;
    }
    // The size taken before push_back is the new symbol's index.
    const auto index = static_cast<uint32_t>(symbols_.size());
    same.push_back(index);
    byFoldedName_.emplace(Folded(name), index);
    symbols_.push_back(Symbol{std::move(name), address, function});
    return 1;
}

// Rebuilds order_ from scratch, which covers both appended symbols and symbols whose function flag
// changed.
void SymbolTable::SortByAddress() {
    order_.resize(symbols_.size());
    for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), ByAddress{&symbols_});
}

// Requires order_ to be sorted already. A new index is placed with upper_bound. A promotion
// changes that symbol's sort key, so its old position may be wrong and the whole order is rebuilt.
void SymbolTable::Add(std::string name, uint16_t address, bool function) {
    switch (Insert(std::move(name), address, function)) {
        case 1: {
            const uint32_t index = static_cast<uint32_t>(symbols_.size() - 1);
            order_.insert(std::upper_bound(order_.begin(), order_.end(), index, ByAddress{&symbols_}), index);
            break;
        }
        case 2: SortByAddress(); break;
        default: break;
    }
}

void SymbolTable::Clear() {
    symbols_.clear();
    order_.clear();
    byName_.clear();
    byFoldedName_.clear();
}

// Tries the name exactly, then with '_' prepended (SDCC's C names, so "main" finds "_main"), and
// then both again ignoring case. A name that already starts with '_' gets no second underscore.
// Among exact matches, the first symbol inserted wins.
std::optional<uint16_t> SymbolTable::Find(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    const bool underscored = name.front() == '_';
    const std::string exact(name);
    const std::string withUnderscore = "_" + exact;
    for (const std::string* candidate : {&exact, &withUnderscore}) {
        if (candidate == &withUnderscore && underscored) break;
        const auto it = byName_.find(*candidate);
        if (it != byName_.end() && !it->second.empty()) return symbols_[it->second.front()].address;
    }
    for (const std::string* candidate : {&exact, &withUnderscore}) {
        if (candidate == &withUnderscore && underscored) break;
        const auto it = byFoldedName_.find(Folded(*candidate));
        if (it != byFoldedName_.end()) return symbols_[it->second].address;
    }
    return std::nullopt;
}

std::vector<uint32_t>::const_iterator SymbolTable::FirstAt(uint16_t address) const {
    // The first position in order_ whose symbol's address is not below address; order_.end() if
    // there is none.
    return std::partition_point(order_.begin(), order_.end(),
                                [&](uint32_t index) { return symbols_[index].address < address; });
}

std::vector<const Symbol*> SymbolTable::At(uint16_t address) const {
    std::vector<const Symbol*> found;
    for (auto it = FirstAt(address); it != order_.end() && symbols_[*it].address == address; ++it) {
        found.push_back(&symbols_[*it]);
    }
    return found;
}

// Example: with symbols at 0x8000 and 0x8010, address 0x8005 puts `above` at the 0x8010 entry,
// base is 0x8000, and the offset is 5.
const Symbol* SymbolTable::Nearest(uint16_t address, uint16_t* offset) const {
    // The first symbol above address, and the group of symbols just below it.
    auto above = std::partition_point(order_.begin(), order_.end(),
                                      [&](uint32_t index) { return symbols_[index].address <= address; });
    if (above == order_.begin()) return nullptr;
    const uint16_t base = symbols_[*(above - 1)].address;
    // A base farther than kNearLimit below the address gives no match.
    if (static_cast<uint32_t>(address - base) > kNearLimit) return nullptr;
    if (offset) *offset = static_cast<uint16_t>(address - base);
    // Returns the first symbol at base in ByAddress order, a function if there is one, rather than
    // the last one before `above`.
    return &symbols_[*FirstAt(base)];
}

// Gives "name" at an exact match, "name+0x1f" at offset 0x1F, and an empty string when no symbol
// is near.
std::string SymbolTable::Describe(uint16_t address) const {
    uint16_t offset = 0;
    const Symbol* symbol = Nearest(address, &offset);
    if (!symbol) return {};
    if (offset == 0) return symbol->name;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Builds lowercase hex digits from the lowest up, inserting each in front. Zero was handled
    // above, so at least one digit is written.
    for (uint16_t rest = offset; rest != 0; rest = static_cast<uint16_t>(rest >> 4)) {
        hex.insert(hex.begin(), kDigits[rest & 0xF]);
    }
    return symbol->name + "+0x" + hex;
}

// Merges into the current table rather than replacing it. Returns false only when the file cannot
// be read, contains a NUL byte, or is an assembler table; bad lines are reported but still return
// true.
bool SymbolTable::LoadFile(const std::filesystem::path& file, std::vector<std::string>* messages) {
    const std::string shown = file.string();
    std::string reason;
    auto text = ReadWhole(file, &reason);
    // A NUL byte marks the file as binary, and it is refused before any parsing.
    if (text && text->find('\0') != std::string::npos) {
        reason = "not a text file";
        text.reset();
    }
    if (!text) {
        if (messages) messages->push_back("symbols: cannot read " + shown + ": " + reason);
        return false;
    }
    std::string_view contents(*text);
    // Skips a UTF-8 byte order mark so that it does not stick to the first line's first token.
    if (StartsWith(contents, "\xEF\xBB\xBF")) contents.remove_prefix(3);

    Format format = FromContents(contents);
    // The contents decide before the extension does, so a pasmo listing named .map is still read
    // as pasmo.
    if (format == Format::Unknown) format = FromName(file);
    if (format == Format::AssemblerTable) {
        if (messages) {
            messages->push_back("symbols: cannot read " + shown +
                                ": an SDCC assembler symbol table holds addresses before linking; "
                                "load the linker's .noi or .map, or the .cdb");
        }
        return false;
    }

    FileReport report(shown, messages);
    std::vector<Symbol> found;
    switch (format) {
        case Format::Noi: ReadNoi(contents, report, found); break;
        case Format::Map: ReadMap(contents, report, found); break;
        case Format::Cdb: ReadCdb(contents, report, found); break;
        default: ReadPasmo(contents, report, found); break;
    }
    if (found.empty() && report.Quiet()) report.File("no symbols found");
    report.Finish();

    bool changed = false;
    for (Symbol& symbol : found) {
        changed |= Insert(std::move(symbol.name), symbol.address, symbol.function) != 0;
    }
    // One full sort after the whole merge is needed because Insert, unlike Add, leaves order_
    // untouched.
    if (changed) SortByAddress();
    return true;
}
