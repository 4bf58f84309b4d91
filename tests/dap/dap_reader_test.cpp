/*
 * Tests DapReader and DapEncode. DapReader takes bytes through Feed in pieces of any size, and
 * Next hands back one result at a time: a parsed message; a bad-message error after which reading
 * goes on; a broken-framing error that ends the stream; or kNone when nothing more is ready.
 * DapEncode frames a JSON message so the reader can take it back. The helpers build Content-Length
 * frames and drain every ready result. A global operator new counts this thread's allocations, so
 * one test can show that a huge announced length is refused without reserving room for it.
 */
#include "dap/dap_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Counts the bytes this thread allocates while a test asks, to show that a
// header announcing an absurd body costs nothing.
namespace {
// Both are thread_local, so allocations made by other threads never count, and bytes are added
// only while a test has set counting.
thread_local bool counting = false;
thread_local std::size_t counted = 0;
}  // namespace

// Replaces the global operator new for the whole test binary. malloc(0) may return null, so a
// zero-byte request asks for one byte, and new still returns a usable pointer or throws bad_alloc.
void* operator new(std::size_t size) {
    if (counting) counted += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC takes free() inside a replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Both forms of delete free memory taken by the replaced new with malloc; the sized form ignores
// its size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using Kind = DapReadResult::Kind;

// The length is body.size(), which counts bytes, so a two-byte UTF-8 character counts as 2. Extra
// header lines must each end in CR LF themselves. For example, Frame("{}") gives "Content-Length:
// 2\r\n\r\n{}".
std::string Frame(const std::string& body, const std::string& extra_fields = "") {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra_fields + "\r\n" + body;
}

// Everything a reader has ready.
std::vector<DapReadResult> Drain(DapReader& reader) {
    std::vector<DapReadResult> results;
    // Calls Next until it returns kNone, so kBadMessage and kBroken results are collected along
    // with messages.
    for (DapReadResult r = reader.Next(); r.kind != Kind::kNone; r = reader.Next()) results.push_back(r);
    return results;
}

// Feeds the whole stream in one call, then drains it, with default limits unless the caller passes
// others.
std::vector<DapReadResult> ReadAll(const std::string& stream, DapReaderLimits limits = {}) {
    DapReader reader(limits);
    reader.Feed(stream.data(), stream.size());
    return Drain(reader);
}

const std::string kInitialize =
    R"({"seq":1,"type":"request","command":"initialize","arguments":{"adapterID":"kuvo"}})";
// Raw CR LF between tokens and text that looks like a header inside a string.
const std::string kTricky =
    "{\r\n\"seq\": 2,\r\n\"type\": \"event\",\r\n\"body\": {\"output\": \"Content-Length: 5\\r\\n\\r\\n"
    "caf\xC3\xA9\", \"n\": [1, 2.5, -3, {\"deep\": null}]}\r\n}\r\n\r\n";
const std::string kThreads = R"({"seq":3,"type":"request","command":"threads"})";

// The three messages of kStream, as their seq numbers.
const std::string kStream = Frame(kInitialize) +
                            Frame(kTricky, "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n") +
                            "content-length:" + std::to_string(kThreads.size()) + "\r\n\r\n" + kThreads;

// Expects seq 1, 2 and 3 in that order. The second body holds header-like text and raw CR LF, so
// an intact output string shows the reader takes exactly Content-Length bytes and never looks for
// headers inside a body.
void ExpectThreeMessages(const std::vector<DapReadResult>& results, const std::string& how) {
    ASSERT_EQ(results.size(), 3u) << how;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(results[i].kind, Kind::kMessage) << how << ": " << results[i].error;
        EXPECT_EQ(results[i].message["seq"], i + 1) << how;
    }
    EXPECT_EQ(results[1].message["body"]["output"], "Content-Length: 5\r\n\r\ncaf\xC3\xA9") << how;
}

// Cut 0 makes the first Feed empty, and cut kStream.size() makes the second one empty. The loop
// tries every split point between them, and afterwards the stream is fed one byte at a time.
TEST(DapReader, MessagesCutAnywhereComeOutWhole) {
    ExpectThreeMessages(ReadAll(kStream), "in one piece");

    for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
        DapReader reader;
        reader.Feed(kStream.data(), cut);
        std::vector<DapReadResult> results = Drain(reader);
        reader.Feed(kStream.data() + cut, kStream.size() - cut);
        // Messages finished by the first piece already came out of the first drain, so both drains
        // are joined before the check.
        for (DapReadResult& r : Drain(reader)) results.push_back(r);
        ExpectThreeMessages(results, "cut at " + std::to_string(cut));
        EXPECT_FALSE(reader.MidMessage());
    }

    DapReader reader;
    std::vector<DapReadResult> results;
    for (char c : kStream) {
        reader.Feed(&c, 1);
        for (DapReadResult& r : Drain(reader)) results.push_back(r);
    }
    ExpectThreeMessages(results, "byte by byte");
}

// Every body here is framed correctly, so each one gives a single kBadMessage with a null message,
// and the threads frame after it still comes out.
TEST(DapReader, BadBodyIsOneErrorAndReadingGoesOn) {
    struct Case {
        const char* name;
        std::string body;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"cut short", R"({"seq":1,"type":)", "not valid JSON"},
        {"empty", "", "not valid JSON"},
        {"garbage", "hello", "not valid JSON"},
        {"two values", "{} {}", "not valid JSON"},
        {"invalid UTF-8", "{\"a\":\"\xFF\xFE\"}", "not valid JSON"},
        {"number beyond a double", R"({"a":1e999})", "not valid JSON"},
        {"array", "[1,2]", "a JSON array, not an object"},
        {"number", "42", "a JSON number, not an object"},
        {"string", R"("initialize")", "a JSON string, not an object"},
        {"null", "null", "a JSON null, not an object"},
        {"nested too deep", std::string(100000, '[') + std::string(100000, ']'), "nests deeper than 64"},
        {"deep object", R"({"a":)" + std::string(70, '[') + std::string(70, ']') + "}",
         "nests deeper than 64"},
    };
    for (const Case& c : cases) {
        const std::vector<DapReadResult> results = ReadAll(Frame(c.body) + Frame(kThreads));
        ASSERT_EQ(results.size(), 2u) << c.name;
        EXPECT_EQ(results[0].kind, Kind::kBadMessage) << c.name;
        EXPECT_NE(results[0].error.find(c.error), std::string::npos) << c.name << ": " << results[0].error;
        EXPECT_TRUE(results[0].message.is_null()) << c.name;
        ASSERT_EQ(results[1].kind, Kind::kMessage) << c.name << ": " << results[1].error;
        EXPECT_EQ(results[1].message["command"], "threads") << c.name;
    }
    // Brackets inside strings do not count as nesting.
    const std::string brackets = R"({"text":")" + std::string(200, '[') + R"("})";
    // The 200 brackets sit inside a string value, well past the depth of 64, yet the message is
    // accepted: only brackets outside strings count as nesting.
    const std::vector<DapReadResult> results = ReadAll(Frame(brackets));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, Kind::kMessage) << results[0].error;
}

// The "2 GB" case shows the default body limit of 16777216. The "huge header" case never ends its
// header, so the reader gives up once 8192 bytes have passed without waiting for the blank line.
TEST(DapReader, BrokenFramingIsReportedOnceAndEndsTheStream) {
    struct Case {
        const char* name;
        std::string stream;
        const char* error;
    };
    const std::string good = Frame(kThreads);
    const std::vector<Case> cases = {
        {"no Content-Length", "Content-Type: text/json\r\n\r\n{}", "no Content-Length"},
        {"empty header", "\r\n{}", "header is empty"},
        {"letters", "Content-Length: twelve\r\n\r\n{}", "\"twelve\" is not a number"},
        {"negative", "Content-Length: -2\r\n\r\n{}", "\"-2\" is not a number"},
        {"no value", "Content-Length:\r\n\r\n{}", "\"\" is not a number"},
        {"number then text", "Content-Length: 2x\r\n\r\n{}", "is not a number"},
        {"2 GB", "Content-Length: 2147483648\r\n\r\n{}", "2147483648 is above the limit of 16777216"},
        {"beyond 64 bits", "Content-Length: 99999999999999999999999999\r\n\r\n{}", "above the limit"},
        {"two lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "two different Content-Length"},
        {"line without a colon", "Content-Length: 2\r\nhello\r\n\r\n{}", "malformed header line \"hello\""},
        {"LF only", "Content-Length: 2\n\n{}", "without CR LF"},
        {"garbage before", "xyz" + good, "no Content-Length"},
        {"huge header", "Content-Length: 2\r\nX-Padding: " + std::string(9000, 'a'), "longer than 8192"},
    };
    for (const Case& c : cases) {
        DapReader reader;
        // A good message first, which still comes out; the bad frame ends it.
        const std::string stream = good + c.stream;
        reader.Feed(stream.data(), stream.size());
        std::vector<DapReadResult> results = Drain(reader);
        ASSERT_EQ(results.size(), 2u) << c.name;
        EXPECT_EQ(results[0].kind, Kind::kMessage) << c.name;
        EXPECT_EQ(results[1].kind, Kind::kBroken) << c.name;
        EXPECT_NE(results[1].error.find(c.error), std::string::npos) << c.name << ": " << results[1].error;
        EXPECT_TRUE(reader.Broken()) << c.name;
        // Nothing is read after it, even good messages.
        reader.Feed(good.data(), good.size());
        EXPECT_TRUE(Drain(reader).empty()) << c.name;
        EXPECT_FALSE(reader.MidMessage()) << c.name;
    }
    // The same name in another case and a repeated equal length are fine.
    const std::vector<DapReadResult> results =
        ReadAll("CONTENT-LENGTH: 2\r\nContent-Length:   2  \r\n\r\n{}" + good);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].kind, Kind::kMessage) << results[0].error;
}

// Counting covers only Feed and Next. The header alone brings the refusal, and fewer than 4096
// bytes allocated shows no room was reserved for a 2147483648-byte body.
TEST(DapReader, AbsurdLengthIsRefusedAtOnceWithoutAllocating) {
    DapReader reader;
    const std::string header = "Content-Length: 2147483648\r\n\r\n";
    counting = true;
    counted = 0;
    reader.Feed(header.data(), header.size());
    const DapReadResult result = reader.Next();
    counting = false;
    // Refused before a byte of the body has arrived...
    EXPECT_EQ(result.kind, Kind::kBroken);
    // ...and without asking for room for it: the header and the error text only.
    EXPECT_LT(counted, 4096u);
}

// body_at_limit is 8 bytes of `{"pad":"`, 90 x's and 2 closing bytes, exactly 100. A length of 101
// is refused from the header alone, with no body bytes present. The header "Content-Length: 2\r\n"
// is 19 bytes; "X: " plus n y's plus CR LF adds n + 5, and the blank line adds 2, for 26 + n in
// all. So n = 38 gives 64, which is accepted, and n = 39 gives 65, which is broken.
TEST(DapReader, HeaderAndBodyLimits) {
    DapReaderLimits limits;
    limits.max_body = 100;
    limits.max_header = 64;
    const std::string body_at_limit = R"({"pad":")" + std::string(100 - 10, 'x') + R"("})";
    ASSERT_EQ(body_at_limit.size(), 100u);
    struct Case {
        std::string stream;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {Frame(body_at_limit), Kind::kMessage},
        {"Content-Length: 101\r\n\r\n", Kind::kBroken},
        // 64 bytes of header in all, the empty line included.
        {Frame("{}", "X: " + std::string(64 - 20 - 4 - 2, 'y') + "\r\n"), Kind::kMessage},
        {Frame("{}", "X: " + std::string(64 - 20 - 4 - 1, 'y') + "\r\n"), Kind::kBroken},
    };
    for (const Case& c : cases) {
        const std::vector<DapReadResult> results = ReadAll(c.stream, limits);
        ASSERT_EQ(results.size(), 1u) << c.stream;
        EXPECT_EQ(results[0].kind, c.kind) << c.stream << ": " << results[0].error;
    }
}

// The stream is one whole message plus the first cut bytes of a second one, and header is the
// offset where the body starts. The cuts end inside the header, just before its end, at the body's
// start, inside the body, and after the whole second message. Only the last gives two results and
// MidMessage false. None of them is broken: input that simply stops is not an error.
TEST(DapReader, TellsWhenTheStreamStopsInsideAMessage) {
    const std::string message = Frame(kThreads);
    const std::size_t header = message.find("{");
    for (std::size_t cut : {std::size_t{1}, header - 1, header, header + 5, message.size()}) {
        DapReader reader;
        const std::string stream = message + message.substr(0, cut);
        reader.Feed(stream.data(), stream.size());
        EXPECT_EQ(Drain(reader).size(), cut == message.size() ? 2u : 1u) << cut;
        EXPECT_EQ(reader.MidMessage(), cut != message.size()) << cut;
        EXPECT_FALSE(reader.Broken()) << cut;
    }
}

// The control byte 0x01 and the two-byte é must survive the trip: the encoded text is exactly the
// header plus dump(), and the reader gives back an equal message.
TEST(DapEncode, FramesWhatTheReaderReads) {
    nlohmann::json message = {{"seq", 7},
                              {"type", "event"},
                              {"event", "output"},
                              {"body", {{"output", "caf\xC3\xA9 \x01\n"}, {"category", "stdout"}}}};
    const std::string framed = DapEncode(message);
    const std::string body = message.dump();
    EXPECT_EQ(framed, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::vector<DapReadResult> results = ReadAll(framed);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].message, message);

    // Bytes that are not UTF-8 (a program's raw output, say) become U+FFFD
    // instead of an exception.
    message["body"]["output"] =
        "a\xFF"
        "b";
    // The invalid byte becomes the three-byte UTF-8 form of U+FFFD, and the a and b around it are
    // unchanged.
    results = ReadAll(DapEncode(message));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].message["body"]["output"],
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
