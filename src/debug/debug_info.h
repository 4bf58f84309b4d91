// DebugInfo: what a C and assembler program's debug file tells the debugger
// about its sources, read from the .cdb that SDCC's --debug writes (the
// linker gathers every module's records into the first module's file).
//
// It knows:
//   - the modules and their source files: C modules (line records
//     C$FILE$LINE$LEVEL$BLOCK:ADDRESS) and assembler modules (only
//     A$MODULE$LINE:ADDRESS). The A records of a C module are lines of the
//     compiler's generated assembly, not of the user's source: they are left
//     out. Each source is resolved through NAME.sources beside NAME.cdb
//     (kuvo-cc writes it: `MODULE<tab>ABSOLUTE PATH` a line), else through a
//     source root folder, else it keeps its bare file name;
//   - line tables both ways, and the next line with code at or after a line;
//   - functions (start, end, static or not, their first line and where their
//     body begins) and the function at an address;
//   - variables: globals, file statics, static locals, parameters and
//     locals, on the stack (an offset from IX in a function that sets up IX
//     as its frame pointer; see EntrySp), in registers (lowest byte first)
//     or at a port, with their types;
//   - types from SDCC's type chains, with a name as C writes it, and values:
//     read from memory and registers, formatted for a debugger, with their
//     members and elements, and written back.
//
// Bad input never crashes: lines that cannot be read are skipped and
// reported (at most 20 messages a file, then "... and N more").
//
// Unsynchronised: load it before others read it, and read it from one
// thread at a time (or only through the const functions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "z80/z80cpu.h"

class DebugInfo {
public:
    struct Source {
        std::string module;    // as the records name it: a C file's name without .c
        std::string fileName;  // "main.c", "util.s"
        std::string path;      // absolute when resolved, else the bare file name
        bool assembler = false;
    };

    // A line of a source, and the start of the line's code that holds an address.
    struct SourceLine {
        int source = -1;  // index into Sources()
        int line = 0;
        uint16_t address = 0;
    };

    enum class TypeKind {
        Void,
        Bool,
        Char,
        Int,
        Float,
        Pointer,
        Array,
        Struct,
        Union,
        Function,
        Bitfield,
        Unknown
    };

    struct Member {
        std::string name;
        int type = -1;
        uint16_t offset = 0;  // bytes from the start of the structure
    };

    struct Type {
        TypeKind kind = TypeKind::Unknown;
        uint16_t size = 0;  // bytes; 0 when unknown (void, a function)
        bool isSigned = false;
        int target = -1;     // what a pointer points at, an array's element, a function's result
        uint16_t count = 0;  // an array's elements
        uint8_t bitOffset = 0, bitWidth = 0;  // a bit-field's place in its byte
        std::string tag;                      // a structure's or union's
        std::vector<Member> members;
        std::string name;  // as C writes it: "unsigned char", "int *", "char [4]", "struct pt"
    };

    enum class Storage {
        Memory,     // at address
        Stack,      // at offset from the frame (see EntrySp)
        Registers,  // in registers
        Port,       // an I/O port (__sfr): address is the port
        None        // no place: optimised away, or an extern without an address
    };

    enum class Scope { Global, File, Local };

    struct Variable {
        std::string name;
        int type = -1;
        Scope scope = Scope::Global;
        Storage storage = Storage::None;
        uint16_t address = 0;                // Memory, Port
        int offset = 0;                      // Stack
        std::vector<std::string> registers;  // Registers: of each byte, lowest first ("e", "d")
        int module = -1;                     // index into Modules()
        int function = -1;                   // a local's function (index into Functions())
        int level = 0, block = 0;            // a local's scope: nesting level and block number
    };

    struct Function {
        std::string name;  // as C names it: "main"
        int module = -1;
        int source = -1;              // the source of its lines, or -1
        uint16_t start = 0, end = 0;  // end: the address of its last instruction (its return)
        bool isStatic = false;
        uint16_t stackSize = 0;    // bytes of its locals on the stack
        int type = -1;             // the function's type (its target is the result)
        int firstLine = 0;         // the line of its entry (often its opening line)
        uint16_t bodyAddress = 0;  // where its body's first line begins (after the prologue)
        int bodyLine = 0;
        std::vector<int> variables;  // parameters and locals, static ones too
    };

    // Where a value lies, resolved for one frame.
    struct Place {
        Storage storage = Storage::None;  // Memory, Registers, Port or None (never Stack)
        uint16_t address = 0;
        std::vector<std::string> registers;
        std::string unavailable;  // for None: why ("optimised out", "in registers of an outer frame")
    };

    struct Value {
        std::string name;        // "k", "x", "[2]", "*where"
        std::string expression;  // the text that evaluates to it: "origin.n[2]"
        int type = -1;
        std::string typeName;
        Place place;
        std::string text;          // formatted: "42", "'A' (65)", "0x8123", "{x = 1, n = \"ab\"}"
        bool hasChildren = false;  // structures, unions, arrays, pointers to data
        std::size_t childCount = 0;
    };

    // The frame a value is read in. For the innermost frame give the
    // registers; outer frames have none (registers hold the innermost
    // function's values). entrySp is SP just after the call that entered
    // the function, where the return address lies (CallFrame::sp of the
    // call stack): with it the stack's variables are found in any function;
    // without it, from IX or SP (see EntrySp).
    struct Frame {
        uint16_t pc = 0;
        const Z80Registers* registers = nullptr;
        std::optional<uint16_t> entrySp;
    };

    using MemoryReader = std::function<uint8_t(uint16_t)>;
    using MemoryWriter = std::function<void(uint16_t, uint8_t)>;

    // Reads NAME.cdb and resolves its sources (NAME.sources beside it, then
    // sourceRoot when not empty, then bare file names). Returns false when
    // the file cannot be read at all; messages receives a line for that and
    // for each line that was skipped.
    bool Load(const std::filesystem::path& cdb, const std::filesystem::path& sourceRoot,
              std::vector<std::string>* messages);
    // The records of a debug file's text (shown names it in messages); the
    // sources keep their bare file names. Replaces what was loaded.
    void LoadText(std::string_view text, const std::string& shown, std::vector<std::string>* messages);
    bool Empty() const { return functions_.empty() && variables_.empty() && sources_.empty(); }

    // ---- Sources and lines -------------------------------------------------------
    const std::vector<Source>& Sources() const { return sources_; }
    const std::vector<std::string>& Modules() const { return modules_; }
    // A client's path: the source with that resolved path, else the only
    // source with that file name; -1 when none (or several) match.
    int FindSource(std::string_view path) const;
    // The start of each statement of a line, in address order (empty: no code).
    std::vector<uint16_t> LineAddresses(int source, int line) const;
    // The first line at or after line that has code.
    std::optional<int> NextLineWithCode(int source, int line) const;
    // The line whose code holds address: within a function, the line record
    // with the highest address at or below it; in an assembler module, the
    // line whose code it lies in.
    std::optional<SourceLine> LineAt(uint16_t address) const;
    // Where each line's code begins (every statement of C, every assembler
    // line), for stepping by lines; a function's entry is left out when its
    // body begins after a prologue of its own, so a step into it stops at
    // its body.
    std::vector<uint16_t> LineStarts() const;

    // ---- Functions and variables -----------------------------------------------
    const std::vector<Function>& Functions() const { return functions_; }
    const Function* FunctionAt(uint16_t address) const;
    // A global function first, then a static one.
    const Function* FindFunction(std::string_view name) const;
    const std::vector<Variable>& Variables() const { return variables_; }
    // Globals and file statics (of every module).
    std::vector<const Variable*> Globals() const;
    // The parameters and locals of the function at pc that are in scope there.
    std::vector<const Variable*> LocalsAt(uint16_t pc) const;
    // A name in the scope of pc: its locals, then its module's statics, then globals.
    const Variable* FindVariable(std::string_view name, uint16_t pc) const;
    // Fills the address of globals the debug file names without one (externs
    // defined in code built without --debug) from a symbol look-up such as
    // SymbolTable::Find, given the assembler's name ("_name").
    void FillAddresses(const std::function<std::optional<uint16_t>(std::string_view)>& find);

    // ---- Types and values -------------------------------------------------------
    const std::vector<Type>& Types() const { return types_; }
    const Type* TypeAt(int index) const;
    // SP just after the call that entered the function of frame (the
    // return address lies there): frame.entrySp when given, else from IX in
    // a function that sets up IX, else from SP and the function's stack
    // size; nothing without registers.
    std::optional<uint16_t> EntrySp(const Function& function, const Frame& frame,
                                    const MemoryReader& memory) const;
    // Whether the function sets up IX as its frame pointer (its code is read).
    bool HasFramePointer(const Function& function, const MemoryReader& memory) const;
    Value Read(const Variable& variable, const Frame& frame, const MemoryReader& memory) const;
    // Members, elements (from first, at most count), or a pointer's target.
    std::vector<Value> Children(const Value& value, const Frame& frame, const MemoryReader& memory,
                                std::size_t first = 0, std::size_t count = SIZE_MAX) const;
    // A C expression of the forms NAME, *NAME, and any of .MEMBER, ->MEMBER,
    // [INDEX] after it, in the scope of frame.pc.
    std::optional<Value> Evaluate(std::string_view expression, const Frame& frame, const MemoryReader& memory,
                                  std::string* error) const;
    // A value typed by the user as the type's bytes (little-endian): integers
    // (decimal, 0x hexadecimal, negative, 'c'), characters, booleans,
    // pointers, floats. Structures, arrays and functions cannot be set.
    std::optional<std::vector<uint8_t>> Encode(int type, std::string_view text, std::string* error) const;
    // Encodes text and writes it where value lies: memory through write,
    // registers into registers (null: not writable), bit-fields read and
    // written back. False with error when it cannot be set.
    bool Assign(const Value& value, std::string_view text, const MemoryReader& memory,
                const MemoryWriter& write, Z80Registers* registers, std::string* error) const;

private:
    struct LineRecord {
        uint16_t address;
        int source;
        int line;
        int level;
        int block;
    };
    class Builder;

    int ModuleIndex(std::string_view name);
    void ResolveSources(const std::filesystem::path& cdb, const std::filesystem::path& sourceRoot,
                        std::vector<std::string>* messages);
    const LineRecord* CRecordAt(uint16_t address, const Function& function) const;
    Value MakeValue(std::string name, std::string expression, int type, Place place, const Frame& frame,
                    const MemoryReader& memory) const;
    std::vector<uint8_t> Bytes(const Place& place, std::size_t size, const Frame& frame,
                               const MemoryReader& memory, bool* ok) const;
    std::string Format(int type, const std::vector<uint8_t>& bytes, const MemoryReader& memory,
                       int depth) const;
    std::optional<Value> Child(const Value& value, std::size_t index, const Frame& frame,
                               const MemoryReader& memory) const;

    std::vector<Source> sources_;
    std::vector<std::string> modules_;
    std::vector<int> moduleSource_;  // by module: its source, or -1
    std::vector<Function> functions_;
    std::vector<int> byStart_;  // function indices by start address
    std::vector<Variable> variables_;
    std::vector<Type> types_;
    std::vector<LineRecord> cLines_;    // by address
    std::vector<LineRecord> asmLines_;  // by address
    std::vector<uint32_t> asmEnds_;     // by asmLines_ index: the end of its code (exclusive)
    std::map<std::pair<int, int>, std::vector<uint16_t>> lineAddresses_;  // (source, line) -> starts
};
