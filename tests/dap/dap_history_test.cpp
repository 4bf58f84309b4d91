// The Debug Adapter's stepBack and reverseContinue: offered, answered, then
// a stopped event as the forward requests send it, or an error response
// with the history's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/dap_session.h"
#include "state/state_fixture.h"

namespace {

using state_test::kFrame;

// Hands the fixture's board to the session for both launch and attach, so either path reaches the
// machine built in SetUp.
class BoardHost : public DapBoardHost {
public:
    explicit BoardHost(TKUVOBoard* board) : board_(board) {}
    // Ignores the program path, the extra paths and the error out-parameter, and never fails.
    TKUVOBoard* Launch(const std::filesystem::path&, const std::vector<std::filesystem::path>&,
                       std::string*) override {
        return board_;
    }
    TKUVOBoard* Attach() override { return board_; }
    // Keeps the last running state the session reports; EndSession below does nothing.
    void SetRunning(bool running) override { running_ = running; }
    void EndSession(bool) override {}
    bool running_ = false;

private:
    TKUVOBoard* board_;
};

// Each test gets a fresh machine booted from the "history" ROM, a host around its board, and a
// session whose outgoing messages land in sent_.
class DapHistoryTest : public state_test::StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        machine_ = std::make_unique<state_test::Machine>(UseRom("history"));
        host_ = std::make_unique<BoardHost>(machine_->board.get());
        // Every response and event the session sends is appended to sent_.
        session_ = std::make_unique<DapSession>(*host_, [this](const Json& m) { sent_.push_back(m); });
    }
    // Sends a request; its response.
    Json Request(const std::string& command, Json arguments = Json::object()) {
        // Clearing first limits sent_ to the messages this request caused, so Stopped cannot find
        // an event left over from an earlier request.
        sent_.clear();
        // seq_ is incremented before use, so the first request carries seq 1.
        session_->Handle(
            {{"seq", ++seq_}, {"type", "request"}, {"command", command}, {"arguments", arguments}});
        // Returns the first response, skipping events sent before or after it. With no response
        // the test fails, and an empty object comes back so the caller's field checks fail rather
        // than index into nothing.
        for (const Json& m : sent_)
            if (m.value("type", "") == "response") return m;
        ADD_FAILURE() << "no response to " << command;
        return Json::object();
    }
    // The stopped event among the messages of the last request, or null.
    Json Stopped() const {
        // Returns the body of the first stopped event, not the whole message.
        for (const Json& m : sent_)
            if (m.value("type", "") == "event" && m.value("event", "") == "stopped") return m["body"];
        return nullptr;
    }
    TKUVOBoard& board() { return *machine_->board; }

    std::unique_ptr<state_test::Machine> machine_;
    std::unique_ptr<BoardHost> host_;
    std::unique_ptr<DapSession> session_;
    std::vector<Json> sent_;
    int seq_ = 0;
};

TEST_F(DapHistoryTest, StepBackAndReverseContinue) {
    // History recording stays off after initialize and turns on only with attach.
    const Json init = Request("initialize");
    EXPECT_EQ(init["body"]["supportsStepBack"], true);
    EXPECT_FALSE(board().HistoryEnabled());
    Request("attach");
    EXPECT_TRUE(board().HistoryEnabled()) << "on while a client is connected";
    Request("configurationDone");
    Request("pause");
    // The program must be stopped by pause before the stepping requests are accepted.
    ASSERT_FALSE(Stopped().is_null());

    // Nothing recorded yet before this moment.
    Json r = Request("stepBack", {{"threadId", 1}});
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["message"], "Nothing earlier is kept.");
    EXPECT_TRUE(Stopped().is_null());

    // Running six frames gives the history something to go back over. Stepping one instruction and
    // then back must restore the PC, SP and AF captured before the step.
    machine_->RunTo(6 * kFrame);
    const Z80Registers before = board().Registers();
    r = Request("stepIn", {{"threadId", 1}, {"granularity", "instruction"}});
    ASSERT_EQ(r["success"], true);
    ASSERT_FALSE(Stopped().is_null());
    r = Request("stepBack", {{"threadId", 1}, {"granularity", "instruction"}});
    EXPECT_EQ(r["success"], true);
    ASSERT_FALSE(Stopped().is_null());
    EXPECT_EQ(Stopped()["reason"], "step");
    EXPECT_EQ(board().Registers().PC, before.PC);
    EXPECT_EQ(board().Registers().SP, before.SP);
    EXPECT_EQ(board().Registers().AF, before.AF);

    // A breakpoint hit in the past.
    r = Request("setInstructionBreakpoints",
                {{"breakpoints", {{{"instructionReference", std::to_string(Label("history", "routine"))}}}}});
    ASSERT_EQ(r["success"], true);
    const int id = r["body"]["breakpoints"][0]["id"];
    // Runs backward to the instruction breakpoint at the routine label. The stopped event names
    // the id the breakpoint got from setInstructionBreakpoints.
    r = Request("reverseContinue", {{"threadId", 1}});
    EXPECT_EQ(r["success"], true);
    ASSERT_FALSE(Stopped().is_null());
    EXPECT_EQ(Stopped()["reason"], "instruction breakpoint");
    EXPECT_EQ(Stopped()["hitBreakpointIds"][0], id);
    EXPECT_EQ(board().Registers().PC, Label("history", "routine"));

    // A watchpoint hit in the past: a write to the interrupt count.
    Request("setInstructionBreakpoints", {{"breakpoints", Json::array()}});
    // Instruction breakpoints were cleared just above, so the next reverse run can stop only on
    // this write watchpoint.
    r = Request("dataBreakpointInfo", {{"name", "0xC000"}});
    ASSERT_EQ(r["success"], true);
    const Json dataId = r["body"]["dataId"];
    ASSERT_FALSE(dataId.is_null()) << r.dump();
    r = Request("setDataBreakpoints", {{"breakpoints", {{{"dataId", dataId}, {"accessType", "write"}}}}});
    ASSERT_EQ(r["success"], true) << r.dump();
    r = Request("reverseContinue", {{"threadId", 1}});
    EXPECT_EQ(r["success"], true);
    ASSERT_FALSE(Stopped().is_null());
    EXPECT_EQ(Stopped()["reason"], "data breakpoint");

    // Leaving turns the history off again.
    Request("disconnect", {{"terminateDebuggee", false}});
    EXPECT_FALSE(board().HistoryEnabled());
}

// configurationDone without a pause leaves the program running, and a reverse request is then
// refused.
TEST_F(DapHistoryTest, RefusedWhileRunning) {
    Request("initialize");
    Request("attach");
    Request("configurationDone");
    const Json r = Request("reverseContinue", {{"threadId", 1}});
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["message"], "the program is not stopped");
}

}  // namespace
