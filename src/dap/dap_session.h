// DapSession: one client's Debug Adapter Protocol session with the board:
// its requests answered, and the events of the running program sent.
//
// The session never touches the board from another thread: the program
// that runs the board (the headless runner, the windowed program) hands it
// each request on the thread that runs the processor, between two runs, and
// tells it when the processor stopped by itself, what the program printed on
// port 0x3E and when it wrote its exit code to port 0x3F. Messages to the
// client go out through the send function, in order.
//
// Requests: initialize, launch, attach, configurationDone, disconnect,
// terminate; setBreakpoints, setFunctionBreakpoints,
// setInstructionBreakpoints, dataBreakpointInfo, setDataBreakpoints,
// setExceptionBreakpoints; threads, stackTrace, scopes, variables,
// setVariable, evaluate; continue, pause, next, stepIn, stepOut, stepBack,
// reverseContinue (through the board's history, on while a client is here);
// disassemble, readMemory, writeMemory; loadedSources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug/debug_info.h"

class TKUVOBoard;

using Json = nlohmann::json;

// What the session asks of the program that runs the board.
class DapBoardHost {
public:
    virtual ~DapBoardHost() = default;
    // launch: a board for the working folder dir (its config.txt), cold
    // reset and held before its first instruction, with symbol files added
    // to those config.txt names. Null, with the reason, when it cannot start.
    virtual TKUVOBoard* Launch(const std::filesystem::path& dir,
                               const std::vector<std::filesystem::path>& symbols, std::string* error) = 0;
    // attach: the board that is running already, or null.
    virtual TKUVOBoard* Attach() = 0;
    // Whether the processor runs between requests (false: held).
    virtual void SetRunning(bool running) = 0;
    // The client is leaving: the program ends with it (terminate), or runs
    // on for the next client.
    virtual void EndSession(bool terminateProgram) = 0;
};

class DapSession {
public:
    using Send = std::function<void(const Json&)>;

    DapSession(DapBoardHost& host, Send send);
    ~DapSession();
    DapSession(const DapSession&) = delete;
    DapSession& operator=(const DapSession&) = delete;

    // A request from the client (the processor held).
    void Handle(const Json& request);
    // A message that could not be read: answered with an error when it has
    // a sequence number to answer.
    void BadMessage(const Json& partial, const std::string& why);

    // The processor stopped by itself: a breakpoint, a watchpoint, the end
    // of a step.
    void OnStopped();
    // A character the program wrote to port 0x3E; sent by FlushOutput.
    void OnProgramOutput(char c);
    // A log point's line, as console output.
    void OnLog(const std::string& line);
    // The program wrote its exit code to port 0x3F.
    void OnExit(int code);
    // Sends what the program printed since the last call.
    void FlushOutput();

    // Whether the client has ended the session (disconnect or terminate).
    bool Ended() const { return ended_; }

private:
    struct Handler;
    enum class State { New, Initialized, Launched, Running, Stopped, Exited };
    enum class BreakKind { Source, Function, Instruction, Data };
    struct StepPlan;

    void Respond(const Json& request, bool success, Json body = Json::object(),
                 const std::string& message = {});
    void Event(const std::string& name, Json body = Json::object());
    bool RequireBoard(const Json& request);

    void Initialize(const Json& request);
    void Launch(const Json& request);
    void Attach(const Json& request);
    // What launch and attach do once they have the board.
    void Begin(const Json& request, bool launched, const std::string& sourceRoot);
    void ConfigurationDone(const Json& request);
    void Disconnect(const Json& request, bool terminate);

    void SetBreakpoints(const Json& request);
    void SetFunctionBreakpoints(const Json& request);
    void SetInstructionBreakpoints(const Json& request);
    void DataBreakpointInfo(const Json& request);
    void SetDataBreakpoints(const Json& request);
    // Removes the breakpoints of one kind (of one source for Source).
    void RemoveBreakpoints(BreakKind kind, const std::string& source = {});
    // Adds one breakpoint from its DAP fields; its DAP description.
    Json AddBreakpoint(BreakKind kind, uint16_t address, const Json& fields, const std::string& source = {});

    void Threads(const Json& request);
    void StackTrace(const Json& request);
    void Scopes(const Json& request);
    void Variables(const Json& request);
    void SetVariable(const Json& request);
    void Evaluate(const Json& request);

    void Continue(const Json& request);
    void Pause(const Json& request);
    void Step(const Json& request, const std::string& kind);
    void GoBack(const Json& request, bool step);

    void Disassemble(const Json& request);
    void ReadMemory(const Json& request);
    void WriteMemory(const Json& request);
    void LoadedSources(const Json& request);

    void Run();
    void Stopped(const std::string& reason, const std::vector<int>& ids = {});
    // The frames of the call stack, innermost first: each frame's PC.
    std::vector<uint16_t> FramePcs() const;
    Json SourceAt(uint16_t pc, int* line) const;
    Json Source(const std::string& path) const;
    std::vector<Json> RegisterVariables() const;
    bool SetRegister(const std::string& name, int64_t value);
    // The line table's starts as a bit table, after a launch or attach.
    void BuildLineStarts();
    // Frame i of the stack trace, for reading its variables.
    DebugInfo::Frame FrameAt(std::size_t i) const;
    // A variable for the client, with a reference to its children if any.
    Json Describe(const DebugInfo::Value& value, std::size_t frame);
    // An expression with the C variables in scope at pc (in the frame that
    // runs it) turned into the debugger's own terms, so that a condition such
    // as "count == 3" reads the variable (not the register C) when evaluated.
    // Names that are no variable there, or whose place the debugger's
    // expressions cannot follow, stay as they are.
    std::string CoreText(const std::string& text, uint16_t pc) const;
    // The same for the {expression} parts of a log message.
    std::string CoreLogText(const std::string& text, uint16_t pc) const;
    // Where a data breakpoint on name would watch: "0xC000-0xC003".
    std::optional<std::string> DataRange(const std::string& name, std::string* description);

    DapBoardHost& host_;
    Send send_;
    TKUVOBoard* board_ = nullptr;
    State state_ = State::New;
    bool launched_ = false;  // launch (the program ends with the session), not attach
    bool stopOnEntry_ = false;
    bool historyWasOn_ = false;  // the board's history before the session turned it on
    bool ended_ = false;
    int seq_ = 1;
    std::string output_;
    std::vector<uint64_t> lineStarts_;  // one bit per address that begins a source line

    struct Placed {
        BreakKind kind;
        std::string source;  // for Source
    };
    std::map<int, Placed> placed_;  // the core's breakpoint and watchpoint ids
    struct Expandable {
        DebugInfo::Value value;
        std::size_t frame;
    };
    std::vector<Expandable> expandable_;  // by reference - kChildrenRef; forgotten when the program runs
};
