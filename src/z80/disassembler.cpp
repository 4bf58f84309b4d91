#include "z80/disassembler.h"

#include <array>
#include <cstdio>

// Each opcode page has a table of 256 text templates. A template is the line
// as it should read, with placeholder characters for what comes from the
// instruction bytes:
//
//   blank  pads the mnemonic out to the operand column
//   B      the next byte, "$%02x"
//   W      the next two bytes, a little-endian word, "$%04x"
//   R      the next byte as a relative jump: the target address, "$%04x"
//   I      the index register, "ix" or "iy"
//   X      the next byte as a displacement: "(ix+$05)", "(iy-$80)"
//   Y      the same for the displacement of a DD CB / FD CB instruction,
//          which sits before the opcode and has already been passed
//   !      not an instruction of the ED page: "db $ed,xx", 2 bytes
//   @      a DD or FD prefix the processor passes over: "db $dd", 1 byte
//   #      not an instruction of the DD CB / FD CB page: "db $dd,$cb,d"
//
// The tables are built at compile time from the opcode fields:
// x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1.

namespace {

constexpr std::size_t kTemplateCapacity = 16;

struct Template {
    char text[kTemplateCapacity]{};

    constexpr Template() = default;
    constexpr Template(const char* s) { *this += s; }

    constexpr std::size_t size() const {
        std::size_t n = 0;
        while (text[n] != '\0') ++n;
        return n;
    }
    constexpr bool operator==(const char* s) const {
        std::size_t i = 0;
        for (; text[i] != '\0' && s[i] != '\0'; ++i)
            if (text[i] != s[i]) return false;
        return text[i] == s[i];
    }
    constexpr Template& operator+=(const char* s) {
        std::size_t n = size();
        for (; *s != '\0'; ++s) {
            // Reached only while the tables are built, where it stops the compilation.
            if (n + 1 >= kTemplateCapacity) throw "template longer than its capacity";
            text[n++] = *s;
        }
        return *this;
    }
    constexpr Template& operator+=(char c) {
        const char s[2] = {c, '\0'};
        return *this += s;
    }
    constexpr Template& operator+=(const Template& t) { return *this += t.text; }
};

constexpr Template operator+(Template a, const char* b) { return a += b; }
constexpr Template operator+(Template a, char b) { return a += b; }

using TemplateTable = std::array<Template, 256>;

constexpr const char* kReg[8] = {"b", "c", "d", "e", "h", "l", "(hl)", "a"};
constexpr const char* kPair[4] = {"bc", "de", "hl", "sp"};
constexpr const char* kPairAf[4] = {"bc", "de", "hl", "af"};
constexpr const char* kCond[8] = {"nz", "z", "nc", "c", "po", "pe", "p", "m"};
constexpr const char* kAlu[8] = {"add a,", "adc a,", "sub ", "sbc a,", "and ", "xor ", "or ", "cp "};
constexpr const char* kRotate[8] = {"rlc", "rrc", "rl", "rr", "sla", "sra", "sll", "srl"};
constexpr const char* kBitOp[4] = {"", "bit", "res", "set"};

// ---- Unprefixed page -------------------------------------------------------

constexpr Template MainTemplate(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    if (x == 1) return op == 0x76 ? Template("halt") : Template("ld ") + kReg[y] + ',' + kReg[z];
    if (x == 2) return Template(kAlu[y]) + kReg[z];
    if (x == 0) {
        switch (z) {
            case 0: {
                constexpr const char* kFirst[4] = {"nop", "ex af,af'", "djnz R", "jr R"};
                return y < 4 ? Template(kFirst[y]) : Template("jr ") + kCond[y - 4] + ",R";
            }
            case 1: return q == 0 ? Template("ld ") + kPair[p] + ",W" : Template("add hl,") + kPair[p];
            case 2: {
                constexpr const char* kLoads[8] = {"ld (bc),a", "ld a,(bc)", "ld (de),a", "ld a,(de)",
                                                   "ld (W),hl", "ld hl,(W)", "ld (W),a",  "ld a,(W)"};
                return kLoads[y];
            }
            case 3: return Template(q == 0 ? "inc " : "dec ") + kPair[p];
            case 4: return Template("inc ") + kReg[y];
            case 5: return Template("dec ") + kReg[y];
            case 6: return Template("ld ") + kReg[y] + ",B";
            default: {
                constexpr const char* kAccumulator[8] = {"rlca", "rrca", "rla", "rra",
                                                         "daa",  "cpl",  "scf", "ccf"};
                return kAccumulator[y];
            }
        }
    }
    switch (z) {
        case 0: return Template("ret ") + kCond[y];
        case 1: {
            constexpr const char* kOthers[4] = {"ret", "exx", "jp (hl)", "ld sp,hl"};
            return q == 0 ? Template("pop ") + kPairAf[p] : Template(kOthers[p]);
        }
        case 2: return Template("jp ") + kCond[y] + ",W";
        case 3: {
            // 0xCB is a prefix; its entry is never used.
            constexpr const char* kOthers[8] = {"jp W",       "@",        "out (B),a", "in a,(B)",
                                                "ex (sp),hl", "ex de,hl", "di",        "ei"};
            return kOthers[y];
        }
        case 4: return Template("call ") + kCond[y] + ",W";
        case 5:
            if (q == 0) return Template("push ") + kPairAf[p];
            return p == 0 ? Template("call W") : Template("@");  // DD, ED, FD: prefixes, never used
        case 6: return Template(kAlu[y]) + 'B';
        default: return Template("rst ") + static_cast<char>('0' + y / 2) + (y % 2 ? "8h" : "0h");
    }
}

// ---- CB page ---------------------------------------------------------------

constexpr Template CbTemplate(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 0) return Template(kRotate[y]) + ' ' + kReg[z];
    return Template(kBitOp[x]) + ' ' + static_cast<char>('0' + y) + ',' + kReg[z];
}

// ---- ED page ---------------------------------------------------------------

struct EdEntry {
    unsigned op;
    const char* text;
};

// The defined instructions; the mirrors the processor also runs show as db lines.
constexpr EdEntry kEdEntries[] = {
    {0x40, "in b,(c)"},  {0x41, "out (c),b"}, {0x42, "sbc hl,bc"}, {0x43, "ld (W),bc"}, {0x44, "neg"},
    {0x45, "retn"},      {0x46, "im 0"},      {0x47, "ld i,a"},    {0x48, "in c,(c)"},  {0x49, "out (c),c"},
    {0x4A, "adc hl,bc"}, {0x4B, "ld bc,(W)"}, {0x4D, "reti"},      {0x4F, "ld r,a"},    {0x50, "in d,(c)"},
    {0x51, "out (c),d"}, {0x52, "sbc hl,de"}, {0x53, "ld (W),de"}, {0x56, "im 1"},      {0x57, "ld a,i"},
    {0x58, "in e,(c)"},  {0x59, "out (c),e"}, {0x5A, "adc hl,de"}, {0x5B, "ld de,(W)"}, {0x5E, "im 2"},
    {0x5F, "ld a,r"},    {0x60, "in h,(c)"},  {0x61, "out (c),h"}, {0x62, "sbc hl,hl"}, {0x63, "ld (W),hl"},
    {0x67, "rrd"},       {0x68, "in l,(c)"},  {0x69, "out (c),l"}, {0x6A, "adc hl,hl"}, {0x6B, "ld hl,(W)"},
    {0x6F, "rld"},       {0x70, "in 0,(c)"},  {0x71, "out (c),0"}, {0x72, "sbc hl,sp"}, {0x73, "ld (W),sp"},
    {0x78, "in a,(c)"},  {0x79, "out (c),a"}, {0x7A, "adc hl,sp"}, {0x7B, "ld sp,(W)"}, {0xA0, "ldi"},
    {0xA1, "cpi"},       {0xA2, "ini"},       {0xA3, "outi"},      {0xA8, "ldd"},       {0xA9, "cpd"},
    {0xAA, "ind"},       {0xAB, "outd"},      {0xB0, "ldir"},      {0xB1, "cpir"},      {0xB2, "inir"},
    {0xB3, "otir"},      {0xB8, "lddr"},      {0xB9, "cpdr"},      {0xBA, "indr"},      {0xBB, "otdr"},
};
static_assert(std::size(kEdEntries) == 60);

// ---- DD and FD pages ---------------------------------------------------------

struct ByteRange {
    unsigned first, last;
};

// Second bytes that have an index form; after any other the prefix is passed over.
constexpr ByteRange kIndexForms[] = {
    {0x09, 0x09}, {0x19, 0x19}, {0x21, 0x26}, {0x29, 0x2E}, {0x34, 0x36}, {0x39, 0x39}, {0x44, 0x46},
    {0x4C, 0x4E}, {0x54, 0x56}, {0x5C, 0x5E}, {0x60, 0x75}, {0x77, 0x77}, {0x7C, 0x7E}, {0x84, 0x86},
    {0x8C, 0x8E}, {0x94, 0x96}, {0x9C, 0x9E}, {0xA4, 0xA6}, {0xAC, 0xAE}, {0xB4, 0xB6}, {0xBC, 0xBE},
    {0xE1, 0xE1}, {0xE3, 0xE3}, {0xE5, 0xE5}, {0xE9, 0xE9}, {0xF9, 0xF9},
};

constexpr bool HasIndexForm(unsigned op) {
    for (const ByteRange& r : kIndexForms)
        if (op >= r.first && op <= r.last) return true;
    return false;
}

// Rewrites an unprefixed template for the index page: an operand (hl) becomes
// the displaced (IX+d) and nothing else changes; otherwise hl becomes the index
// register and h and l its halves.
constexpr Template IndexForm(const Template& plain) {
    const char* s = plain.text;
    Template out;
    while (*s != '\0' && *s != ' ') out += *s++;  // the mnemonic
    if (*s == '\0') return out;
    out += *s++;

    bool displaced = false;
    for (const char* t = s; *t != '\0';) {
        Template operand;
        while (*t != '\0' && *t != ',') operand += *t++;
        if (operand == "(hl)") displaced = true;
        if (*t == ',') ++t;
    }
    for (bool first = true; *s != '\0'; first = false) {
        Template operand;
        while (*s != '\0' && *s != ',') operand += *s++;
        if (*s == ',') ++s;
        if (!first) out += ',';
        if (displaced)
            out += operand == "(hl)" ? Template("X") : operand;
        else if (operand == "hl")
            out += "I";
        else if (operand == "h")
            out += "Ih";
        else if (operand == "l")
            out += "Il";
        else
            out += operand;
    }
    return out;
}

constexpr Template IndexTemplate(unsigned op) {
    if (op == 0xE9) return "jp (I)";  // jumps to IX itself, not to a displaced byte
    if (!HasIndexForm(op)) return "@";
    return IndexForm(MainTemplate(op));
}

// ---- DD CB and FD CB pages -------------------------------------------------

constexpr Template IndexCbTemplate(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (z != 6) return "#";
    if (x == 0) return Template(kRotate[y]) + " Y";
    return Template(kBitOp[x]) + ' ' + static_cast<char>('0' + y) + ",Y";
}

// ---- The tables --------------------------------------------------------------

template <typename Rule>
constexpr TemplateTable MakeTable(Rule rule) {
    TemplateTable table{};
    for (unsigned op = 0; op < 256; ++op) table[op] = rule(op);
    return table;
}

constexpr TemplateTable MakeEdTable() {
    TemplateTable table{};
    for (Template& t : table) t = "!";
    for (const EdEntry& e : kEdEntries) table[e.op] = e.text;
    return table;
}

constexpr TemplateTable kMainTable = MakeTable(MainTemplate);
constexpr TemplateTable kCbTable = MakeTable(CbTemplate);
constexpr TemplateTable kEdTable = MakeEdTable();
constexpr TemplateTable kIndexTable = MakeTable(IndexTemplate);
constexpr TemplateTable kIndexCbTable = MakeTable(IndexCbTemplate);

static_assert(kMainTable[0x08] == "ex af,af'" && kMainTable[0x3E] == "ld a,B" &&
              kMainTable[0xFF] == "rst 38h");
static_assert(kIndexTable[0x36] == "ld X,B" && kIndexTable[0x6C] == "ld Il,Ih" &&
              kIndexTable[0x74] == "ld X,h");
static_assert(kIndexTable[0x29] == "add I,I" && kIndexTable[0x22] == "ld (W),I" &&
              kIndexTable[0xE3] == "ex (sp),I");

// ---- The interpreter ---------------------------------------------------------

// The output line. It never writes past kDisassemblyTextSize characters, NUL
// included, and keeps the text terminated after every step.
class Line {
public:
    explicit Line(char* text) : text_(text) { text_[0] = '\0'; }

    void Put(char c) {
        if (length_ + 1 >= kDisassemblyTextSize) return;
        text_[length_++] = c;
        text_[length_] = '\0';
    }
    void Append(const char* s) {
        while (*s != '\0') Put(*s++);
    }
    void Hex(unsigned value, int digits) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "$%0*x", digits, value);
        Append(buffer);
    }
    // Mnemonics shorter than six characters are padded so the operands start in column 7.
    void PadToOperands() {
        if (length_ >= 6) {
            Put(' ');
            return;
        }
        while (length_ < 7) Put(' ');
    }
    void Displacement(const char* indexName, uint8_t d) {
        Put('(');
        Append(indexName);
        Put(d < 0x80 ? '+' : '-');
        Hex(d < 0x80 ? d : 256u - d, 2);
        Put(')');
    }

private:
    char* text_;
    std::size_t length_ = 0;
};

}  // namespace

int Disassemble(const uint8_t* code, char* text, uint16_t address) {
    const char* indexName = "INTERNAL PROGRAM ERROR";  // no template outside the DD and FD pages names it
    uint8_t displacement = 0;
    const Template* entry;
    int position;
    switch (code[0]) {
        case 0xCB:
            entry = &kCbTable[code[1]];
            position = 2;
            break;
        case 0xED:
            entry = &kEdTable[code[1]];
            position = 2;
            break;
        case 0xDD:
        case 0xFD:
            indexName = code[0] == 0xDD ? "ix" : "iy";
            if (code[1] == 0xCB) {
                displacement = code[2];
                entry = &kIndexCbTable[code[3]];
                position = 4;
            } else {
                entry = &kIndexTable[code[1]];
                position = 2;
            }
            break;
        default:
            entry = &kMainTable[code[0]];
            position = 1;
            break;
    }

    Line line(text);
    for (const char* c = entry->text; *c != '\0'; ++c) {
        switch (*c) {
            case ' ': line.PadToOperands(); break;
            case 'B': line.Hex(code[position++], 2); break;
            case 'W':
                line.Hex(code[position] | code[position + 1] << 8, 4);
                position += 2;
                break;
            case 'R': line.Hex((address + 2 + static_cast<int8_t>(code[position++])) & 0xFFFF, 4); break;
            case 'I': line.Append(indexName); break;
            case 'X': line.Displacement(indexName, code[position++]); break;
            case 'Y': line.Displacement(indexName, displacement); break;
            case '!': std::snprintf(text, kDisassemblyTextSize, "db     $ed,$%02x", code[1]); return 2;
            case '@': std::snprintf(text, kDisassemblyTextSize, "db     $%02x", code[0]); return 1;
            case '#':
                // Four, as the processor passes over all four bytes: the listing and Step Over stay in step.
                std::snprintf(text, kDisassemblyTextSize, "db     $%02x,$cb,$%02x", code[0], code[2]);
                return 4;
            default: line.Put(*c); break;
        }
    }
    return position;
}
