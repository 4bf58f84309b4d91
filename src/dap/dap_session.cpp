/*
 * Serves Debug Adapter Protocol requests for one board. Handle checks a request's type and the
 * session's stage, then dispatches it to one member per command. Every answer and event goes out
 * through Respond or Event, which number messages from seq_ and pass them to the send callback.
 * Launch or Attach gets the board from the host, and Begin attaches its DebugCore.
 * ConfigurationDone then starts or stops the program, and the host's callbacks OnStopped, OnExit,
 * OnLog and OnProgramOutput turn the board's progress into events. Breakpoints are kept in placed_
 * by debugger id and kind, so each set request replaces only its own kind. Variable references
 * encode what a variables request lists.
 */
#include "dap/dap_session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

#include "debug/debug_core.h"
#include "machine/board.h"
#include "z80/disassembler.h"

namespace {

// The processor is presented to the client as a single thread with this id.
constexpr int kThread = 1;
constexpr int kRegistersRef = 1;
constexpr int kGlobalsRef = 2;
// Locals of frame i are listed under reference 100 + i, so frame 3's locals are 103.
constexpr int kLocalsRef = 100;      // + the frame's index
// The first value with children gets 10000, the next 10001, matching the value's position in
// expandable_.
constexpr int kChildrenRef = 10000;  // + the index of a value that has children
// Bounds frame indices so that kLocalsRef + frame stays below kChildrenRef: 100 + 9000 = 9100 <
// 10000, so the two ranges never overlap.
constexpr std::size_t kMaxFrames = 9000;

// Masks to 16 bits before formatting: 0x12345 becomes "0x2345".
std::string Hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs up to three bytes into n and emits four characters, using '=' for the part a short last
// group lacks. For example, bytes 0x41 0x42 give n = 0x414200 and "QUI=".
std::string Base64(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kBase64[n >> 18 & 63];
        out += kBase64[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kBase64[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

// Decodes base64 (padding optional, no other characters); nothing when it is not.
std::optional<std::vector<uint8_t>> FromBase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    if (text.size() - end > 2) return std::nullopt;
    for (std::size_t i = 0; i < end; ++i) {
        const char* at = std::find(kBase64, kBase64 + 64, text[i]);
        if (at == kBase64 + 64) return std::nullopt;
        // Each character adds 6 bits; four characters complete 24 bits, which become three bytes.
        bits = bits << 6 | static_cast<uint32_t>(at - kBase64);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover character holds only 6 bits, too few for a byte.
    if (count == 1) return std::nullopt;
    // Two leftover characters hold 12 bits: one byte, with the low 4 bits dropped.
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    // Three leftover characters hold 18 bits: two bytes, with the low 2 bits dropped.
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

// A JSON value as an integer, or nothing.
std::optional<int64_t> Integer(const Json& object, const char* key) {
    const auto it = object.find(key);
    // Only JSON integers count, so 1.5 or "3" gives nothing and the caller's default applies.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

std::string Text(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A missing or non-string field reads as empty, which callers treat as absent.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An address moved by a client's offset, wrapping at 16 bits whatever the
// offset's size.
uint16_t Offset(uint16_t base, std::optional<int64_t> offset) {
    // Going through uint64_t makes negative offsets wrap: base 0x0010 with offset -0x20 gives
    // 0xFFF0.
    return static_cast<uint16_t>(base + static_cast<uint64_t>(offset.value_or(0)));
}

// A hit condition's count: "N" or ">= N", from the Nth hit on; 0 without
// digits, and no more than a 32-bit count holds.
uint32_t HitCount(const std::string& text) {
    // The first run of digits is read wherever it starts, so "5" and ">= 5" both give 5. The value
    // saturates at UINT32_MAX instead of overflowing.
    const std::size_t digits = text.find_first_of("0123456789");
    if (digits == std::string::npos) return 0;
    uint64_t n = 0;
    for (std::size_t i = digits; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(text[i] - '0'), UINT32_MAX);
    return static_cast<uint32_t>(n);
}

const Json& Arguments(const Json& request) {
    static const Json empty = Json::object();
    const auto it = request.find("arguments");
    // Missing or non-object arguments become one shared empty object, so handlers can look keys up
    // without checks.
    return it != request.end() && it->is_object() ? *it : empty;
}

}  // namespace

DapSession::DapSession(DapBoardHost& host, Send send) : host_(host), send_(std::move(send)) {}

DapSession::~DapSession() = default;

void DapSession::Respond(const Json& request, bool success, Json body, const std::string& message) {
    // request_seq and command are copied from the request, with 0 and empty text when they are
    // absent.
    Json response = {{"seq", seq_++},
                     {"type", "response"},
                     {"request_seq", request.value("seq", 0)},
                     {"command", request.value("command", std::string())},
                     {"success", success}};
    if (!message.empty()) response["message"] = message;
    // An empty body or message is left out of the response rather than sent empty.
    if (!body.empty()) response["body"] = std::move(body);
    send_(response);
}

void DapSession::Event(const std::string& name, Json body) {
    Json event = {{"seq", seq_++}, {"type", "event"}, {"event", name}};
    if (!body.empty()) event["body"] = std::move(body);
    send_(event);
}

void DapSession::BadMessage(const Json& partial, const std::string& why) {
    // A response must name the request it answers, so a message without an integer seq gets no
    // answer at all.
    if (partial.is_object() && partial.contains("seq") && partial["seq"].is_number_integer())
        Respond(partial, false, Json::object(), why);
}

bool DapSession::RequireBoard(const Json& request) {
    if (board_ != nullptr) return true;
    Respond(request, false, Json::object(), "no program: send launch or attach first");
    return false;
}

void DapSession::Handle(const Json& request) {
    const std::string command = Text(request, "command");
    // Checks run in order: the message must be a request, the session must not have ended, and
    // initialize must come first.
    if (Text(request, "type") != "request" || command.empty()) {
        BadMessage(request, "not a request");
        return;
    }
    if (ended_) {
        Respond(request, false, Json::object(), "the session has ended");
        return;
    }
    if (state_ == State::New && command != "initialize") {
        Respond(request, false, Json::object(), "initialize comes first");
        return;
    }
    using Member = void (DapSession::*)(const Json&);
    // Built once and shared; each entry is a member pointer called on this session.
    static const std::map<std::string, Member> handlers = {
        {"initialize", &DapSession::Initialize},
        {"launch", &DapSession::Launch},
        {"attach", &DapSession::Attach},
        {"configurationDone", &DapSession::ConfigurationDone},
        {"setBreakpoints", &DapSession::SetBreakpoints},
        {"setFunctionBreakpoints", &DapSession::SetFunctionBreakpoints},
        {"setInstructionBreakpoints", &DapSession::SetInstructionBreakpoints},
        {"dataBreakpointInfo", &DapSession::DataBreakpointInfo},
        {"setDataBreakpoints", &DapSession::SetDataBreakpoints},
        {"threads", &DapSession::Threads},
        {"stackTrace", &DapSession::StackTrace},
        {"scopes", &DapSession::Scopes},
        {"variables", &DapSession::Variables},
        {"setVariable", &DapSession::SetVariable},
        {"evaluate", &DapSession::Evaluate},
        {"continue", &DapSession::Continue},
        {"pause", &DapSession::Pause},
        {"disassemble", &DapSession::Disassemble},
        {"readMemory", &DapSession::ReadMemory},
        {"writeMemory", &DapSession::WriteMemory},
        {"loadedSources", &DapSession::LoadedSources},
    };
    // Arguments of the wrong type end the request, not the adapter.
    try {
        // Accepted with no filters, matching the empty exceptionBreakpointFilters that Initialize
        // advertises.
        if (command == "setExceptionBreakpoints") {
            Respond(request, true, {{"breakpoints", Json::array()}});
        } else if (command == "disconnect") {
            // terminateDebuggee defaults to launched_, so disconnecting ends a launched program
            // and leaves an attached one running.
            Disconnect(request, Arguments(request).value("terminateDebuggee", launched_));
        } else if (command == "terminate") {
            Disconnect(request, true);
        } else if (command == "next" || command == "stepIn" || command == "stepOut") {
            // Step and GoBack take an extra parameter, so they are dispatched here instead of
            // through the map.
            Step(request, command);
        } else if (command == "stepBack" || command == "reverseContinue") {
            GoBack(request, command == "stepBack");
        } else if (const auto it = handlers.find(command); it != handlers.end()) {
            (this->*(it->second))(request);
        } else {
            Respond(request, false, Json::object(), "unknown request '" + command + "'");
        }
    } catch (const std::exception& e) {
        // nlohmann's value() throws when a present key holds the wrong type; that exception ends
        // here as a failed response.
        Respond(request, false, Json::object(), std::string("bad arguments: ") + e.what());
    }
}

// ---- Life cycle ----------------------------------------------------------------------

void DapSession::Initialize(const Json& request) {
    // A second initialize is refused, so state_ advances only once from New.
    if (state_ != State::New) {
        Respond(request, false, Json::object(), "initialize was sent already");
        return;
    }
    state_ = State::Initialized;
    Respond(request, true,
            {{"supportsConfigurationDoneRequest", true},
             {"supportsFunctionBreakpoints", true},
             {"supportsConditionalBreakpoints", true},
             {"supportsHitConditionalBreakpoints", true},
             {"supportsLogPoints", true},
             {"supportsInstructionBreakpoints", true},
             {"supportsDataBreakpoints", true},
             {"supportsSetVariable", true},
             {"supportsEvaluateForHovers", true},
             {"supportsDisassembleRequest", true},
             {"supportsReadMemoryRequest", true},
             {"supportsWriteMemoryRequest", true},
             {"supportsSteppingGranularity", true},
             {"supportsLoadedSourcesRequest", true},
             {"supportsTerminateRequest", true},
             {"supportTerminateDebuggee", true},
             {"supportsStepBack", true},
             {"exceptionBreakpointFilters", Json::array()}});
}

void DapSession::Launch(const Json& request) {
    if (board_ != nullptr) {
        Respond(request, false, Json::object(), "a program is being debugged already");
        return;
    }
    // Symbol files are resolved against dir made absolute; entries that are not strings are
    // skipped.
    const Json& args = Arguments(request);
    const std::string dir = Text(args, "dir");
    if (dir.empty()) {
        Respond(request, false, Json::object(), "launch needs 'dir', the folder that holds config.txt");
        return;
    }
    std::vector<std::filesystem::path> symbols;
    if (const auto it = args.find("symbols"); it != args.end() && it->is_array())
        for (const Json& file : *it)
            if (file.is_string())
                symbols.emplace_back(std::filesystem::absolute(dir) / file.get<std::string>());
    const std::string root = Text(args, "sourceRoot");
    // Kept for ConfigurationDone, which decides there whether to stop at entry.
    stopOnEntry_ = args.value("stopOnEntry", false);
    std::string error;
    board_ = host_.Launch(dir, symbols, &error);
    if (board_ == nullptr) {
        // The host may fail without an explanation, so a generic message stands in.
        Respond(request, false, Json::object(), error.empty() ? "the board did not start" : error);
        return;
    }
    Begin(request, true, root);
}

void DapSession::Attach(const Json& request) {
    if (board_ != nullptr) {
        Respond(request, false, Json::object(), "a program is being debugged already");
        return;
    }
    board_ = host_.Attach();
    if (board_ == nullptr) {
        Respond(request, false, Json::object(), "no board is running to attach to");
        return;
    }
    // Unlike Launch, Attach takes no folder or symbols; only sourceRoot is read from its
    // arguments.
    Begin(request, false, Text(Arguments(request), "sourceRoot"));
}

void DapSession::Begin(const Json& request, bool launched, const std::string& sourceRoot) {
    launched_ = launched;
    state_ = State::Launched;
    DebugCore& core = board_->Debugger();
    if (!sourceRoot.empty()) core.SetSourceRoot(sourceRoot);
    core.SetAttached(true);
    // Step Back and Reverse Continue go through the history, kept while a
    // client is here.
    historyWasOn_ = board_->HistoryEnabled();
    board_->SetHistoryEnabled(true);
    // Built before the response, so step requests that follow can already step by line.
    BuildLineStarts();
    Respond(request, true);
    // The event follows the response; the client answers it with its breakpoint requests and then
    // configurationDone.
    Event("initialized");
}

void DapSession::ConfigurationDone(const Json& request) {
    if (!RequireBoard(request)) return;
    Respond(request, true);
    // Only the first configurationDone after launch or attach starts anything; a repeat just gets
    // a successful response.
    if (state_ != State::Launched) return;
    // stopOnEntry only applies to a launched program; an attached one is always set running here.
    if (launched_ && stopOnEntry_)
        Stopped("entry");
    else
        Run();
}

void DapSession::Disconnect(const Json& request, bool terminate) {
    if (board_ != nullptr) {
        DebugCore& core = board_->Debugger();
        // Removes every breakpoint and watchpoint this session placed, leaving any others in the
        // debugger untouched.
        for (const auto& [id, placed] : placed_) core.Remove(id);
        placed_.clear();
        core.ClearTemporaryStop();
        core.SetAttached(false);
        board_->SetHistoryEnabled(historyWasOn_);
    }
    Respond(request, true);
    // terminated goes out after the response, and only when a program was being debugged.
    if (terminate && board_ != nullptr) Event("terminated");
    // From here on, Handle refuses every request.
    ended_ = true;
    host_.EndSession(terminate || board_ == nullptr);
    // Without termination the program is let go: resumed, with the host told it runs again.
    if (!terminate && board_ != nullptr) {
        board_->Debugger().Resume();
        host_.SetRunning(true);
    }
}

// ---- Running and stopping -------------------------------------------------------------

void DapSession::Run() {
    board_->Debugger().Resume();
    state_ = State::Running;
    // Child references point at values from the stopped state; they are dropped before the program
    // changes them.
    expandable_.clear();
    host_.SetRunning(true);
}

void DapSession::Stopped(const std::string& reason, const std::vector<int>& ids) {
    host_.SetRunning(false);
    state_ = State::Stopped;
    // Program output collected so far is sent before the stop, so it appears ahead of the stopped
    // event.
    FlushOutput();
    Json body = {{"reason", reason}, {"threadId", kThread}, {"allThreadsStopped", true}};
    if (!ids.empty()) body["hitBreakpointIds"] = ids;
    Event("stopped", std::move(body));
}

void DapSession::OnStopped() {
    // Stops reported while not Running are ignored, for example once a pause has already been
    // reported.
    if (board_ == nullptr || state_ != State::Running) return;
    const StopInfo& stop = board_->Debugger().LastStop();
    switch (stop.reason) {
        case StopInfo::Reason::Breakpoint: {
            const auto it = placed_.find(stop.id);
            // An id this session did not place is reported as a plain breakpoint.
            const BreakKind kind = it == placed_.end() ? BreakKind::Source : it->second.kind;
            Stopped(kind == BreakKind::Function      ? "function breakpoint"
                    : kind == BreakKind::Instruction ? "instruction breakpoint"
                                                     : "breakpoint",
                    {stop.id});
            break;
        }
        case StopInfo::Reason::Watchpoint: Stopped("data breakpoint", {stop.id}); break;
        default: Stopped("step"); break;
    }
}

void DapSession::Continue(const Json& request) {
    if (!RequireBoard(request)) return;
    Respond(request, true, {{"allThreadsContinued", true}});
    // Answers success even when the program is already running; only Stopped or Launched actually
    // start it.
    if (state_ == State::Stopped || state_ == State::Launched) Run();
}

void DapSession::Pause(const Json& request) {
    if (!RequireBoard(request)) return;
    Respond(request, true);
    // Stopped also tells the host to stop running, so the pause takes effect through it; when not
    // Running there is nothing to stop.
    if (state_ == State::Running) {
        board_->Debugger().ClearTemporaryStop();
        Stopped("pause");
    }
}

void DapSession::Step(const Json& request, const std::string& kind) {
    if (!RequireBoard(request)) return;
    if (state_ != State::Stopped) {
        Respond(request, false, Json::object(), "the program is not stopped");
        return;
    }
    const Json& args = Arguments(request);
    DebugCore& core = board_->Debugger();
    // Steps by instruction when the client asks, or when the program has no line table to step by.
    const bool byInstruction = Text(args, "granularity") == "instruction" || lineStarts_.empty();
    // The response goes out before the step, so the stopped event that follows comes after it.
    Respond(request, true);
    if (kind == "stepOut") {
        core.StepOut();
    } else if (!byInstruction) {
        core.StepLines(lineStarts_.data(), kind == "stepIn");
    } else if (kind == "stepIn" || !core.StepOver()) {
        // One instruction, here and now.
        board_->Step();
        Stopped("step");
        return;
    }
    // For the other cases the debugger runs until its stop point, and OnStopped then reports the
    // stop.
    state_ = State::Running;
    expandable_.clear();
    host_.SetRunning(true);
}

// Back through the history: one instruction, or to the last place a
// breakpoint or watchpoint would have stopped the program (or the oldest
// moment kept, said on the console).
void DapSession::GoBack(const Json& request, bool step) {
    if (!RequireBoard(request)) return;
    if (state_ != State::Stopped) {
        Respond(request, false, Json::object(), "the program is not stopped");
        return;
    }
    std::string message;
    // message carries the failure's reason, or a note on success such as having reached the oldest
    // moment kept.
    const bool went = step ? board_->StepBack(&message) : board_->ReverseContinue(&message);
    if (!went) {
        Respond(request, false, Json::object(), message);
        return;
    }
    Respond(request, true);
    expandable_.clear();
    if (!message.empty()) Event("output", {{"category", "console"}, {"output", message + "\n"}});
    // The stop reason is mapped the same way as in OnStopped, so breakpoint kinds are reported
    // alike going back.
    const StopInfo& stop = board_->Debugger().LastStop();
    if (stop.reason == StopInfo::Reason::Breakpoint) {
        const auto it = placed_.find(stop.id);
        const BreakKind kind = it == placed_.end() ? BreakKind::Source : it->second.kind;
        Stopped(kind == BreakKind::Function      ? "function breakpoint"
                : kind == BreakKind::Instruction ? "instruction breakpoint"
                                                 : "breakpoint",
                {stop.id});
    } else if (stop.reason == StopInfo::Reason::Watchpoint) {
        Stopped("data breakpoint", {stop.id});
    } else {
        Stopped("step");
    }
}

// Characters are buffered and sent as one output event at the next stop, log line or exit.
void DapSession::OnProgramOutput(char c) { output_ += c; }

void DapSession::FlushOutput() {
    if (output_.empty()) return;
    Event("output", {{"category", "stdout"}, {"output", output_}});
    output_.clear();
}

void DapSession::OnLog(const std::string& line) {
    // Flushed first, so program output and log lines reach the client in the order they happened.
    FlushOutput();
    Event("output", {{"category", "console"}, {"output", line + "\n"}});
}

void DapSession::OnExit(int code) {
    FlushOutput();
    host_.SetRunning(false);
    state_ = State::Exited;
    // exited carries the code, and terminated then ends the session on the client's side.
    Event("exited", {{"exitCode", code}});
    Event("terminated");
}

// ---- Breakpoints ----------------------------------------------------------------------

void DapSession::RemoveBreakpoints(BreakKind kind, const std::string& source) {
    DebugCore& core = board_->Debugger();
    for (auto it = placed_.begin(); it != placed_.end();) {
        // The source filter applies only to Source breakpoints; any other kind is removed whole.
        if (it->second.kind == kind && (kind != BreakKind::Source || it->second.source == source)) {
            core.Remove(it->first);
            // erase returns the next iterator, so the loop can remove entries while walking the
            // map.
            it = placed_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// A C variable as an expression of the debugger: its bytes (memory, the
// registers it lives in, or its frame's IX-relative place), little-endian,
// sign-extended when signed. Nothing for places and types it cannot say.
std::optional<std::string> VariableAsCore(const DebugInfo& info, const DebugInfo::Variable& v,
                                          const DebugInfo::MemoryReader& memory) {
    const DebugInfo::Type* type = info.TypeAt(v.type);
    // Only 1-, 2- and 4-byte values can be written as a sum of bytes here.
    if (type == nullptr || type->size == 0 || type->size > 4 || type->size == 3) return std::nullopt;
    using Kind = DebugInfo::TypeKind;
    if (type->kind != Kind::Bool && type->kind != Kind::Char && type->kind != Kind::Int &&
        type->kind != Kind::Pointer)
        return std::nullopt;
    std::vector<std::string> bytes;
    for (unsigned i = 0; i < type->size; ++i) {
        char text[32];
        switch (v.storage) {
            case DebugInfo::Storage::Memory:
                // Each byte's address wraps at 16 bits.
                std::snprintf(text, sizeof text, "byte(0x%04X)", (v.address + i) & 0xFFFF);
                break;
            case DebugInfo::Storage::Registers: {
                // A variable held in registers needs one register name per byte, lowest byte
                // first.
                if (i >= v.registers.size()) return std::nullopt;
                std::string r = v.registers[i];
                for (char& ch : r) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                std::snprintf(text, sizeof text, "%s", r.c_str());
                break;
            }
            case DebugInfo::Storage::Stack: {
                // Only a function that keeps IX as its frame pointer has its
                // stack variables at a fixed distance from a register.
                if (v.function < 0) return std::nullopt;
                const auto& function = info.Functions()[static_cast<std::size_t>(v.function)];
                if (!info.HasFramePointer(function, memory)) return std::nullopt;
                const int offset = v.offset + static_cast<int>(i);
                // %+d yields IX+4 or IX-2, the frame-relative byte.
                std::snprintf(text, sizeof text, "byte(IX%+d)", offset);
                break;
            }
            default: return std::nullopt;
        }
        bytes.push_back(text);
    }
    // For a 2-byte int at 0x8000 this gives "byte(0x8000) + byte(0x8001) * 256"; the fourth byte
    // of a long is weighted 16777216.
    std::string value = bytes[0];
    for (std::size_t i = 1; i < bytes.size(); ++i)
        value += " + " + bytes[i] + " * " + std::to_string(1u << (8 * i));
    if (type->isSigned && type->kind != Kind::Pointer) {
        // For a 2-byte signed value, sign is 32768 and (x ^ 32768) - 32768 turns 0xFFFF into -1
        // and leaves 0x7FFF as 32767.
        const std::string sign = std::to_string(1ull << (8 * type->size - 1));
        value = "((" + value + ") ^ " + sign + ") - " + sign;
    }
    return "(" + value + ")";
}

}  // namespace

std::string DapSession::CoreText(const std::string& text, uint16_t pc) const {
    const DebugInfo& info = board_->Debugger().Info();
    // Without debug information, or with empty text, the expression is passed on unchanged.
    if (text.empty() || info.Empty()) return text;
    const DebugInfo::MemoryReader memory = [this](uint16_t a) { return board_->PeekMemory(a); };
    std::string out;
    // Inside byte(...) and word(...) names are addresses, as symbols: kept.
    std::vector<bool> addressParens;
    int inAddress = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '(') addressParens.push_back(false);
        if (c == ')' && !addressParens.empty()) {
            if (addressParens.back()) --inAddress;
            addressParens.pop_back();
        }
        // Characters that cannot start a name are copied as they are. So are letters that continue
        // a number or name, such as the F in $FF, the x in 0x10, or a member after '.'.
        if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_') ||
            (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_' ||
                       text[i - 1] == '.' || text[i - 1] == '$'))) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        const std::string name = text.substr(i, end - i);
        std::size_t next = end;
        while (next < text.size() && text[next] == ' ') ++next;
        const bool call = next < text.size() && text[next] == '(';  // byte(...), word(...)
        // Names used as calls and names inside an address argument are looked up in neither case;
        // others are looked up as variables in scope at pc.
        const DebugInfo::Variable* variable = call || inAddress > 0 ? nullptr : info.FindVariable(name, pc);
        const auto core = variable ? VariableAsCore(info, *variable, memory) : std::nullopt;
        // Names that are not variables, or whose type or place cannot be expressed, pass through
        // for the debugger's own symbols. For example, with a 2-byte count at 0x8000, "count > 3"
        // becomes "(byte(0x8000) + byte(0x8001) * 256) > 3".
        out += core ? *core : name;
        if (call) {
            // Copies the call's name, its spaces and its '(' together, so the '(' is not seen
            // again at the top of the loop.
            out += text.substr(end, next + 1 - end);
            addressParens.push_back(true);
            ++inAddress;
            end = next + 1;
        }
        i = end;
    }
    return out;
}

std::string DapSession::CoreLogText(const std::string& text, uint16_t pc) const {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t open = text.find('{', i);
        if (open == std::string::npos) {
            out += text.substr(i);
            break;
        }
        const std::size_t close = text.find('}', open);
        // An unclosed brace ends the rewriting; the rest is copied verbatim.
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        // {expression} or {expression:d}
        std::string inner = text.substr(open + 1, close - open - 1);
        std::string format;
        // The format starts at the last colon, so "{n:d}" keeps ":d" and rewrites only n.
        if (const std::size_t colon = inner.rfind(':'); colon != std::string::npos) {
            format = inner.substr(colon);
            inner.resize(colon);
        }
        out += text.substr(i, open - i) + "{" + CoreText(inner, pc) + format + "}";
        i = close + 1;
    }
    return out;
}

Json DapSession::AddBreakpoint(BreakKind kind, uint16_t address, const Json& fields,
                               const std::string& source) {
    Breakpoint b;
    b.addressText = Hex4(address);
    // Condition and log message are rewritten at the breakpoint's own address, so C variables
    // resolve to the places they occupy there.
    b.condition = CoreText(Text(fields, "condition"), address);
    b.logMessage = CoreLogText(Text(fields, "logMessage"), address);
    b.hitCount = HitCount(Text(fields, "hitCondition"));
    std::string error;
    const int id = board_->Debugger().AddBreakpoint(b, &error);
    // The debugger answers 0 when it refuses a breakpoint; the entry is then reported unverified
    // with its reason.
    if (id == 0) return {{"verified", false}, {"message", error}};
    // Kind and source are recorded so the next set request of the same kind removes exactly these.
    placed_[id] = {kind, source};
    return {{"id", id}, {"verified", true}, {"instructionReference", Hex4(address)}};
}

void DapSession::SetFunctionBreakpoints(const Json& request) {
    if (!RequireBoard(request)) return;
    // Each request replaces every function breakpoint. The response has one entry per requested
    // breakpoint, in the same order.
    RemoveBreakpoints(BreakKind::Function);
    Json result = Json::array();
    for (const Json& fields : Arguments(request).value("breakpoints", Json::array())) {
        const std::string name = Text(fields, "name");
        std::string error;
        // The function name is resolved like any debugger address expression, so a symbol or a
        // plain address both work.
        const auto address = board_->Debugger().EvaluateAddress(name, &error);
        result.push_back(address ? AddBreakpoint(BreakKind::Function, *address, fields)
                                 : Json{{"verified", false}, {"message", error}});
    }
    Respond(request, true, {{"breakpoints", result}});
}

void DapSession::SetInstructionBreakpoints(const Json& request) {
    if (!RequireBoard(request)) return;
    RemoveBreakpoints(BreakKind::Instruction);
    Json result = Json::array();
    for (const Json& fields : Arguments(request).value("breakpoints", Json::array())) {
        std::string error;
        const auto address = board_->Debugger().EvaluateAddress(Text(fields, "instructionReference"), &error);
        // The reference is resolved first, then the client's offset is added with 16-bit wrapping.
        result.push_back(address ? AddBreakpoint(BreakKind::Instruction,
                                                 Offset(*address, Integer(fields, "offset")), fields)
                                 : Json{{"verified", false}, {"message", error}});
    }
    Respond(request, true, {{"breakpoints", result}});
}

std::optional<std::string> DapSession::DataRange(const std::string& name, std::string* description) {
    DebugCore& core = board_->Debugger();
    const DebugInfo::MemoryReader memory = [this](uint16_t a) { return board_->PeekMemory(a); };
    std::string error;
    // The name is tried as a C expression in the innermost frame first, then as a debugger
    // address.
    if (const auto value = core.Info().Evaluate(name, FrameAt(0), memory, &error)) {
        const DebugInfo::Type* type = core.Info().TypeAt(value->type);
        if (value->place.storage != DebugInfo::Storage::Memory || type == nullptr || type->size == 0) {
            *description = name + " is not in memory";
            return std::nullopt;
        }
        const uint16_t first = value->place.address;
        *description = name + " (" + value->typeName + ") at " + Hex4(first);
        // A 2-byte variable at 0x8000 gives "0x8000-0x8001", the range the watch text below
        // receives.
        return Hex4(first) + "-" + Hex4(static_cast<uint32_t>(first + type->size - 1));
    }
    // On failure the description is replaced with the debugger's error, which the caller reports.
    const auto address = core.EvaluateAddress(name, description);
    if (!address) return std::nullopt;
    *description = name + " at " + Hex4(*address);
    return Hex4(*address);
}

void DapSession::DataBreakpointInfo(const Json& request) {
    if (!RequireBoard(request)) return;
    std::string description;
    const auto range = DataRange(Text(Arguments(request), "name"), &description);
    if (!range) {
        // A null dataId tells the client this name cannot be watched; the request itself still
        // succeeds.
        Respond(request, true, {{"dataId", nullptr}, {"description", description}});
        return;
    }
    Respond(request, true,
            {{"dataId", *range},
             {"description", description},
             {"accessTypes", {"read", "write", "readWrite"}},
             {"canPersist", false}});
}

void DapSession::SetDataBreakpoints(const Json& request) {
    if (!RequireBoard(request)) return;
    RemoveBreakpoints(BreakKind::Data);
    Json result = Json::array();
    for (const Json& fields : Arguments(request).value("breakpoints", Json::array())) {
        // A missing accessType counts as write. The result is a watch text such as
        // "rw:0x8000-0x8001 if x > 3".
        const std::string access = fields.value("accessType", std::string("write"));
        const std::string kind = access == "read" ? "r" : access == "readWrite" ? "rw" : "w";
        std::string text = kind + ":" + Text(fields, "dataId");
        if (const std::string condition = Text(fields, "condition"); !condition.empty())
            text += " if " + condition;
        std::string error;
        const int id = board_->Debugger().AddWatchText(text, &error);
        if (id == 0) {
            result.push_back({{"verified", false}, {"message", error}});
            continue;
        }
        // Data breakpoints carry no source, so RemoveBreakpoints drops them all at once by kind.
        placed_[id] = {BreakKind::Data, {}};
        result.push_back({{"id", id}, {"verified", true}});
    }
    Respond(request, true, {{"breakpoints", result}});
}

// ---- State --------------------------------------------------------------------------

void DapSession::Threads(const Json& request) {
    Respond(request, true, {{"threads", Json::array({{{"id", kThread}, {"name", "Z80"}}})}});
}

std::vector<uint16_t> DapSession::FramePcs() const {
    // Innermost first: the current PC, then return addresses taken from the end of the call stack,
    // whose innermost call is last.
    std::vector<uint16_t> pcs{static_cast<uint16_t>(board_->Registers().PC)};
    const std::vector<CallFrame>& frames = board_->Debugger().CallStack();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) pcs.push_back(it->returnAddress);
    return pcs;
}

void DapSession::StackTrace(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    const std::vector<uint16_t> pcs = FramePcs();
    // A negative startFrame counts as 0. A start past the end yields no frames but still the
    // total.
    const auto start =
        static_cast<std::size_t>(std::max<int64_t>(0, Integer(args, "startFrame").value_or(0)));
    const int64_t levels = Integer(args, "levels").value_or(0);
    const std::size_t end =
        levels > 0 ? std::min(pcs.size(), start + static_cast<std::size_t>(levels)) : pcs.size();
    Json frames = Json::array();
    for (std::size_t i = start; i < end; ++i) {
        const uint16_t pc = pcs[i];
        const DebugInfo::Function* function = board_->Debugger().Info().FunctionAt(pc);
        // Falls back from the function's name, to the debugger's description of the address, to
        // the bare address.
        std::string name = function ? function->name : board_->Debugger().Describe(pc);
        if (name.empty()) name = Hex4(pc);
        // Frame ids are indices into FramePcs, which FrameAt, Scopes and Variables index the same
        // way.
        Json frame = {{"id", static_cast<int>(i)},
                      {"name", name},
                      {"line", 0},
                      {"column", 0},
                      {"instructionPointerReference", Hex4(pc)}};
        int line = 0;
        if (Json source = SourceAt(pc, &line); !source.is_null()) {
            frame["source"] = std::move(source);
            frame["line"] = line;
            frame["column"] = 1;
        }
        frames.push_back(std::move(frame));
    }
    Respond(request, true, {{"stackFrames", frames}, {"totalFrames", pcs.size()}});
}

DebugInfo::Frame DapSession::FrameAt(std::size_t i) const {
    const std::vector<uint16_t> pcs = FramePcs();
    DebugInfo::Frame frame;
    // An index past the stack gets pc 0 rather than failing.
    frame.pc = i < pcs.size() ? pcs[i] : 0;
    // Only the innermost frame has known register values; outer frames get none.
    if (i == 0) frame.registers = &board_->Registers();
    // The call stack is innermost last: frame i runs in the routine that
    // call frame size - 1 - i entered.
    const std::vector<CallFrame>& calls = board_->Debugger().CallStack();
    // With three calls on the stack, frame 0 takes calls[2].sp and frame 2 takes calls[0].sp.
    if (i < calls.size()) frame.entrySp = calls[calls.size() - 1 - i].sp;
    return frame;
}

Json DapSession::Describe(const DebugInfo::Value& value, std::size_t frame) {
    Json v = {
        {"name", value.name}, {"value", value.text}, {"type", value.typeName}, {"variablesReference", 0}};
    if (!value.expression.empty()) v["evaluateName"] = value.expression;
    if (value.place.storage == DebugInfo::Storage::Memory) v["memoryReference"] = Hex4(value.place.address);
    if (value.hasChildren) {
        // The value is kept until the program runs again; its reference is kChildrenRef plus its
        // position, so the first one is 10000.
        expandable_.push_back({value, frame});
        v["variablesReference"] = kChildrenRef + static_cast<int>(expandable_.size()) - 1;
        if (value.childCount > 0) v["indexedVariables"] = value.childCount;
    }
    return v;
}

void DapSession::Scopes(const Json& request) {
    if (!RequireBoard(request)) return;
    const int64_t frame =
        std::clamp<int64_t>(Integer(Arguments(request), "frameId").value_or(0), 0, kMaxFrames);
    const DebugInfo& info = board_->Debugger().Info();
    Json scopes = Json::array();
    const uint16_t pc = FrameAt(static_cast<std::size_t>(frame)).pc;
    // A Locals scope is offered only when the frame's pc lies in a known function.
    if (const DebugInfo::Function* function = info.FunctionAt(pc)) {
        scopes.push_back({{"name", "Locals"},
                          {"presentationHint", "locals"},
                          {"variablesReference", kLocalsRef + frame},
                          {"namedVariables", info.LocalsAt(pc).size()},
                          {"expensive", false}});
        (void)function;
    }
    if (!info.Globals().empty())
        scopes.push_back({{"name", "Globals"}, {"variablesReference", kGlobalsRef}, {"expensive", false}});
    // Registers are offered in every frame; their values come from the current registers.
    scopes.push_back({{"name", "Registers"},
                      {"presentationHint", "registers"},
                      {"variablesReference", kRegistersRef},
                      {"expensive", false}});
    Respond(request, true, {{"scopes", scopes}});
}

std::vector<Json> DapSession::RegisterVariables() const {
    const Z80Registers& r = board_->Registers();
    std::vector<Json> out;
    auto add = [&out](const char* name, uint32_t value, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, digits == 2 ? "0x%02X" : "0x%04X", value);
        out.push_back({{"name", name}, {"value", text}, {"variablesReference", 0}});
    };
    add("AF", r.AF & 0xFFFF, 4);
    add("BC", r.BC & 0xFFFF, 4);
    add("DE", r.DE & 0xFFFF, 4);
    add("HL", r.HL & 0xFFFF, 4);
    add("IX", r.IX & 0xFFFF, 4);
    add("IY", r.IY & 0xFFFF, 4);
    add("SP", r.SP & 0xFFFF, 4);
    add("PC", r.PC & 0xFFFF, 4);
    add("AF'", r.AF_ & 0xFFFF, 4);
    add("BC'", r.BC_ & 0xFFFF, 4);
    add("DE'", r.DE_ & 0xFFFF, 4);
    add("HL'", r.HL_ & 0xFFFF, 4);
    add("I", r.I & 0xFF, 2);
    add("R", r.R & 0xFF, 2);
    // F is the low byte of AF. Set bits show their letter, bit 7 first, so F = 0x41 gives
    // "-Z-----C".
    const uint8_t f = static_cast<uint8_t>(r.AF);
    std::string flags;
    const char* names = "SZ5H3PNC";
    for (int bit = 7; bit >= 0; --bit) flags += (f >> bit & 1) ? names[7 - bit] : '-';
    out.push_back({{"name", "flags"}, {"value", flags}, {"variablesReference", 0}});
    out.push_back({{"name", "IFF1"}, {"value", r.IFF1 ? "1" : "0"}, {"variablesReference", 0}});
    out.push_back({{"name", "IFF2"}, {"value", r.IFF2 ? "1" : "0"}, {"variablesReference", 0}});
    out.push_back({{"name", "IM"}, {"value", std::to_string(r.IM)}, {"variablesReference", 0}});
    return out;
}

bool DapSession::SetRegister(const std::string& name, int64_t value) {
    Z80Registers& r = board_->Registers();
    const auto word = static_cast<uint16_t>(value);
    const auto byte = static_cast<uint8_t>(value);
    static const std::map<std::string, uint32_t Z80Registers::*> pairs = {
        {"AF", &Z80Registers::AF},   {"BC", &Z80Registers::BC},   {"DE", &Z80Registers::DE},
        {"HL", &Z80Registers::HL},   {"IX", &Z80Registers::IX},   {"IY", &Z80Registers::IY},
        {"SP", &Z80Registers::SP},   {"PC", &Z80Registers::PC},   {"AF'", &Z80Registers::AF_},
        {"BC'", &Z80Registers::BC_}, {"DE'", &Z80Registers::DE_}, {"HL'", &Z80Registers::HL_},
    };
    if (const auto it = pairs.find(name); it != pairs.end()) {
        r.*(it->second) = word;
        return true;
    }
    if (name == "I")
        r.I = byte;
    else if (name == "R")
        r.R = byte;
    else
        return false;
    return true;
}

void DapSession::Variables(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    const int64_t ref = Integer(args, "variablesReference").value_or(0);
    const DebugInfo& info = board_->Debugger().Info();
    const DebugInfo::MemoryReader memory = [this](uint16_t a) { return board_->PeekMemory(a); };
    Json variables = Json::array();
    // An unknown reference yields an empty list with success.
    if (ref == kRegistersRef) {
        for (Json& v : RegisterVariables()) variables.push_back(std::move(v));
    } else if (ref == kGlobalsRef) {
        const DebugInfo::Frame frame = FrameAt(0);
        // Not ports, nor the externs that a header declares and the program
        // never linked (no address in any symbol file).
        for (const DebugInfo::Variable* v : info.Globals())
            if (v->storage != DebugInfo::Storage::Port && v->storage != DebugInfo::Storage::None)
                variables.push_back(Describe(info.Read(*v, frame, memory), 0));
    } else if (ref >= kLocalsRef && ref < kLocalsRef + static_cast<int64_t>(kMaxFrames)) {
        const auto index = static_cast<std::size_t>(ref - kLocalsRef);
        const DebugInfo::Frame frame = FrameAt(index);
        for (const DebugInfo::Variable* v : info.LocalsAt(frame.pc))
            variables.push_back(Describe(info.Read(*v, frame, memory), index));
    } else if (ref >= kChildrenRef && static_cast<std::size_t>(ref - kChildrenRef) < expandable_.size()) {
        const Expandable parent = expandable_[static_cast<std::size_t>(ref - kChildrenRef)];
        // start and count page through children; a missing or non-positive count means all from
        // start.
        const auto first = static_cast<std::size_t>(std::max<int64_t>(0, Integer(args, "start").value_or(0)));
        const int64_t count = Integer(args, "count").value_or(0);
        // Children are read in the frame their parent was found in.
        const DebugInfo::Frame frame = FrameAt(parent.frame);
        for (const DebugInfo::Value& child : info.Children(
                 parent.value, frame, memory, first, count > 0 ? static_cast<std::size_t>(count) : SIZE_MAX))
            variables.push_back(Describe(child, parent.frame));
    }
    Respond(request, true, {{"variables", variables}});
}

void DapSession::SetVariable(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    const int64_t ref = Integer(args, "variablesReference").value_or(0);
    const std::string name = Text(args, "name");
    const std::string text = Text(args, "value");
    DebugCore& core = board_->Debugger();
    if (ref == kRegistersRef) {
        std::string error;
        // A register's new value is a debugger expression, so "0x10" or "HL + 1" are accepted.
        const auto expression = core.Parse(text, &error);
        if (!expression || !SetRegister(name, core.Evaluate(*expression))) {
            Respond(request, false, Json::object(), expression ? "'" + name + "' cannot be set" : error);
            return;
        }
        board_->RestartHistory();  // the time before no longer leads here
        for (const Json& v : RegisterVariables())
            if (v["name"] == name) Respond(request, true, {{"value", v["value"]}});
        return;
    }
    // A C variable: find it where the client saw it.
    const DebugInfo& info = core.Info();
    const DebugInfo::MemoryReader memory = [this](uint16_t a) { return board_->PeekMemory(a); };
    std::optional<DebugInfo::Value> target;
    std::size_t frameIndex = 0;
    if (ref == kGlobalsRef || (ref >= kLocalsRef && ref < kLocalsRef + static_cast<int64_t>(kMaxFrames))) {
        frameIndex = ref == kGlobalsRef ? 0 : static_cast<std::size_t>(ref - kLocalsRef);
        const DebugInfo::Frame frame = FrameAt(frameIndex);
        const auto list = ref == kGlobalsRef ? info.Globals() : info.LocalsAt(frame.pc);
        // When two variables share the name, the last one listed is the one set.
        for (const DebugInfo::Variable* v : list)
            if (v->name == name) target = info.Read(*v, frame, memory);
    } else if (ref >= kChildrenRef && static_cast<std::size_t>(ref - kChildrenRef) < expandable_.size()) {
        const Expandable parent = expandable_[static_cast<std::size_t>(ref - kChildrenRef)];
        frameIndex = parent.frame;
        for (const DebugInfo::Value& child : info.Children(parent.value, FrameAt(frameIndex), memory))
            if (child.name == name) target = child;
    }
    if (!target) {
        Respond(request, false, Json::object(), "'" + name + "' is not there to be set");
        return;
    }
    std::string error;
    const DebugInfo::MemoryWriter write = [this](uint16_t a, uint8_t v) { board_->WriteMemory(a, v); };
    // Registers are passed only for the innermost frame, the only one whose register values are
    // known.
    if (!info.Assign(*target, text, memory, write, frameIndex == 0 ? &board_->Registers() : nullptr,
                     &error)) {
        Respond(request, false, Json::object(), error);
        return;
    }
    board_->RestartHistory();
    std::string readError;
    // Re-read after writing so the client sees the value actually stored; the typed text is shown
    // only if the re-read fails.
    const auto now = info.Evaluate(target->expression, FrameAt(frameIndex), memory, &readError);
    Respond(request, true, {{"value", now ? now->text : text}});
}

void DapSession::Evaluate(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    const std::string text = Text(args, "expression");
    const auto frameIndex =
        static_cast<std::size_t>(std::clamp<int64_t>(Integer(args, "frameId").value_or(0), 0, kMaxFrames));
    DebugCore& core = board_->Debugger();
    // A C expression first (variables, members, elements), then the
    // debugger's own expressions (registers, symbols, arithmetic).
    std::string cError;
    const DebugInfo::MemoryReader memory = [this](uint16_t a) { return board_->PeekMemory(a); };
    if (const auto value = core.Info().Evaluate(text, FrameAt(frameIndex), memory, &cError)) {
        Json v = Describe(*value, frameIndex);
        Json body = {
            {"result", v["value"]}, {"type", v["type"]}, {"variablesReference", v["variablesReference"]}};
        if (v.contains("memoryReference")) body["memoryReference"] = v["memoryReference"];
        Respond(request, true, std::move(body));
        return;
    }
    std::string error;
    // Registers and IX belong to the innermost frame: only its variables are rewritten.
    const auto expression = core.Parse(frameIndex == 0 ? CoreText(text, FrameAt(0).pc) : text, &error);
    if (!expression) {
        // When both attempts fail, both errors are reported, the C one first.
        Respond(request, false, Json::object(), cError.empty() ? error : cError + "; " + error);
        return;
    }
    const int64_t value = core.Evaluate(*expression);
    char result[48];
    // The value is shown in hex and decimal: -1 gives "0xFFFFFFFFFFFFFFFF (-1)". Its low 16 bits
    // serve as a memory reference.
    std::snprintf(result, sizeof result, "0x%llX (%lld)", static_cast<unsigned long long>(value),
                  static_cast<long long>(value));
    Respond(request, true,
            {{"result", result},
             {"variablesReference", 0},
             {"memoryReference", Hex4(static_cast<uint32_t>(value))}});
}

// ---- Memory and code ------------------------------------------------------------------

void DapSession::Disassemble(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    std::string error;
    const auto base = board_->Debugger().EvaluateAddress(Text(args, "memoryReference"), &error);
    if (!base) {
        Respond(request, false, Json::object(), error);
        return;
    }
    // At most 4096 instructions per request; a missing or negative count returns none.
    const int64_t count = std::clamp<int64_t>(Integer(args, "instructionCount").value_or(0), 0, 4096);
    // Further than the whole memory in either direction only goes round it.
    const int64_t first =
        std::clamp<int64_t>(Integer(args, "instructionOffset").value_or(0), -0x10000, 0x10000);
    uint16_t address = Offset(*base, Integer(args, "offset"));
    // Backwards, instructions have no fixed length: decode from far enough
    // before and keep those that end where the next one begins.
    std::vector<uint16_t> before;
    if (first < 0) {
        // Z80 instructions are at most 4 bytes, so 4 bytes per requested instruction reach far
        // enough back: with instructionOffset -2 at 0x8000, decoding starts at 0x7FF8.
        const uint16_t from = static_cast<uint16_t>(address + 4 * first);
        for (uint16_t a = from; a != address && before.size() < 4 * static_cast<std::size_t>(-first);) {
            before.push_back(a);
            uint8_t bytes[4];
            char text[kDisassemblyTextSize];
            board_->PeekInstruction(a, bytes);
            const int length = ::Disassemble(bytes, text, a);
            if (static_cast<uint16_t>(address - a) < static_cast<uint16_t>(length)) break;
            a = static_cast<uint16_t>(a + length);
        }
        // The last -first starts found before the address become the first instructions listed.
        const std::size_t keep = std::min(before.size(), static_cast<std::size_t>(-first));
        address = keep > 0 ? before[before.size() - keep] : address;
    } else {
        // A positive offset skips that many instructions forward, decoded one by one.
        for (int64_t i = 0; i < first; ++i) {
            uint8_t bytes[4];
            char text[kDisassemblyTextSize];
            board_->PeekInstruction(address, bytes);
            address = static_cast<uint16_t>(address + ::Disassemble(bytes, text, address));
        }
    }
    Json instructions = Json::array();
    int lastLine = -1;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t bytes[4];
        char text[kDisassemblyTextSize];
        board_->PeekInstruction(address, bytes);
        const int length = ::Disassemble(bytes, text, address);
        std::string hex;
        for (int b = 0; b < length; ++b) {
            char pair[4];
            std::snprintf(pair, sizeof pair, b ? " %02X" : "%02X", bytes[b]);
            hex += pair;
        }
        Json instruction = {{"address", Hex4(address)}, {"instructionBytes", hex}, {"instruction", text}};
        if (const auto symbols = board_->Debugger().Symbols().At(address); !symbols.empty())
            instruction["symbol"] = symbols.front()->name;
        int line = 0;
        // A source location is attached only where the line changes, so a line's later
        // instructions carry none.
        if (Json source = SourceAt(address, &line); !source.is_null() && line != lastLine) {
            instruction["location"] = std::move(source);
            instruction["line"] = line;
            lastLine = line;
        }
        instructions.push_back(std::move(instruction));
        address = static_cast<uint16_t>(address + length);
    }
    Respond(request, true, {{"instructions", instructions}});
}

void DapSession::ReadMemory(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    std::string error;
    const auto base = board_->Debugger().EvaluateAddress(Text(args, "memoryReference"), &error);
    if (!base) {
        Respond(request, false, Json::object(), error);
        return;
    }
    const uint16_t address = Offset(*base, Integer(args, "offset"));
    const auto count =
        static_cast<std::size_t>(std::clamp<int64_t>(Integer(args, "count").value_or(0), 0, 0x10000));
    std::vector<uint8_t> bytes(count);
    // Peeking is used, so the read does not count as the program's access.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = board_->PeekMemory(static_cast<uint16_t>(address + i));
    Respond(request, true, {{"address", Hex4(address)}, {"data", Base64(bytes)}});
}

void DapSession::WriteMemory(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    std::string error;
    const auto base = board_->Debugger().EvaluateAddress(Text(args, "memoryReference"), &error);
    const auto data = FromBase64(Text(args, "data"));
    // The data is refused when it is not valid base64 or decodes to more than 64 KB.
    if (!base || !data || data->size() > 0x10000) {
        Respond(request, false, Json::object(), !base ? error : "data is not base64 of at most 64 KB");
        return;
    }
    const uint16_t address = Offset(*base, Integer(args, "offset"));
    for (std::size_t i = 0; i < data->size(); ++i)
        board_->WriteMemory(static_cast<uint16_t>(address + i), (*data)[i]);
    // Memory was changed by hand, so the history before this point no longer leads here.
    board_->RestartHistory();
    // Every byte is written at the address asked for, so offset is 0.
    Respond(request, true, {{"offset", 0}, {"bytesWritten", data->size()}});
}

// ---- Sources ----------------------------------------------------------------------------

Json DapSession::Source(const std::string& path) const {
    return {{"name", std::filesystem::path(path).filename().string()}, {"path", path}};
}

Json DapSession::SourceAt(uint16_t pc, int* line) const {
    const DebugInfo& info = board_->Debugger().Info();
    const auto at = info.LineAt(pc);
    // No line information for pc means no source; *line is then left as the caller set it.
    if (!at) return nullptr;
    *line = at->line;
    return Source(info.Sources()[static_cast<std::size_t>(at->source)].path);
}

void DapSession::BuildLineStarts() {
    // One bit per address, in 1024 words of 64 bits: address 0x8005 sets bit 5 of word 0x200.
    lineStarts_.assign(0x10000 / 64, 0);
    bool any = false;
    for (const uint16_t a : board_->Debugger().Info().LineStarts()) {
        lineStarts_[a >> 6] |= uint64_t{1} << (a & 63);
        any = true;
    }
    // With no line starts at all, the table is emptied, and Step then goes by instruction.
    if (!any) lineStarts_.clear();
}

void DapSession::SetBreakpoints(const Json& request) {
    if (!RequireBoard(request)) return;
    const Json& args = Arguments(request);
    const std::string path = Text(args.value("source", Json::object()), "path");
    const DebugInfo& info = board_->Debugger().Info();
    const int source = info.FindSource(path);
    // Removal is by path even for a file the program does not know, so stale breakpoints for it go
    // too.
    RemoveBreakpoints(BreakKind::Source, path);
    Json result = Json::array();
    for (const Json& fields : args.value("breakpoints", Json::array())) {
        const int64_t asked = Integer(fields, "line").value_or(0);
        if (source < 0) {
            result.push_back(
                {{"verified", false}, {"line", asked}, {"message", "no code from this file in the program"}});
            continue;
        }
        // A line without code: the next line with code, as other adapters do.
        const auto line = info.NextLineWithCode(source, static_cast<int>(asked));
        const std::vector<uint16_t> addresses =
            line ? info.LineAddresses(source, *line) : std::vector<uint16_t>();
        if (addresses.empty()) {
            result.push_back(
                {{"verified", false}, {"line", asked}, {"message", "no code at or after this line"}});
            continue;
        }
        // The breakpoint goes on the line's first address only.
        Json placed = AddBreakpoint(BreakKind::Source, addresses.front(), fields, path);
        placed["line"] = *line;
        placed["source"] = Source(info.Sources()[static_cast<std::size_t>(source)].path);
        result.push_back(std::move(placed));
    }
    Respond(request, true, {{"breakpoints", result}});
}

void DapSession::LoadedSources(const Json& request) {
    if (!RequireBoard(request)) return;
    Json sources = Json::array();
    for (const DebugInfo::Source& source : board_->Debugger().Info().Sources())
        sources.push_back(Source(source.path));
    Respond(request, true, {{"sources", sources}});
}
