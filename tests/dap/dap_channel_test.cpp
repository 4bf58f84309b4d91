/*
 * Tests a framed message channel and a TCP listener that hands out channels, by playing the
 * client's end over socket pairs, pipes and loopback connections. Each test builds frames with
 * Frame and Request, pushes raw bytes to the peer end with WriteTo, and reads the channel's output
 * back through ReadMessages, which feeds a DapReader until enough messages have arrived. The
 * channel tests cover split headers, bad bodies, fatal framing errors, concurrent senders, Stop, a
 * client that stops reading, and queued output at destruction. The listener tests cover clients
 * served one at a time, loopback-only binding, bad ports and Stop.
 */
#include "dap/dap_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = DapIncoming::Kind;
using namespace std::chrono_literals;

// The length counts the body's bytes, so a body of "{}" gives "Content-Length: 2\r\n\r\n{}".
std::string Frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The smallest request the tests need: seq, type and command, which the channel accepts as a
// message.
nlohmann::json Request(int seq, const std::string& command) {
    return {{"seq", seq}, {"type", "request"}, {"command", command}};
}

// Loops because write may take fewer bytes than asked. A failed ASSERT here returns only from
// WriteTo, so the calling test goes on and fails later on what it receives.
void WriteTo(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Reads messages from fd until `count` have come (or the peer closes, or
// nothing arrives for 5 s).
std::vector<nlohmann::json> ReadMessages(int fd, std::size_t count, DapReader& reader) {
    std::vector<nlohmann::json> messages;
    char buffer[4096];
    while (messages.size() < count) {
        // Drains every complete message the reader already holds before waiting again, so one read
        // carrying several frames yields all of them. Any result that is not a message is a
        // failure, reported with its error text.
        for (DapReadResult r = reader.Next(); r.kind != DapReadResult::Kind::kNone; r = reader.Next()) {
            EXPECT_EQ(r.kind, DapReadResult::Kind::kMessage) << r.error;
            messages.push_back(r.message);
        }
        if (messages.size() >= count) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) {
            ADD_FAILURE() << "no data for 5 s";
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero or less means the peer closed or the read failed; the messages so far are returned,
        // and the caller's size check reports the shortfall.
        if (n <= 0) break;
        reader.Feed(buffer, static_cast<std::size_t>(n));
    }
    return messages;
}

// Uses a fresh reader, so any bytes after the count-th message in the last read are dropped along
// with it.
std::vector<nlohmann::json> ReadMessages(int fd, std::size_t count) {
    DapReader reader;
    return ReadMessages(fd, count, reader);
}

// True when the peer closes fd within 5 s (reading everything before that).
bool ClosedByPeer(int fd) {
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A reset is counted as closing too. Any data that arrives first is read and discarded.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

// Only theirs is closed on destruction, because every channel built on ours is given ownership of
// it. Setting theirs to -1 in CloseTheirs keeps the destructor from closing it a second time.
struct SocketPair {
    int ours = -1, theirs = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
    }
    ~SocketPair() {
        if (theirs >= 0) close(theirs);
    }
    void CloseTheirs() {
        close(theirs);
        theirs = -1;
    }
};

TEST(DapChannel, ExchangesMessagesOverASocket) {
    SocketPair pair;
    // One socket descriptor serves as both the read and the write side, since a stream socket is
    // two-way.
    DapChannel channel(pair.ours, pair.ours, /*owns_fds=*/true);

    // A request arriving in two pieces, cut inside the header.
    const std::string first = Frame(Request(1, "initialize").dump());
    // The first 7 bytes are "Content", cut inside the header name. Receive must wait for the rest,
    // which another thread writes 20 ms later.
    WriteTo(pair.theirs, first.substr(0, 7));
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        WriteTo(pair.theirs, first.substr(7));
    });
    DapIncoming in = channel.Receive();
    later.join();
    ASSERT_EQ(in.kind, Kind::kMessage) << in.error;
    EXPECT_EQ(in.message["command"], "initialize");

    ASSERT_TRUE(channel.Send({{"seq", 1}, {"type", "response"}, {"request_seq", 1}, {"success", true}}));
    const std::vector<nlohmann::json> out = ReadMessages(pair.theirs, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["request_seq"], 1);

    // A body that is not JSON is one bad message; the next one still comes.
    WriteTo(pair.theirs, Frame("{\"seq\":2,") + Frame(Request(3, "threads").dump()));
    in = channel.Receive();
    // The broken body is correctly framed (9 bytes), so the stream stays in step and only that one
    // message is bad.
    EXPECT_EQ(in.kind, Kind::kBadMessage);
    EXPECT_NE(in.error.find("not valid JSON"), std::string::npos) << in.error;
    in = channel.Receive();
    ASSERT_EQ(in.kind, Kind::kMessage) << in.error;
    EXPECT_EQ(in.message["seq"], 3);

    // A request and the end of the connection at once: the request first.
    WriteTo(pair.theirs, Frame(Request(4, "disconnect").dump()));
    // Closing straight after the write puts the frame and the end of stream in the socket
    // together. The frame must still come out before the close is reported.
    pair.CloseTheirs();
    in = channel.Receive();
    ASSERT_EQ(in.kind, Kind::kMessage) << in.error;
    EXPECT_EQ(in.message["command"], "disconnect");
    // Later calls keep reporting the close, with an empty error: a plain end of stream carries no
    // reason.
    for (int i = 0; i < 2; ++i) {
        in = channel.Receive();
        EXPECT_EQ(in.kind, Kind::kClosed);
        EXPECT_EQ(in.error, "");
    }
}

TEST(DapChannel, EndsWithTheReasonWhenTheStreamCannotBeTrusted) {
    struct Case {
        const char* name;
        std::string bytes;
        bool close_after;
        const char* error;
    };
    // 2147483648 is one past the largest int32_t. The second header ends without a Content-Length.
    // The third declares 40 bytes but sends only 7 before closing, and it is the only case that
    // closes.
    const std::vector<Case> cases = {
        {"2 GB", "Content-Length: 2147483648\r\n\r\n", false, "above the limit"},
        {"no length", "Content-Type: json\r\n\r\n{}", false, "no Content-Length"},
        {"cut short", "Content-Length: 40\r\n\r\n{\"seq\":", true, "ended inside a message"},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        DapChannel channel(pair.ours, pair.ours, true);
        WriteTo(pair.theirs, c.bytes);
        if (c.close_after) pair.CloseTheirs();
        const DapIncoming in = channel.Receive();
        EXPECT_EQ(in.kind, Kind::kClosed) << c.name;
        EXPECT_NE(in.error.find(c.error), std::string::npos) << c.name << ": " << in.error;
        // Writing still works: the adapter may tell the client before closing.
        if (!c.close_after) {
            // Checked only where the peer is still open.
            EXPECT_TRUE(channel.Send(Request(1, "x"))) << c.name;
        }
    }
}

TEST(DapChannel, SendersOnManyThreadsNeverInterleave) {
    SocketPair pair;
    DapChannel channel(pair.ours, pair.ours, true);
    // 1200 messages of over 1500 bytes each, so any interleaving of frames would show as bad JSON
    // or as a gap in one thread's sequence.
    constexpr int kThreads = 4, kEach = 300;
    const std::string padding(1500, 'p');
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(channel.Send({{"thread", t}, {"i", i}, {"padding", padding}}));
        });
    }
    // Reads while the senders are still running, so the socket is drained as the threads fill it;
    // the joins come afterwards.
    const std::vector<nlohmann::json> out = ReadMessages(pair.theirs, kThreads * kEach);
    for (std::thread& s : senders) s.join();
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    // Threads may alternate between messages, but each thread's i values must arrive in order, 0
    // to 299.
    for (const nlohmann::json& m : out) {
        const int t = m["thread"];
        EXPECT_EQ(m["i"], next[t]++) << "thread " << t;
        EXPECT_EQ(m["padding"], padding);
    }
}

TEST(DapChannel, OverPipesLikeStandardInputAndOutput) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    {
        // With owns_fds false, the channel must leave both pipe ends open and, as checked after
        // the block, leave out[1] in blocking mode.
        DapChannel channel(in[0], out[1], /*owns_fds=*/false);
        WriteTo(in[1], Frame(Request(1, "initialize").dump()));
        DapIncoming incoming = channel.Receive();
        ASSERT_EQ(incoming.kind, Kind::kMessage) << incoming.error;
        ASSERT_TRUE(channel.Send(Request(1, "response")));
        EXPECT_EQ(ReadMessages(out[0], 1).size(), 1u);

        // The editor goes away: writing fails with EPIPE, which must not
        // raise SIGPIPE (the test would die), and is reported once.
        close(out[0]);
        // The result is not checked here: the broken pipe must show up in the next Receive as a
        // close carrying the system's error text.
        channel.Send(Request(2, "event"));
        incoming = channel.Receive();
        EXPECT_EQ(incoming.kind, Kind::kClosed);
        EXPECT_NE(incoming.error.find("Broken pipe"), std::string::npos) << incoming.error;
        EXPECT_FALSE(channel.Connected());
        EXPECT_FALSE(channel.Send(Request(3, "event")));
    }
    // Not owned: still open, and blocking again as before.
    EXPECT_NE(fcntl(in[0], F_GETFD), -1);
    // O_NONBLOCK must be clear once the channel is gone.
    EXPECT_EQ(fcntl(out[1], F_GETFL) & O_NONBLOCK, 0);
    for (int fd : {in[0], in[1], out[1]}) close(fd);
}

TEST(DapChannel, StopWakesAWaitingReceive) {
    SocketPair pair;
    DapChannel channel(pair.ours, pair.ours, true);
    DapIncoming incoming;
    // Receive blocks because no data comes. Stop, called 30 ms later from this thread, must wake
    // it with kStopped, and later calls must return kStopped at once.
    std::thread reader([&] { incoming = channel.Receive(); });
    std::this_thread::sleep_for(30ms);
    channel.Stop();
    reader.join();
    EXPECT_EQ(incoming.kind, Kind::kStopped);
    EXPECT_EQ(channel.Receive().kind, Kind::kStopped);
    // Stopping reading leaves writing alone.
    EXPECT_TRUE(channel.Send(Request(1, "terminated")));
    EXPECT_EQ(ReadMessages(pair.theirs, 1).size(), 1u);
}

TEST(DapChannel, AClientThatStopsReadingDoesNotHoldTheSender) {
    SocketPair pair;
    DapChannel channel(pair.ours, pair.ours, true);
    const std::string block(64 * 1024, 'o');
    bool refused = false;
    // Far more than a socket buffer and the queue's limit together.
    for (std::size_t sent = 0; sent < 2 * DapChannel::kMaxQueuedBytes && !refused; sent += block.size())
        refused = !channel.Send({{"type", "event"}, {"event", "output"}, {"body", {{"output", block}}}});
    EXPECT_TRUE(refused);
    EXPECT_FALSE(channel.Connected());
    const DapIncoming in = channel.Receive();
    EXPECT_EQ(in.kind, Kind::kClosed);
    EXPECT_NE(in.error.find("stopped reading"), std::string::npos) << in.error;
}

TEST(DapChannel, QueuedMessagesReachTheClientBeforeItCloses) {
    SocketPair pair;
    std::vector<nlohmann::json> out;
    bool closed = false;
    // The client reads at its own pace while the adapter closes.
    std::thread client([&] {
        // The client starts reading 50 ms late, so the channel's destructor at the end of the
        // inner block runs with roughly 400 KB still queued. All 200 messages must arrive, ending
        // with seq 199, and only then the close.
        std::this_thread::sleep_for(50ms);
        out = ReadMessages(pair.theirs, 200);
        closed = ClosedByPeer(pair.theirs);
    });
    {
        DapChannel channel(pair.ours, pair.ours, true);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(channel.Send({{"seq", i}, {"pad", std::string(2000, 'z')}}));
    }
    client.join();
    ASSERT_EQ(out.size(), 200u);
    EXPECT_EQ(out.back()["seq"], 199);
    EXPECT_TRUE(closed);
}

// ---- The TCP listener ----

int Connect(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The address is given in host order and converted, so the default is 127.0.0.1. The result is
    // -1 when connect fails.
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A request from the client and its answer from the adapter.
void Exchange(int client, DapChannel& channel, int seq) {
    // Any ASSERT failure here returns only from Exchange, not from the calling test.
    WriteTo(client, Frame(Request(seq, "threads").dump()));
    const DapIncoming in = channel.Receive();
    ASSERT_EQ(in.kind, Kind::kMessage) << in.error;
    ASSERT_EQ(in.message["seq"], seq);
    ASSERT_TRUE(channel.Send({{"type", "response"}, {"request_seq", seq}}));
    const std::vector<nlohmann::json> out = ReadMessages(client, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["request_seq"], seq);
}

TEST(DapListener, ServesClientsOneAfterAnother) {
    std::string error;
    // Port 0 lets the system choose a free port; Port reports the one actually bound, which is why
    // it must not be 0.
    const auto listener = DapListener::Open(0, &error);
    ASSERT_TRUE(listener) << error;
    ASSERT_NE(listener->Port(), 0);

    // Three rounds show that once a client closes, the listener takes the next one.
    for (int round = 1; round <= 3; ++round) {
        const int client = Connect(listener->Port());
        ASSERT_GE(client, 0) << std::strerror(errno);
        auto channel = listener->Accept(5s);
        ASSERT_TRUE(channel) << "round " << round;
        Exchange(client, *channel, round);
        close(client);
        EXPECT_EQ(channel->Receive().kind, Kind::kClosed);
    }
}

TEST(DapListener, ASecondClientIsClosedWhileOneIsAttached) {
    std::string error;
    const auto listener = DapListener::Open(0, &error);
    ASSERT_TRUE(listener) << error;
    const int first = Connect(listener->Port());
    auto channel = listener->Accept(5s);
    ASSERT_TRUE(channel);

    // connect succeeds because the listening socket is open, but the listener must close this
    // connection instead of handing it out.
    const int second = Connect(listener->Port());
    ASSERT_GE(second, 0);
    EXPECT_TRUE(ClosedByPeer(second));
    close(second);
    // The first is not disturbed, and nobody else is handed out meanwhile.
    Exchange(first, *channel, 1);
    EXPECT_FALSE(listener->Accept(50ms));

    // Once the first has gone, the next one is taken.
    close(first);
    EXPECT_EQ(channel->Receive().kind, Kind::kClosed);
    // Destroying the first channel is what frees the listener to hand out the third client.
    channel.reset();
    const int third = Connect(listener->Port());
    channel = listener->Accept(5s);
    ASSERT_TRUE(channel);
    Exchange(third, *channel, 2);
    close(third);
}

TEST(DapListener, ListensOnLoopbackOnly) {
    std::string error;
    const auto listener = DapListener::Open(0, &error);
    ASSERT_TRUE(listener) << error;
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(getifaddrs(&interfaces), 0);
    std::vector<uint32_t> others;
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if ((address >> 24) != 127) others.push_back(address);
    }
    freeifaddrs(interfaces);
    if (others.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    for (uint32_t address : others) {
        const int fd = Connect(listener->Port(), address);
        EXPECT_LT(fd, 0) << "connected through " << std::hex << address;
        if (fd >= 0) close(fd);
    }
}

TEST(DapListener, RefusesWhatItCannotListenOn) {
    std::string error;
    const auto taken = DapListener::Open(0, &error);
    ASSERT_TRUE(taken) << error;
    const int port = taken->Port();
    struct Case {
        int port;
        std::string error;
    };
    // The messages must match exactly. The first port is already held by taken; 65536 and -1 are
    // rejected as out of range.
    const std::vector<Case> cases = {
        {port, "cannot listen on 127.0.0.1 port " + std::to_string(port) + ": Address already in use"},
        {65536, "port 65536 is not between 0 and 65535"},
        {-1, "port -1 is not between 0 and 65535"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(DapListener::Open(c.port, &error)) << c.port;
        EXPECT_EQ(error, c.error);
    }
}

TEST(DapListener, StopWakesAWaitingAccept) {
    std::string error;
    const auto listener = DapListener::Open(0, &error);
    ASSERT_TRUE(listener) << error;
    // With no client, a 20 ms Accept returns nothing. The untimed Accept below blocks until the
    // other thread calls Stop.
    EXPECT_FALSE(listener->Accept(20ms));
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        listener->Stop();
    });
    EXPECT_FALSE(listener->Accept());
    stopper.join();
    // A client connecting now is not handed out.
    const int client = Connect(listener->Port());
    EXPECT_FALSE(listener->Accept(50ms));
    if (client >= 0) close(client);
}

}  // namespace
