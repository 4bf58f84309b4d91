// The saved-state file: what goes in comes out, the slot menu's look at the
// INFO and the thumbnail without the machine, damaged and foreign files
// refused with a clear message, and a save that fails leaving the older
// file as it was.
#include <zlib.h>
#include <zstd.h>

#include <random>

#include "state/machine_state.h"
#include "state/state_fixture.h"

namespace state_test {
namespace {

// A top-level chunk as the file frames it, with its CRC.
std::vector<uint8_t> Framed(StateTag tag, uint16_t version, const std::vector<uint8_t>& payload) {
    StateWriter w;
    w.BeginChunk(tag, version);
    w.Bytes(payload.data(), payload.size());
    w.EndChunk();
    std::vector<uint8_t> out = w.Take();
    // The CRC is taken over everything the writer produced for the chunk, its framing as well as
    // the payload, and is appended low byte first, so a changed byte anywhere in the chunk fails
    // the check.
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return out;
}

// Sixteen bytes in all: the twelve-byte magic, the format version low byte first, then two zero
// bytes. The damaged-file cases count on this length when they place the INFO chunk at offset 16.
std::vector<uint8_t> Header(uint16_t version = 1) {
    std::vector<uint8_t> h = {'K', 'U', 'V', 'O', 'S', 'T', 'A', 'T', 'E', '\r', '\n', 0x1A};
    h.push_back(static_cast<uint8_t>(version));
    h.push_back(static_cast<uint8_t>(version >> 8));
    h.push_back(0);
    h.push_back(0);
    return h;
}

// The fields go in the order the decoder reads back: T-states first, then a fixed save time that
// no test here checks, then the program name as a length-prefixed blob.
std::vector<uint8_t> InfoPayload(uint64_t tstates, const std::string& program) {
    StateWriter w;
    w.U64(tstates);
    w.I64(1'700'000'000);
    w.Blob(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    return w.Take();
}

// The declared uncompressed size is written apart from the frame, so a case can give a size that
// does not match what the frame really holds.
std::vector<uint8_t> BodyPayload(uint64_t size, const std::vector<uint8_t>& frame) {
    StateWriter w;
    w.U64(size);
    w.Bytes(frame.data(), frame.size());
    return w.Take();
}

std::vector<uint8_t> Zstd(const std::vector<uint8_t>& data) {
    // The buffer is sized to the worst case for the input, then cut down to the size the
    // compressor reports.
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Machine chunks of some size, as the board frames them.
std::vector<uint8_t> SomeChunks(size_t size) {
    // The fixed seed makes the same bytes on every run. In each 251-byte stretch the first 100
    // bytes are random and the rest are zero, so the data compresses, but not to almost nothing.
    // The second chunk is left empty to show that an empty chunk survives too.
    std::mt19937 random(7);
    StateWriter w;
    w.BeginChunk(StateTag("AAAA"), 1);
    for (size_t i = 0; i < size; ++i) w.U8(static_cast<uint8_t>(i % 251 < 100 ? random() : 0));
    w.EndChunk();
    w.BeginChunk(StateTag("BBBB"), 3);
    w.EndChunk();
    return w.Take();
}

// Only a StateError is caught; any other exception goes on to the test. A call that returns
// normally gives "(no error)", so a file that is wrongly accepted shows up as a mismatched message
// rather than a pass.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const StateError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(StateFileTest, WhatIsEncodedDecodesAsItWas) {
    const std::vector<uint8_t> chunks = SomeChunks(300'000);
    StateInfo info;
    // The value needs more than 32 bits, and the negative save time shows that both fields keep
    // their full width and sign through a round trip.
    info.tstates = 0x123456789ABull;
    info.savedAt = -5;
    info.program = "kuvoemu 0.1";
    info.thumbnailPng = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::vector<uint8_t> file = EncodeStateFile(info, chunks);
    // The file only comes out smaller because of the zero runs that SomeChunks puts in.
    EXPECT_LT(file.size(), chunks.size());  // compressed

    const DecodedState decoded = DecodeStateFile(file);
    EXPECT_EQ(decoded.chunks, chunks);
    EXPECT_EQ(decoded.info.tstates, info.tstates);
    EXPECT_EQ(decoded.info.savedAt, info.savedAt);
    EXPECT_EQ(decoded.info.program, info.program);
    EXPECT_EQ(decoded.info.thumbnailPng, info.thumbnailPng);

    // No thumbnail, no machine chunks at all.
    const DecodedState bare = DecodeStateFile(EncodeStateFile(StateInfo{}, {}));
    EXPECT_TRUE(bare.chunks.empty());
    EXPECT_TRUE(bare.info.thumbnailPng.empty());
}

TEST(StateFileTest, ChunksOfALaterVersionAreSkipped) {
    const std::vector<uint8_t> chunks = SomeChunks(100);
    // The file is built by hand. An unknown tag and a THMB chunk of a later version sit among the
    // known chunks, and both are passed over: the body and the INFO still decode, and the
    // thumbnail comes out empty instead of failing.
    const std::vector<uint8_t> file = Join(
        {Header(), Framed(StateTag("INFO"), 1, InfoPayload(9, "x")), Framed(StateTag("NEW!"), 4, {1, 2, 3}),
         Framed(StateTag("THMB"), 7, {9, 9}),  // a picture it cannot read
         Framed(StateTag("BODY"), 1, BodyPayload(chunks.size(), Zstd(chunks))),
         Framed(StateTag("LAST"), 1, {})});
    const DecodedState decoded = DecodeStateFile(file);
    EXPECT_EQ(decoded.chunks, chunks);
    EXPECT_EQ(decoded.info.tstates, 9u);
    EXPECT_TRUE(decoded.info.thumbnailPng.empty());
}

TEST(StateFileTest, DamagedAndForeignFilesAreRefusedWithAClearMessage) {
    const std::vector<uint8_t> chunks = SomeChunks(50'000);
    StateInfo info;
    info.program = "test";
    info.thumbnailPng = std::vector<uint8_t>(300, 0x77);
    const std::vector<uint8_t> good = EncodeStateFile(info, chunks);
    const std::vector<uint8_t> frame = Zstd(chunks);
    const std::vector<uint8_t> infoChunk = Framed(StateTag("INFO"), 1, InfoPayload(1, "t"));
    // cut keeps the first size bytes of the good file; flipped changes a single bit at one offset.
    auto cut = [&good](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    auto flipped = [&good](size_t at) {
        std::vector<uint8_t> f = good;
        f[at] ^= 0x10;
        return f;
    };
    // These offsets assume 10 framing bytes per chunk and a 4-byte CRC. With the program name
    // "test", the INFO payload is 8 + 8 + 4 + 4 bytes, so thumbnailStart = 16 + 10 + 24 + 4 = 54,
    // and with the 300-byte thumbnail, bodyStart = 54 + 10 + 300 + 4 = 368.
    const size_t infoStart = 16, thumbnailStart = infoStart + 10 + 8 + 8 + 4 + 4 + 4;
    const size_t bodyStart = thumbnailStart + 10 + 300 + 4;

    const std::string truncated = "The state file is incomplete: it ends too soon.";
    const std::string notState = "This file is not a saved state of the emulator.";
    const std::string newer = "This state was saved by a newer version of the emulator.";
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an empty file", {}, "The state file is empty."},
        {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, notState},
        {"text", std::vector<uint8_t>(40, 'k'), notState},
        {"cut inside the magic", cut(5), truncated},
        {"cut inside the header", cut(14), truncated},
        {"cut after the header", cut(16), "The state file is damaged: it has no INFO section."},
        {"cut inside the INFO", cut(infoStart + 12), truncated},
        {"cut before the body", cut(bodyStart), truncated},
        {"cut inside the body", cut(bodyStart + 100), truncated},
        {"cut before the last CRC", cut(good.size() - 2), truncated},
        {"a flipped byte in the INFO", flipped(infoStart + 12),
         "The state file is damaged: its INFO section fails its check."},
        {"a flipped byte in the thumbnail", flipped(thumbnailStart + 50),
         "The state file is damaged: its THMB section fails its check."},
        {"a flipped byte in the body", flipped(bodyStart + 500),
         "The state file is damaged: its BODY section fails its check."},
        {"a flipped length", flipped(bodyStart + 8), truncated},
        {"a newer format", Join({Header(2), infoChunk}), newer},
        {"format version 0", Join({Header(0), infoChunk}), notState},
        {"a newer INFO", Join({Header(), Framed(StateTag("INFO"), 2, InfoPayload(1, "t"))}), newer},
        {"a newer BODY",
         Join({Header(), infoChunk, Framed(StateTag("BODY"), 2, BodyPayload(chunks.size(), frame))}), newer},
        {"no INFO", Join({Header(), Framed(StateTag("BODY"), 1, BodyPayload(chunks.size(), frame))}),
         "The state file is damaged: it has no INFO section."},
        {"no body", Join({Header(), infoChunk}), truncated},
        {"a body that is not zstd",
         Join({Header(), infoChunk,
               Framed(StateTag("BODY"), 1, BodyPayload(100, std::vector<uint8_t>(100, 3)))}),
         "The state file is damaged: its machine state cannot be decompressed."},
        {"a body that stops short",
         Join({Header(), infoChunk,
               Framed(StateTag("BODY"), 1,
                      BodyPayload(chunks.size(), std::vector<uint8_t>(frame.begin(), frame.end() - 20)))}),
         "The state file is damaged: its machine state cannot be decompressed."},
        {"a body larger than it says",
         Join({Header(), infoChunk, Framed(StateTag("BODY"), 1, BodyPayload(chunks.size() - 1, frame))}),
         "The state file is damaged: its machine state is larger than it says."},
        {"a body smaller than it says",
         Join({Header(), infoChunk, Framed(StateTag("BODY"), 1, BodyPayload(chunks.size() + 1, frame))}),
         "The state file is damaged: its machine state cannot be decompressed."},
        {"an absurd size",
         Join({Header(), infoChunk, Framed(StateTag("BODY"), 1, BodyPayload(uint64_t{1} << 40, frame))}),
         "The state file is damaged: its machine state claims 1099511627776 bytes, more than any machine "
         "holds."},
        {"a program name too long",
         Join({Header(), Framed(StateTag("INFO"), 1, InfoPayload(1, std::string(5000, 'p')))}),
         "The state's INFO section is damaged: a block of 5000 bytes, more than 256."},
    };
    // Each case runs on its own under a trace naming it, so one wrong message does not hide the
    // others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Message([&] { DecodeStateFile(c.file); }), c.message);
    }
}

// The fixture supplies the scratch folder dir_ together with its Write and Read helpers.
class StateFileFolderTest : public StateTest {};

TEST_F(StateFileFolderTest, TheInfoAndThumbnailAreReadWithoutTheMachine) {
    StateInfo info;
    info.tstates = 777;
    info.savedAt = 1'800'000'000;
    info.program = "kuvo 0.1";
    info.thumbnailPng = {1, 2, 3, 4, 5};
    std::vector<uint8_t> file = EncodeStateFile(info, SomeChunks(10'000));
    // This byte lies in the body, near the end. ReadStateInfo stops after the INFO and thumbnail,
    // so it never sees the damage, while a full decode does.
    file[file.size() - 100] ^= 1;  // the machine is damaged: not read, so not noticed
    const fs::path path = Write("slot1.kuvostate", file);
    const StateInfo read = ReadStateInfo(path);
    EXPECT_EQ(read.tstates, 777u);
    EXPECT_EQ(read.savedAt, info.savedAt);
    EXPECT_EQ(read.program, info.program);
    EXPECT_EQ(read.thumbnailPng, info.thumbnailPng);
    EXPECT_NE(Message([&] { DecodeStateFile(file); }).find("BODY section fails its check"),
              std::string::npos);

    info.thumbnailPng.clear();
    // With no thumbnail encoded, reading the INFO still works and gives an empty picture.
    EXPECT_TRUE(ReadStateInfo(Write("bare", EncodeStateFile(info, {}))).thumbnailPng.empty());

    EXPECT_EQ(Message([&] {
                  ReadStateInfo(Write("text", {'h', 'e', 'l', 'l', 'o'}));
              }),
              "This file is not a saved state of the emulator.");
    // Thirty bytes ends inside the INFO chunk that begins at offset 16, so the file is reported as
    // incomplete rather than damaged.
    EXPECT_EQ(
        Message([&] { ReadStateInfo(Write("cut", std::vector<uint8_t>(file.begin(), file.begin() + 30))); }),
        "The state file is incomplete: it ends too soon.");
    std::vector<uint8_t> badInfo = file;
    // Offset 20 falls inside the INFO chunk, so this time the INFO check fails, not the length.
    badInfo[20] ^= 1;
    EXPECT_EQ(Message([&] { ReadStateInfo(Write("bad", badInfo)); }),
              "The state file is damaged: its INFO section fails its check.");
    EXPECT_NE(Message([&] { ReadStateInfo(dir_ / "missing"); }).find("could not be opened"),
              std::string::npos);
}

TEST_F(StateFileFolderTest, AFailedSaveLeavesTheOlderFileAsItWas) {
    const fs::path path = dir_ / "slot.kuvostate";
    const std::vector<uint8_t> older = {1, 2, 3};
    // The older file must be in place first, so the tests below can show that a failed save leaves
    // it as it was.
    WriteStateFile(path, older);
    EXPECT_EQ(Read(path), older);
    const std::vector<uint8_t> newer(100'000, 9);

    // The temporary file cannot be made: a folder stands in its place.
    fs::create_directory(dir_ / "slot.kuvostate.kuvo-tmp");
    // The temporary file's name is the target path plus ".kuvo-tmp". With a folder standing there,
    // the save fails before it touches the target.
    const std::string message = Message([&] { WriteStateFile(path, newer); });
    EXPECT_NE(message.find("The state could not be saved to \"" + path.string() + "\""), std::string::npos)
        << message;
    EXPECT_EQ(Read(path), older);
    fs::remove(dir_ / "slot.kuvostate.kuvo-tmp");

    // A folder that cannot be written (not for root, whom nothing stops).
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    // The folder is made read-only, but root can still write to it, so the checks run only when
    // writing is really refused.
    if (::access(dir_.c_str(), W_OK) != 0) {
        EXPECT_NE(Message([&] { WriteStateFile(path, newer); }).find("Permission denied"), std::string::npos);
        EXPECT_EQ(Read(path), older);
        // Even after a failed save, no temporary file is left behind.
        EXPECT_FALSE(fs::exists(dir_ / "slot.kuvostate.kuvo-tmp"));
    }
    // Write permission is given back so the next save can work and the fixture can clear the
    // folder.
    fs::permissions(dir_, fs::perms::owner_all);

    // The plain path: the save replaces the older file, and the temporary file is gone afterwards.
    WriteStateFile(path, newer);
    EXPECT_EQ(Read(path), newer);
    EXPECT_FALSE(fs::exists(dir_ / "slot.kuvostate.kuvo-tmp"));
    EXPECT_EQ(ReadStateFileBytes(path), newer);
    EXPECT_NE(Message([&] { ReadStateFileBytes(dir_ / "none"); }).find("could not be read"),
              std::string::npos);
    EXPECT_NE(Message([&] { ReadStateFileBytes(dir_); }).find("is a folder"), std::string::npos);
    EXPECT_NE(Message([&] { WriteStateFile(dir_, newer); }).find("it is a folder"), std::string::npos);
}

TEST_F(StateFileFolderTest, AMachineGoesThroughAFileWithTheFrontEndsOwnChunks) {
    const fs::path dir = UseRom("video_sprites");
    Machine a(dir);
    // Running 321 T-states past a frame boundary stops the machine partway through a frame, so the
    // round trip must carry the in-frame state as well.
    a.RunTo(2 * uint64_t{kFrame} + 321);
    StateWriter own;
    // A chunk of the front end's own, stored next to the board's chunks, must come back unchanged
    // among the decoded chunks.
    own.BeginChunk(StateTag("RUNR"), 1);
    own.U64(2);
    own.EndChunk();
    const std::vector<uint8_t> file = SaveMachineStateFile(*a.board, {7, 7, 7}, "kuvoemu 0.1", own.Data());
    WriteStateFile(dir_ / "s.kuvostate", file);
    // The INFO records the board's T-state count at the moment of the save, and it can be read
    // without loading the machine.
    EXPECT_EQ(ReadStateInfo(dir_ / "s.kuvostate").tstates, a.board->TStatesSinceReset());

    Machine b(dir);
    const DecodedState decoded =
        LoadMachineStateFile(*b.board, ReadStateFileBytes(dir_ / "s.kuvostate"), false);
    EXPECT_EQ(decoded.info.program, "kuvoemu 0.1");
    EXPECT_EQ(decoded.info.thumbnailPng, (std::vector<uint8_t>{7, 7, 7}));
    std::optional<StateReader> runner = StateChunks::Parse(decoded.chunks).Find(StateTag("RUNR"));
    ASSERT_TRUE(runner.has_value());
    EXPECT_EQ(runner->U64(), 2u);
    // The loaded board matches the saved one both in its whole state and in its picture.
    EXPECT_EQ(FirstDifference(a.Save(), b.Save()), "");
    EXPECT_TRUE(a.Picture() == b.Picture());

    // A damaged file leaves the board as it was.
    std::vector<uint8_t> damaged = file;
    // The middle byte lies inside the compressed body, so its check fails when loaded.
    damaged[damaged.size() / 2] ^= 0xFF;
    // Running on first makes the board's state differ from the file's, so an undetected partial
    // load would show up as a difference.
    b.Run(100'000);
    const std::vector<uint8_t> before = b.Save();
    // The load throws before it changes anything, so the board's state stays exactly as it was
    // before the attempt.
    EXPECT_THROW(LoadMachineStateFile(*b.board, damaged, false), StateError);
    EXPECT_EQ(FirstDifference(b.Save(), before), "");
}

}  // namespace
}  // namespace state_test
