// The SD card: command frames and their answers byte by byte, block reads
// (also across the end of the image), block writes with their start token,
// the flags the board and the status bar read, and the image file: loading it
// whole, refusing what cannot be loaded, and writing it back without ever
// leaving a half-written file or forgetting writes that could not be saved.
#include "devices/sd_card.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devices/diag_capture.h"
#include "devices/file_fixture.h"
#include "host/format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A command frame: index, 32-bit argument (most significant byte first), CRC.
Bytes Frame(uint8_t command, uint32_t argument = 0, uint8_t crc = 0xFF) {
    // The first byte sets bit 6 over the command index, so Frame(17, 0x200) gives {0x51, 0x00,
    // 0x00, 0x02, 0x00, 0xFF}. The default CRC of 0xFF is enough because the card does not check
    // it, as the frame table shows.
    return {static_cast<uint8_t>(0x40 | command), static_cast<uint8_t>(argument >> 24),
            static_cast<uint8_t>(argument >> 16), static_cast<uint8_t>(argument >> 8),
            static_cast<uint8_t>(argument),       crc};
}

// The parts are joined in the order given, and empty parts add nothing.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// There is no bounds check, so from + n must not pass bytes.size().
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t n) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// These 16 register bytes must come back unchanged from CMD10, whether or not an image is loaded.
const Bytes kCID = {0x02, 0x48, 0x51, 0x56, 0x45, 0x4C, 0x44, 0x33,
                    0x07, 0x01, 0x23, 0x45, 0x67, 0xAC, 0x00, 0x01};

// The three parameters fill the bytes that depend on the image size. The CMD9 rows show them
// holding the size divided by 262144, rounded down, and moved two bits up: 5 * 262144 gives c7 = 1
// and c8 = 0x40, since (1 << 2) | (0x40 >> 6) = 5. Any size under 262144 gives all zeros.
Bytes CSD(uint8_t c6, uint8_t c7, uint8_t c8) {
    return {0x00, 0x0E, 0x00, 0x32, 0x5D, 0x59, c6, c7, c8, 0x03, 0x80, 0x00, 0x02, 0x40, 0x00, 0x01};
}

// A register answer: R1 with its leading 0xFF, the start token, the 16
// bytes and two 0xFF bytes in the place of the CRC.
Bytes RegisterAnswer(const Bytes& reg) { return Concat({{0xFF, 0x00, 0xFE}, reg, {0xFF, 0xFF}}); }

// Bytes that tell one position of an image from another.
Bytes Pattern(std::size_t n) {
    Bytes bytes(n);
    // Without the (i >> 8) * 13 term, bytes 256 apart would be equal. With it, byte 0 is 1, byte 1
    // is 8 and byte 256 is (1792 + 13 + 1) & 0xFF = 14.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + 1);
    return bytes;
}

// The fixture gives each test a scratch folder (dir_, Write, Read) and a card that reports to a
// captured diagnostics link.
class SDCardTest : public ScratchFolder {
protected:
    DiagCapture diag;
    // Members are built in declaration order, so diag exists before the card takes its link.
    TKUVOSDCard card{diag.Link()};

    void Load(const Bytes& image) {
        std::string error;
        // A fatal assertion inside this helper only returns from the helper, and the calling test
        // goes on.
        ASSERT_TRUE(card.LoadImage(Write("card.img", image), &error)) << error;
    }
    void Send(const Bytes& bytes) {
        // Bytes go in one at a time, so a frame split across several Send calls is handled the
        // same as a whole one.
        for (const uint8_t b : bytes) card.SPIWrite(b);
    }
    Bytes Pop(std::size_t n) {
        Bytes bytes;
        // Reading from an empty queue answers 0x00 (see PowerOnAnswers), so reading past the
        // answer does not fail here.
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(card.SPIRead());
        return bytes;
    }
    // Reads the answer and checks that nothing follows it.
    Bytes PopAll(std::size_t n) {
        Bytes bytes = Pop(n);
        // These four extra reads would show any answer bytes past n. They also consume what they
        // read.
        EXPECT_EQ(Pop(4), Bytes(4, 0x00)) << "more bytes than expected";
        return bytes;
    }
    // Tests call this on its own to drop the messages gathered so far before the step they check.
    std::vector<std::string> Messages() { return diag.Take(DiagCategory::SDMMC); }
    // CMD24 at the address, the start token, the block and two CRC bytes.
    void WriteBlock(uint32_t address, const Bytes& block) {
        // Nothing is read here, so the R1 and the data response stay queued for the caller, for
        // example {0xFF, 0x00, 0x04, 0xFF} in the growth test.
        Send(Concat({Frame(24, address), {0xFE}, block, {0xFF, 0xFF}}));
    }
};

// ---- Command frames -----------------------------------------------------------

TEST_F(SDCardTest, CommandFramesAnswerByteByByte) {
    struct Row {
        const char* what;
        std::optional<std::size_t> imageSize;  // none: an empty slot
        Bytes sent;
        Bytes answer;  // then the empty queue's 0x00
        std::vector<std::string> messages;
    };
    const Bytes cmd55 = Frame(55);
    // CMD0, CMD9 and CMD17 throw away any unread bytes before they answer, while CMD55, ACMD41 and
    // CMD24 add to them. An unsupported application command after CMD55 still uses up the prefix,
    // so the CMD41 that follows it is unsupported.
    const std::vector<Row> rows = {
        {"CMD0", 1024, Frame(0, 0, 0x95), {0xFF, 0x01}, {"CMD0_GO_IDLE_STATE"}},
        {"CMD0 without an image", std::nullopt, Frame(0, 0, 0x95), {0xFF, 0x01}, {"CMD0_GO_IDLE_STATE"}},
        {"the CRC is not checked", 1024, Frame(0, 0x12345678, 0x00), {0xFF, 0x01}, {"CMD0_GO_IDLE_STATE"}},
        {"idle and stray bytes before a frame",
         1024,
         Concat({{0xFF, 0xFF, 0x00, 0x3F, 0x80, 0xBF, 0xFE}, Frame(0)}),
         {0xFF, 0x01},
         {"CMD0_GO_IDLE_STATE"}},
        {"CMD55 then ACMD41",
         1024,
         Concat({cmd55, Frame(41, 0x40000000)}),
         {0xFF, 0x00, 0xFF, 0x00},
         {"CMD55_APP_CMD", "Processing ACMD41_SEND_OP_COND"}},
        {"CMD41 without CMD55", 1024, Frame(41), {}, {"Unsupported Cmd: 0x29"}},
        {"an unsupported application command consumes the prefix",
         1024,
         Concat({cmd55, Frame(13), Frame(41)}),
         {0xFF, 0x00},
         {"CMD55_APP_CMD", "Unsupported AppCmd: 0x0D", "Unsupported Cmd: 0x29"}},
        {"CMD1", 1024, Frame(1), {}, {"Unsupported Cmd: 0x01"}},
        {"CMD63", 1024, Frame(63), {}, {"Unsupported Cmd: 0x3F"}},
        {"CMD9 without an image", std::nullopt, Frame(9), RegisterAnswer(CSD(0, 0, 0)), {"CMD9_SEND_CSD"}},
        {"CMD9 below 256 KiB", 262143, Frame(9), RegisterAnswer(CSD(0, 0, 0)), {"CMD9_SEND_CSD"}},
        {"CMD9, C_SIZE 3", 3 * 262144 + 5, Frame(9), RegisterAnswer(CSD(0, 0, 0xC0)), {"CMD9_SEND_CSD"}},
        {"CMD9, C_SIZE 5", 5 * 262144, Frame(9), RegisterAnswer(CSD(0, 1, 0x40)), {"CMD9_SEND_CSD"}},
        {"CMD9, 64 MiB", 64u << 20, Frame(9), RegisterAnswer(CSD(0, 0x40, 0)), {"CMD9_SEND_CSD"}},
        {"CMD10", 1024, Frame(10), RegisterAnswer(kCID), {"CMD10_SEND_CID"}},
        {"CMD10 without an image", std::nullopt, Frame(10), RegisterAnswer(kCID), {"CMD10_SEND_CID"}},
        {"CMD17 without an image", std::nullopt, Frame(17), {0x60}, {}},
        {"CMD24 without an image", std::nullopt, Frame(24, 0x200), {}, {"CMD24_WRITE_BLOCK (0x00000200)"}},
        {"CMD0 discards unread bytes",
         1024,
         Concat({cmd55, Frame(41), Frame(0)}),
         {0xFF, 0x01},
         {"CMD55_APP_CMD", "Processing ACMD41_SEND_OP_COND", "CMD0_GO_IDLE_STATE"}},
        {"CMD9 discards unread bytes",
         std::nullopt,
         Concat({Frame(0), Frame(9)}),
         RegisterAnswer(CSD(0, 0, 0)),
         {"CMD0_GO_IDLE_STATE", "CMD9_SEND_CSD"}},
        {"CMD17 discards unread bytes",
         std::nullopt,
         Concat({Frame(0), Frame(17)}),
         {0x60},
         {"CMD0_GO_IDLE_STATE"}},
        {"CMD55 and ACMD41 append",
         1024,
         Concat({Frame(0), cmd55, Frame(41)}),
         {0xFF, 0x01, 0xFF, 0x00, 0xFF, 0x00},
         {"CMD0_GO_IDLE_STATE", "CMD55_APP_CMD", "Processing ACMD41_SEND_OP_COND"}},
        {"CMD24 appends",
         1024,
         Concat({Frame(0), Frame(24, 0xABCDEF01)}),
         {0xFF, 0x01, 0xFF, 0x00},
         {"CMD0_GO_IDLE_STATE", "CMD24_WRITE_BLOCK (0xABCDEF01)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a reset card, so no queued bytes or application prefix carry over
        // from the row before.
        card.Reset();
        if (row.imageSize) {
            Load(Bytes(*row.imageSize, 0x5A));
        } else {
            // A failed load leaves the slot empty (see FailedLoadLeavesTheSlotEmpty). This is how
            // the rows get a card without an image, and the null error pointer is accepted.
            card.LoadImage(dir_ / "missing.img", nullptr);
        }
        // This drops the load messages, so only the messages from this row's bytes are compared.
        Messages();
        Send(row.sent);
        // PopAll also checks that only 0x00 from the empty queue follows the answer.
        EXPECT_EQ(PopAll(row.answer.size()), row.answer);
        EXPECT_EQ(Messages(), row.messages);
    }
}

TEST_F(SDCardTest, ABytePastTheFrameStartsTheNextOneAlsoWhenMeantAsData) {
    Load(Bytes(1024, 0));
    // 0x4A arrives where the processor might have meant data: it is CMD10.
    Send({0x4A, 0, 0, 0, 0, 0x00, 0x40, 0, 0, 0});
    EXPECT_EQ(card.State(), 4);
    // These two bytes complete the CMD0, which throws away the queued CID answer.
    Send({0, 0x95});
    EXPECT_EQ(PopAll(2), (Bytes{0xFF, 0x01}));  // CMD0 discarded the CID answer
    EXPECT_EQ(card.State(), 0);
}

TEST_F(SDCardTest, ResetEmptiesTheQueueAndForgetsTheApplicationPrefix) {
    Load(Bytes(1024, 0));
    // This queues {0xFF, 0x01, 0xFF, 0x00}, and only the first byte is read before the reset.
    Send(Concat({Frame(0), Frame(55)}));
    EXPECT_EQ(card.SPIRead(), 0xFF);
    // Bits 2 and 3 become control bits 0 and 1 (see PowerOnAnswers), so this leaves 3 for the
    // reset to clear.
    card.SetControlBits(0x0C);
    Send({0x49, 0x00});  // half a frame
    card.Reset();
    // A reply of 0x00 means the three unread bytes are gone.
    EXPECT_EQ(card.SPIRead(), 0x00);
    EXPECT_EQ(card.GetControlBits(), 0);
    EXPECT_EQ(card.State(), 0);
    EXPECT_FALSE(card.TakeReadActivity());
    // Once the prefix is forgotten, CMD41 is unsupported and queues nothing, as in the "CMD41
    // without CMD55" row.
    Send(Frame(41));  // no longer an application command
    EXPECT_EQ(PopAll(0), Bytes{});
}

TEST_F(SDCardTest, AnswersThatOverfillTheQueueKeepTheUnreadBytes) {
    Load(Bytes(1024, 0));
    Send(Frame(0));
    for (int i = 0; i < 300; ++i)
        Send(Concat({Frame(55), Frame(41)}));  // 2 + 1200 bytes; the ring holds 1023
    Bytes expected = {0xFF, 0x01};
    while (expected.size() < 1023) expected.push_back(expected.size() % 2 == 0 ? 0xFF : 0x00);
    // The trailing 0x00 reads in PopAll show that the bytes that did not fit are dropped, not kept
    // back for later.
    EXPECT_EQ(PopAll(1023), expected);
}

TEST(SDCard, PowerOnAnswers) {
    DiagLink noChannel;
    // A default-constructed link gives the card no channel to report to.
    TKUVOSDCard card(noChannel);
    EXPECT_EQ(card.SPIRead(), 0x00);
    EXPECT_FALSE(card.IsBusy());
    EXPECT_FALSE(card.TakeReadActivity());  // an empty read is no activity
    EXPECT_FALSE(card.TakeWriteActivity());
    EXPECT_FALSE(card.HasImage());
    // Only bits 2 and 3 of the written value count, and they read back as bits 0 and 1: 0xFF gives
    // 3, 0x04 gives 1 and 0x08 gives 2.
    card.SetControlBits(0xFF);
    EXPECT_EQ(card.GetControlBits(), 3);
    card.SetControlBits(0x04);
    EXPECT_EQ(card.GetControlBits(), 1);
    card.SetControlBits(0x08);
    EXPECT_EQ(card.GetControlBits(), 2);
    card.Reset();
    EXPECT_EQ(card.GetControlBits(), 0);
}

// ---- Block reads ------------------------------------------------------------------

TEST_F(SDCardTest, BlockReadsRepeatTheLastImageByteBeyondTheEnd) {
    // A 1000-byte image is not a whole number of blocks, so some rows run off its end.
    const Bytes image = Pattern(1000);
    Load(image);
    struct Row {
        uint32_t address;
        Bytes data;
    };
    const uint8_t last = image.back();
    // For 0x200 only 488 bytes come from the image (1000 - 512). Reads at 1000 and beyond expect
    // 512 zeros, and so does 0xFFFFFF00, whose 32-bit end would wrap.
    const std::vector<Row> rows = {
        {0x200, Slice(image, 0x200, 488)},
        {0x000, Slice(image, 0, 512)},
        {0x001, Slice(image, 1, 512)},  // byte addresses, not aligned to blocks
        {1000 - 512, Slice(image, 488, 512)},
        {999, {last}},
        {1000, {}},
        {4096, {}},
        {0xFFFFFF00, {}},  // the block's end lies past 4 GiB
    };
    // Each row is copied so that the resize below leaves the table alone.
    for (Row row : rows) {
        SCOPED_TRACE(row.address);
        // Repeat the last byte read, or 0x00 when the block starts past the end.
        row.data.resize(512, row.data.empty() ? 0x00 : row.data.back());
        // A false value here also shows that the previous row's take cleared the flag.
        EXPECT_FALSE(card.TakeReadActivity());
        Send(Frame(17, row.address));
        // The 516 bytes are 0x00 and the 0xFE token, then 512 data bytes, then two 0xFF in the
        // place of the CRC. Unlike register answers, there is no leading 0xFF.
        EXPECT_EQ(PopAll(516), Concat({{0x00, 0xFE}, row.data, {0xFF, 0xFF}}));
        EXPECT_TRUE(card.TakeReadActivity());
        EXPECT_FALSE(card.TakeReadActivity());  // taking clears it
        // Block reads write no SDMMC messages.
        EXPECT_TRUE(Messages().empty());
    }
}

// ---- Block writes -----------------------------------------------------------------

TEST_F(SDCardTest, BlockWriteChangesTheImageAndLeavesItUncommitted) {
    const Bytes image = Pattern(0x2000);
    Load(image);
    const Bytes block = Bytes(512, 0xC3);
    Bytes data = Pattern(512);
    std::reverse(data.begin(), data.end());

    // State 6 is what the card reports between the CMD24 frame and the start token.
    Send(Frame(24, 0x1000));
    EXPECT_EQ(card.State(), 6);
    Send({0xFF, 0xFF, 0xFF});  // skipped while waiting for the token
    EXPECT_EQ(card.State(), 6);
    Send({0xFE});
    Send(Slice(data, 0, 511));
    // The R1 for CMD24 is already queued before the block completes.
    EXPECT_EQ(Pop(2), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(card.SPIRead(), 0x00);  // no data response before the last byte
    // Both flags are already set after 511 of the 512 bytes.
    EXPECT_TRUE(card.HasUncommittedWrites());
    EXPECT_TRUE(card.TakeWriteActivity());
    Send({data[511]});
    EXPECT_EQ(card.State(), 0);
    Send({0xAB, 0xCD});  // the CRC bytes are ignored
    // The data response is queued only after byte 512. The two bytes that follow it add nothing to
    // the queue.
    EXPECT_EQ(PopAll(2), (Bytes{0x04, 0xFF}));
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"CMD24_WRITE_BLOCK (0x00001000)", "Write Start Token Received"}));

    Bytes expected = image;
    std::copy(data.begin(), data.end(), expected.begin() + 0x1000);
    EXPECT_EQ(card.Image(), expected);

    // An unaligned block, read back through the card.
    WriteBlock(0x0101, block);
    std::copy(block.begin(), block.end(), expected.begin() + 0x101);
    EXPECT_EQ(card.Image(), expected);
    Send(Frame(17, 0x0101));
    EXPECT_EQ(PopAll(516), Concat({{0x00, 0xFE}, block, {0xFF, 0xFF}}));
}

TEST_F(SDCardTest, AnyOtherByteThanTheStartTokenAbortsTheWrite) {
    const Bytes image = Pattern(0x1000);
    Load(image);
    Send(Frame(24, 0x200));
    // This drops the CMD24 message so that only the abort message is compared.
    Messages();
    // 0xFF is skipped while the card waits, and 0x00 ends the write.
    Send({0xFF, 0x00});
    EXPECT_EQ(card.State(), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Non-$FF Token Received"}));
    // What would have been data is looked at for frames again.
    Send(Concat({{0xFE, 0x12}, Frame(0)}));
    EXPECT_EQ(PopAll(2), (Bytes{0xFF, 0x01}));
    EXPECT_EQ(card.Image(), image);
    EXPECT_FALSE(card.HasUncommittedWrites());
    EXPECT_FALSE(card.TakeWriteActivity());
}

TEST_F(SDCardTest, WithoutAnImageAWriteSwallowsEverythingUntilReset) {
    card.LoadImage(dir_ / "missing.img", nullptr);
    // With no image, CMD24 queues no R1. The token, the block and the CRC bytes are then taken in.
    WriteBlock(0, Bytes(512, 0x11));
    Send(Frame(0));
    // The card stays in state 7, swallows the CMD0 frame whole and queues nothing.
    EXPECT_EQ(card.State(), 7);
    EXPECT_EQ(PopAll(0), Bytes{});
    EXPECT_FALSE(card.HasUncommittedWrites());
    EXPECT_FALSE(card.TakeWriteActivity());
    card.Reset();
    // After a reset, frames are decoded again.
    Send(Frame(0));
    EXPECT_EQ(PopAll(2), (Bytes{0xFF, 0x01}));
}

TEST_F(SDCardTest, ABlockBeyondTheEndGrowsTheImageWithZerosInTheGap) {
    const Bytes image = Pattern(1000);
    Load(image);
    const Bytes block = Pattern(512);
    struct Row {
        uint32_t address;
        std::size_t sizeAfter;
    };
    // Overlapping the end, starting at the end, then far beyond it.
    for (const Row row : {Row{800, 1312}, Row{1312, 1824}, Row{0x10000, 0x10200}}) {
        SCOPED_TRACE(row.address);
        // Each row starts from the image the previous rows left, so the growth adds up.
        Bytes expected = card.Image();
        // For the third row, this fills 1824 to 0xFFFF with zeros before the block.
        expected.resize(row.sizeAfter, 0x00);
        std::copy(block.begin(), block.end(), expected.begin() + row.address);
        WriteBlock(row.address, block);
        // The four bytes are the R1 {0xFF, 0x00} followed by the data response 0x04 and a 0xFF.
        EXPECT_EQ(Pop(4), (Bytes{0xFF, 0x00, 0x04, 0xFF}));
        EXPECT_EQ(card.Image(), expected);
    }
    EXPECT_TRUE(card.HasUncommittedWrites());
}

TEST_F(SDCardTest, ABlockThatWouldGrowTheImagePast2GiBIsDroppedAndReported) {
    const Bytes image = Pattern(1000);
    Load(image);
    // 0x7FFFFE01 + 512 is 0x80000001, one byte past 2 GiB. 0xFFFFFFFF + 512 does not fit in 32
    // bits.
    for (const uint32_t address : {0x7FFFFE01u, 0x80000000u, 0xFFFFFE00u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(address);
        WriteBlock(address, Pattern(512));
        // The program is told the block was not written.
        EXPECT_EQ(PopAll(4), (Bytes{0xFF, 0x00, 0x0D, 0xFF}));
        EXPECT_EQ(card.State(), 0);
        const std::vector<std::string> messages = Messages();
        ASSERT_EQ(messages.size(), 3u);
        // The address is printed as eight hex digits, zero-padded.
        EXPECT_EQ(messages[2],
                  FormatToolkit("Write Block at 0x%8.8x Dropped: the image would grow past 2 GiB",
                                static_cast<unsigned>(address)));
        EXPECT_EQ(card.Image(), image);
        EXPECT_FALSE(card.HasUncommittedWrites());
        EXPECT_FALSE(card.TakeWriteActivity());
    }
    // The card goes on working.
    WriteBlock(0, Bytes(512, 0xEE));
    EXPECT_EQ(PopAll(4), (Bytes{0xFF, 0x00, 0x04, 0xFF}));
    EXPECT_EQ(card.Image()[0], 0xEE);
}

// ---- The image file -----------------------------------------------------------------

TEST_F(SDCardTest, LoadsAndCommitsTheWholeImage) {
    // A size of 3 * 512 + 7 shows that loading neither rounds nor pads to whole blocks.
    const auto image = Ramp(3 * 512 + 7, 0x40);
    const auto source = Write("card.img", image);
    // This is a different, shorter file, so the commit must replace its contents completely.
    const auto copy = Write("copy.img", {1, 2, 3});
    std::string error;
    ASSERT_TRUE(card.LoadImage(source, &error)) << error;
    EXPECT_TRUE(card.HasImage());
    EXPECT_EQ(card.Image(), image);
    EXPECT_FALSE(card.HasUncommittedWrites());

    ASSERT_TRUE(card.CommitImage(copy, &error)) << error;
    EXPECT_EQ(Read(copy), image);
    ASSERT_TRUE(card.CommitImage(dir_ / "new.img", &error)) << error;  // created when missing
    EXPECT_EQ(Read(dir_ / "new.img"), image);
    // No temporary file is left beside the image.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
    // The three files are card.img, copy.img and new.img. A leftover temporary file would make
    // this four.
    EXPECT_EQ(files, 3);
}

TEST_F(SDCardTest, CommitWritesTheChangesAndClearsTheUncommittedFlag) {
    const auto file = Write("card.img", Pattern(2048));
    ::chmod(file.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(card.LoadImage(file, &error)) << error;
    WriteBlock(0x400, Bytes(512, 0x99));
    // 0x800 + 0x200 = 0xA00, so the image grows from 2048 to 2560 bytes.
    WriteBlock(0x800, Bytes(512, 0x77));  // grows the image
    ASSERT_TRUE(card.HasUncommittedWrites());

    ASSERT_TRUE(card.CommitImage(file, &error)) << error;
    EXPECT_FALSE(card.HasUncommittedWrites());
    EXPECT_EQ(Read(file), card.Image());
    EXPECT_EQ(Read(file).size(), 2560u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the replacement keeps the file's permissions

    // The next load sees the committed image.
    ASSERT_TRUE(card.LoadImage(file, &error)) << error;
    EXPECT_EQ(card.Image()[0x400], 0x99);
    // 0x9FF is the last byte of the block written at 0x800.
    EXPECT_EQ(card.Image()[0x9FF], 0x77);
}

TEST_F(SDCardTest, EmptyFileIsAnEmptyImage) {
    std::string error;
    ASSERT_TRUE(card.LoadImage(Write("empty.img", {}), &error)) << error;
    EXPECT_TRUE(card.HasImage());
    EXPECT_TRUE(card.Image().empty());
    // Reads past its end give zeros; a write makes it grow.
    Send(Frame(17, 0));
    EXPECT_EQ(PopAll(516), Concat({{0x00, 0xFE}, Bytes(512, 0x00), {0xFF, 0xFF}}));
    WriteBlock(0x200, Bytes(512, 0x31));
    // A block at 0x200 on an empty image ends at 0x400, with zeros below it.
    EXPECT_EQ(card.Image().size(), 1024u);
}

TEST_F(SDCardTest, FailedLoadLeavesTheSlotEmpty) {
    std::filesystem::create_directory(dir_ / "folder");
    const auto locked = Write("locked.img", Ramp(64));
    const bool permissionsEnforced = CanMakeUnreadable(locked);
    struct Row {
        std::filesystem::path file;
        const char* errorMentions;
    };
    std::vector<Row> rows = {{dir_ / "missing.img", "not found"}, {dir_ / "folder", "not a file"}};
    // The locked row runs only when CanMakeUnreadable reports true.
    if (permissionsEnforced) rows.push_back({locked, "cannot be opened"});
    const auto good = Write("good.img", Ramp(512));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.string());
        std::string error;
        // Each row first loads a good image and makes it uncommitted, so the failed load is seen
        // to clear both.
        ASSERT_TRUE(card.LoadImage(good, &error)) << error;
        WriteBlock(0, Bytes(512, 0));
        EXPECT_FALSE(card.LoadImage(row.file, &error));
        EXPECT_NE(error.find(row.errorMentions), std::string::npos) << error;
        EXPECT_FALSE(card.HasImage());
        EXPECT_TRUE(card.Image().empty());
        EXPECT_FALSE(card.HasUncommittedWrites());
    }
}

TEST_F(SDCardTest, FailedCommitKeepsTheOldFileAndTheWrites) {
    std::filesystem::create_directory(dir_ / "folder");
    Write("plain", {1});
    const Bytes old = Ramp(10, 0x70);
    const auto blocked = Write("blocked.img", old);
    // A folder with the temporary file's name blocks the commit's temporary file, while the target
    // itself is a plain file.
    std::filesystem::create_directory(dir_ / "blocked.img.kuvo-tmp");
    struct Row {
        const char* what;
        std::filesystem::path file;
        std::string reason;  // the system's words
    };
    const std::vector<Row> rows = {
        {"the temporary file is blocked by a folder", blocked, "Is a directory"},
        {"the image's parent is a regular file", dir_ / "plain" / "card.img", "Not a directory"},
        {"the folder does not exist", dir_ / "no_such_folder" / "card.img", "No such file or directory"},
        {"the image is a folder", dir_ / "folder", "is a folder"},
    };
    Load(Pattern(1024));
    WriteBlock(0, Bytes(512, 0x42));
    ASSERT_TRUE(card.HasUncommittedWrites());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string error;
        EXPECT_FALSE(card.CommitImage(row.file, &error));
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        // Each error names the file as well as the system's reason.
        EXPECT_NE(error.find(row.file.filename().string()), std::string::npos) << error;
        EXPECT_TRUE(card.HasUncommittedWrites());
    }
    // After all four failures, nothing on disk has changed.
    EXPECT_EQ(Read(blocked), old);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "blocked.img.kuvo-tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no_such_folder"));

    // Once the way is clear the writes are still there to be saved.
    std::filesystem::remove(dir_ / "blocked.img.kuvo-tmp");
    std::string error;
    // The uncommitted writes survived the failures, so this commit saves them.
    ASSERT_TRUE(card.CommitImage(blocked, &error)) << error;
    EXPECT_EQ(Read(blocked), card.Image());
    EXPECT_EQ(Read(blocked)[0], 0x42);
    EXPECT_FALSE(card.HasUncommittedWrites());
}

TEST_F(SDCardTest, FailedCommitInAReadOnlyFolderKeepsTheOldFile) {
    Load(Pattern(1024));
    WriteBlock(0, Bytes(512, 0x42));
    std::filesystem::create_directory(dir_ / "ro");
    const auto target = Write("ro/card.img", Ramp(10, 0x90));
    // The folder can be listed but not written, so nothing new can be created beside the existing
    // target.
    std::filesystem::permissions(dir_ / "ro",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // If a probe file can still be created, the folder's permissions do not restrict this user,
    // and the test cannot fail the commit.
    if (std::ofstream(dir_ / "ro" / "probe").is_open())
        GTEST_SKIP() << "permissions are not enforced for this user";
    std::string error;
    EXPECT_FALSE(card.CommitImage(target, &error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(Read(target), Ramp(10, 0x90));
    EXPECT_TRUE(card.HasUncommittedWrites());
}

TEST_F(SDCardTest, WithoutAnImageCommitLeavesTheFileAlone) {
    const auto file = Write("card.img", Ramp(32));
    std::string error;
    // With no image, commit reports success and does not write the file.
    EXPECT_TRUE(card.CommitImage(file, &error));
    EXPECT_EQ(Read(file), Ramp(32));
}

}  // namespace
