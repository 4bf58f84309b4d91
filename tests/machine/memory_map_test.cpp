// The processor's 64 KB view: every row of the read and write decode, the
// register window, the LineCop's register-space writes, and paging changed by
// a running program.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "machine/fake_host.h"

namespace {

// The four paging registers, each written by Apply to its own port. All four are written for every
// row, so a field left at zero is set to zero, not left at whatever it held before.
struct Paging {
    uint8_t memSelect = 0;
    uint8_t altWrite = 0;
    uint8_t lowPage = 0;
    uint8_t vramLocation = 0;
};

// The paging registers are set the way the software sets them: by port.
void Apply(TKUVOBoard& board, const Paging& p) {
    board.WritePort(0x00, p.memSelect);
    board.WritePort(0x0B, p.altWrite);
    board.WritePort(0x20, p.lowPage);
    board.WritePort(0x21, p.vramLocation);
}

// Neighbouring addresses differ by 7 (a*7+3, truncated to a byte), so a read from a nearby wrong
// ROM offset fails. For example, address 0x01FF gives 3580, whose low byte is 0xFC.
uint8_t RomByte(uint16_t a) { return static_cast<uint8_t>(a * 7 + 3); }

// Fills the whole boot ROM with RomByte, so every ROM row can check its byte from the address
// alone.
std::vector<uint8_t> RomPattern() {
    std::vector<uint8_t> rom(TKUVOBoard::kRomSize);
    for (uint16_t a = 0; a < rom.size(); ++a) rom[a] = RomByte(a);
    return rom;
}

// The fixture's board boots from the RomPattern image. Each test starts from the cold reset's
// paging, and Apply changes that paging only through the ports.
class MemoryMap : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        board = &MakeBoardWithRom(RomPattern());
    }
    TKUVOBoard* board = nullptr;
};

// ---- Reads ------------------------------------------------------------------

enum class ReadSource { Rom, Ram, VramWindow, VideoStatus, MathsLow, MathsHigh };

// One expected read: with these paging registers, reading address gives the byte held by source.
// For Ram and VramWindow, offset says where that byte lives, and name becomes the test's label
// through PrintTo and the name lambda.
struct ReadRow {
    const char* name;
    Paging paging;
    uint16_t address;
    ReadSource source;
    uint32_t offset;  // RAM address, or video memory address for the window
};
// gtest prints a parameter with this overload in its failure messages, so a failing row shows its
// name, not its raw bytes.
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class MemoryRead : public MemoryMap, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(MemoryRead, ComesFromTheDecodedSource) {
    const ReadRow& row = GetParam();
    Apply(*board, row.paging);
    uint8_t* ram = board->Ram();
    // Where the low page maps this address: the page number masked to four bits, times 32 KB, plus
    // the address. For example, lowPage 3 at 0x1234 gives 0x19234. It is computed for every row
    // but used only below 0x8000.
    const uint32_t lowRam = (row.paging.lowPage & 0x0Fu) * 0x8000u + row.address;
    // Whatever the low page holds at this address must not show through a device.
    if (row.address < 0x8000) ram[lowRam] = 0xE1;
    switch (row.source) {
        case ReadSource::Ram:
            // Two different values are used, so a byte that already equalled one of them cannot
            // pass alone. When offset equals lowRam, the 0xE1 just written is overwritten here.
            for (const uint8_t v : {0xA5, 0x3C}) {
                ram[row.offset] = v;
                EXPECT_EQ(board->ReadMemory(row.address), v);
            }
            break;
        // The expected byte is the pattern at the same address, so a read that lands in RAM or in
        // a device fails unless that byte happens to match.
        case ReadSource::Rom: EXPECT_EQ(board->ReadMemory(row.address), RomByte(row.address)); break;
        case ReadSource::VramWindow:
            // The offset must fit in 16 bits because it is written through WriteVramBank, which
            // takes a uint16_t.
            ASSERT_LT(row.offset, 0x10000u);
            for (const uint8_t v : {0xA5, 0x3C}) {
                board->GetVideo().WriteVramBank(static_cast<uint16_t>(row.offset), v);  // page 0: bank 0
                EXPECT_EQ(board->ReadMemory(row.address), v);
            }
            break;
        case ReadSource::VideoStatus:
            // The expected byte comes from the video's own status read at the same address, so
            // this row checks the routing, not the status value.
            EXPECT_EQ(board->ReadMemory(row.address), board->GetVideo().ReadStatus(row.address));
            break;
        case ReadSource::MathsLow:
        case ReadSource::MathsHigh: {
            TKUVOMathsAssist& maths = board->GetMathsAssist();
            // Table entries are two bytes each, low byte first, from 0x600 upward, and 0x4000 is
            // 1.0. Index 0 therefore yields the multiplier itself, 0x1234, split into 0x34 low and
            // 0x12 high.
            maths.SetTableByte(0x600, 0x00);
            maths.SetTableByte(0x601, 0x40);  // entry 0 = 1.0
            maths.SetMultiplierLow(0x34);
            maths.SetMultiplierHigh(0x12);
            maths.SetTableIndex(0);
            EXPECT_EQ(board->ReadMemory(row.address), row.source == ReadSource::MathsLow ? 0x34 : 0x12);
            break;
        }
    }
}

// All paging registers are zero here. The rows expect ROM at 0x0000–0x01FF for reads, the palette
// there for writes, the register window open, low page 0, and upper page 0 read as page 1.
constexpr Paging kReset{};

// From these rows: altWrite 0x40 hides the ROM, 0x80 hides the register window and 0x20 allows
// upper page 0. memSelect 0x40 opens the video window at vramLocation's base, 0x20 and 0x80 change
// only writes, and 0x10 leaves reads on the upper page. memSelect's low nibble picks the upper
// page, so page 5 puts 0x8000 at RAM 0x28000.
INSTANTIATE_TEST_SUITE_P(
    Rows, MemoryRead,
    ::testing::Values(
        ReadRow{"RomAtZero", kReset, 0x0000, ReadSource::Rom, 0},
        ReadRow{"RomTop", kReset, 0x01FF, ReadSource::Rom, 0},
        ReadRow{"RomOffReadsLowPage", {0, 0x40, 2, 0}, 0x0010, ReadSource::Ram, 0x10010},
        ReadRow{"RomOffTop", {0, 0x40, 0, 0}, 0x01FF, ReadSource::Ram, 0x01FF},
        ReadRow{"RomOffKeepsRegisters", {0, 0x40, 0, 0}, 0x0700, ReadSource::VideoStatus, 0},
        ReadRow{"RegisterWindowStart", kReset, 0x0200, ReadSource::Ram, 0x0200},
        ReadRow{"VideoStatus", kReset, 0x0700, ReadSource::VideoStatus, 0},
        ReadRow{"BesideVideoStatus", kReset, 0x0701, ReadSource::Ram, 0x0701},
        ReadRow{"MathsResultLow", kReset, 0x0704, ReadSource::MathsLow, 0},
        ReadRow{"MathsResultHigh", kReset, 0x0705, ReadSource::MathsHigh, 0},
        ReadRow{"BesideMathsResult", kReset, 0x0706, ReadSource::Ram, 0x0706},
        ReadRow{"RegistersOffStatus", {0, 0x80, 1, 0}, 0x0700, ReadSource::Ram, 0x08700},
        ReadRow{"RegistersOffMaths", {0, 0x80, 0, 0}, 0x0705, ReadSource::Ram, 0x0705},
        ReadRow{"RegistersOffKeepsRom", {0, 0x80, 0, 0}, 0x0000, ReadSource::Rom, 0},
        ReadRow{"EndOfRegisterArea", {0, 0, 3, 0}, 0x0FFF, ReadSource::Ram, 0x18FFF},
        ReadRow{"LowPage3", {0, 0, 3, 0}, 0x1234, ReadSource::Ram, 0x19234},
        ReadRow{"LowPage15Top", {0, 0, 15, 0}, 0x7FFF, ReadSource::Ram, 0x7FFFF},
        ReadRow{"SpriteWindowIsWriteOnly", {0x80, 0, 0, 0}, 0x1800, ReadSource::Ram, 0x1800},
        ReadRow{"VideoBankIsWriteOnly", {0x20, 0, 0, 0}, 0x3000, ReadSource::Ram, 0x3000},
        ReadRow{"VideoBankNeverHidesRom", {0x20, 0, 0, 0}, 0x0100, ReadSource::Rom, 0},
        ReadRow{"VideoWindowBase0", {0x40, 0, 0, 0}, 0x2000, ReadSource::VramWindow, 0x0000},
        ReadRow{"VideoWindowBase1", {0x40, 0, 0, 1}, 0x3FFF, ReadSource::VramWindow, 0x1FFF},
        ReadRow{"OutsideVideoWindow", {0x40, 0, 0, 0}, 0x4000, ReadSource::Ram, 0x4000},
        ReadRow{"VideoWindowBase3", {0x40, 0, 0, 3}, 0x6123, ReadSource::VramWindow, 0x0123},
        ReadRow{
            "VideoWindowOnlyHighBitsOfLocation", {0x40, 0, 0, 0xFB}, 0x6123, ReadSource::VramWindow, 0x0123},
        ReadRow{"VideoWindowOff", {0x00, 0, 0, 1}, 0x2000, ReadSource::Ram, 0x2000},
        ReadRow{"VideoWindowInUpperArea", {0x40, 0, 0, 4}, 0x8123, ReadSource::VramWindow, 0x0123},
        ReadRow{"VideoWindowAtTop", {0x45, 0, 0, 7}, 0xE000, ReadSource::VramWindow, 0x0000},
        ReadRow{"VideoWindowHidesUpperPageOnlyInside", {0x45, 0, 0, 7}, 0xDFFF, ReadSource::Ram, 0x2DFFF},
        ReadRow{"UpperPage5", {0x05, 0, 0, 0}, 0x8000, ReadSource::Ram, 0x28000},
        ReadRow{"UpperPage0IsPage1", {0x00, 0, 0, 0}, 0x8000, ReadSource::Ram, 0x08000},
        ReadRow{"UpperPage1", {0x01, 0, 0, 0}, 0x8000, ReadSource::Ram, 0x08000},
        ReadRow{"UpperPage0Allowed", {0x00, 0x20, 0, 0}, 0x8000, ReadSource::Ram, 0x00000},
        ReadRow{"UpperPage1WithPage0Allowed", {0x01, 0x20, 0, 0}, 0x8000, ReadSource::Ram, 0x08000},
        ReadRow{"UpperPage15Top", {0x0F, 0, 0, 0}, 0xFFFF, ReadSource::Ram, 0x7FFFF},
        ReadRow{"AlternateWriteLeavesReads", {0x10, 0x07, 0, 0}, 0x9000, ReadSource::Ram, 0x09000},
        ReadRow{"AlternateWriteWithUpperPage2", {0x12, 0x07, 0, 0}, 0x9000, ReadSource::Ram, 0x11000}),
    [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

// ---- Writes -----------------------------------------------------------------

enum class WriteTarget { Palette, Ram, VramBank, VramWindow, SpriteWindow };

// One expected write: with this paging, writing address changes only byte offset of the target's
// memory. VramBank and VramWindow both refer to video memory.
struct WriteRow {
    const char* name;
    Paging paging;
    uint16_t address;
    WriteTarget target;
    uint32_t offset;  // in the target's own memory
};
void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

// Everything a memory write can change, for before-and-after comparison.
struct Memories {
    std::vector<uint8_t> ram, vram, sprites, palette0, palette1;

    // Copies every memory a write could reach. Video memory, sprite memory and both palettes are
    // read byte by byte through the video's accessors.
    static Memories Of(TKUVOBoard& board) {
        Memories m;
        m.ram.assign(board.Ram(), board.Ram() + TKUVOBoard::kRamSize);
        const TKUVOVideo& video = board.GetVideo();
        m.vram.resize(TKUVOVideo::kVramSize);
        for (uint32_t a = 0; a < TKUVOVideo::kVramSize; ++a) m.vram[a] = video.Vram(a);
        m.sprites.resize(TKUVOVideo::kSpriteMemorySize);
        for (uint32_t a = 0; a < TKUVOVideo::kSpriteMemorySize; ++a) m.sprites[a] = video.SpriteMemory(a);
        m.palette0.resize(TKUVOVideo::kPaletteBytes);
        m.palette1.resize(TKUVOVideo::kPaletteBytes);
        for (uint32_t a = 0; a < TKUVOVideo::kPaletteBytes; ++a) {
            m.palette0[a] = video.Palette(0, a);
            m.palette1[a] = video.Palette(1, a);
        }
        return m;
    }
    // Maps a target to the copy it should change. Palette means palette 0 only, and both video
    // targets share vram through the default case.
    std::vector<uint8_t>& Of(WriteTarget target) {
        switch (target) {
            case WriteTarget::Palette: return palette0;
            case WriteTarget::Ram: return ram;
            case WriteTarget::SpriteWindow: return sprites;
            default: return vram;
        }
    }
    // Compares all five copies, so a write that also lands in palette 1, or anywhere else, makes
    // the snapshots differ.
    bool operator==(const Memories&) const = default;
};

class MemoryWrite : public MemoryMap, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(MemoryWrite, LandsInTheDecodedTargetAndNowhereElse) {
    const WriteRow& row = GetParam();
    Apply(*board, row.paging);
    // Two values are used per row, so a target byte that already held one of them still shows the
    // write; expected is rebuilt before each write. at() throws if a row's offset lies outside the
    // target's memory.
    for (const uint8_t v : {0x5A, 0xC3}) {
        Memories expected = Memories::Of(*board);
        expected.Of(row.target).at(row.offset) = v;
        board->WriteMemory(row.address, v);
        Memories after = Memories::Of(*board);
        EXPECT_EQ(after.Of(row.target)[row.offset], v);
        EXPECT_TRUE(after == expected) << "a write also changed something else";
    }
}

// From these rows: memSelect 0x20 sends writes to video memory at the same address, over the
// palette, registers, sprite window and alternate page, but with 0x40 also set it yields below
// 0x1000. 0x80 maps 0x1800–0x1FFF into sprite memory at the address minus 0x1000. 0x10 sends upper
// writes to altWrite's low nibble page, so page 14 at 0xFFFF gives 0x77FFF, and altWrite 0x20
// allows page 0 only in that mode.
INSTANTIATE_TEST_SUITE_P(
    Rows, MemoryWrite,
    ::testing::Values(
        WriteRow{"PaletteAtZero", kReset, 0x0000, WriteTarget::Palette, 0x000},
        WriteRow{"PaletteTop", kReset, 0x01FF, WriteTarget::Palette, 0x1FF},
        WriteRow{"RomOffWritesLowPage", {0, 0x40, 2, 0}, 0x0010, WriteTarget::Ram, 0x10010},
        WriteRow{"RegistersOffWritesLowPage", {0, 0x80, 0, 0}, 0x0300, WriteTarget::Ram, 0x0300},
        WriteRow{"RegistersOffTableArea", {0, 0x80, 1, 0}, 0x07FF, WriteTarget::Ram, 0x087FF},
        WriteRow{"RegistersOffKeepsPalette", {0, 0x80, 0, 0}, 0x0020, WriteTarget::Palette, 0x020},
        WriteRow{"AboveRegisterWindow", kReset, 0x0800, WriteTarget::Ram, 0x0800},
        WriteRow{"EndOfRegisterArea", {0, 0, 5, 0}, 0x0FFF, WriteTarget::Ram, 0x28FFF},
        WriteRow{"VideoBankOverPalette", {0x20, 0, 0, 0}, 0x0100, WriteTarget::VramBank, 0x0100},
        WriteRow{"VideoBankOverRegisters", {0x20, 0, 0, 0}, 0x0300, WriteTarget::VramBank, 0x0300},
        WriteRow{"VideoBankBelow1000", {0x20, 0, 0, 0}, 0x0800, WriteTarget::VramBank, 0x0800},
        WriteRow{"WindowBitBlocksBankBelow1000", {0x60, 0, 0, 0}, 0x0100, WriteTarget::Palette, 0x100},
        WriteRow{"WindowBitBlocksBankAt0800", {0x60, 0, 0, 0}, 0x0800, WriteTarget::Ram, 0x0800},
        WriteRow{"SpriteWindow", {0x80, 0, 0, 0}, 0x1800, WriteTarget::SpriteWindow, 0x800},
        WriteRow{"SpriteWindowEnd", {0x80, 0, 0, 0}, 0x1FFF, WriteTarget::SpriteWindow, 0xFFF},
        WriteRow{"VideoBankBeatsSpriteWindow", {0xA0, 0, 0, 0}, 0x1800, WriteTarget::VramBank, 0x1800},
        WriteRow{"PlainLowPageAt1800", {0, 0, 1, 0}, 0x1800, WriteTarget::Ram, 0x09800},
        WriteRow{"VideoBankAbove1000WithWindowBit", {0x60, 0, 0, 0}, 0x3000, WriteTarget::VramBank, 0x3000},
        WriteRow{"VideoBankBeatsWindow", {0x60, 0, 0, 1}, 0x2345, WriteTarget::VramBank, 0x2345},
        WriteRow{"VideoWindow", {0x40, 0, 0, 0}, 0x2345, WriteTarget::VramWindow, 0x0345},
        WriteRow{"VideoWindowBase3", {0x40, 0, 0, 3}, 0x7FFF, WriteTarget::VramWindow, 0x1FFF},
        WriteRow{"OutsideVideoWindow", {0x40, 0, 0, 0}, 0x4345, WriteTarget::Ram, 0x4345},
        WriteRow{"LowPage7", {0, 0, 7, 0}, 0x5000, WriteTarget::Ram, 0x3D000},
        WriteRow{"VideoBankInUpperArea", {0x20, 0, 0, 0}, 0x8000, WriteTarget::VramBank, 0x8000},
        WriteRow{"VideoBankTop", {0x20, 0, 0, 0}, 0xFFFF, WriteTarget::VramBank, 0xFFFF},
        WriteRow{"UpperWindowIgnoredByWrites", {0x40, 0, 0, 4}, 0x8123, WriteTarget::Ram, 0x08123},
        WriteRow{"UpperPage5", {0x05, 0, 0, 0}, 0x9000, WriteTarget::Ram, 0x29000},
        WriteRow{"UpperPage15Top", {0x0F, 0, 0, 0}, 0xFFFF, WriteTarget::Ram, 0x7FFFF},
        WriteRow{"UpperPage0IsPage1", {0x00, 0, 0, 0}, 0x9000, WriteTarget::Ram, 0x09000},
        WriteRow{"UpperWriteIgnoresPage0Allowed", {0x00, 0x20, 0, 0}, 0x9000, WriteTarget::Ram, 0x09000},
        WriteRow{"AlternatePage7", {0x10, 0x07, 0, 0}, 0x9000, WriteTarget::Ram, 0x39000},
        WriteRow{"AlternatePageBeatsUpperPage", {0x1F, 0x0E, 0, 0}, 0xFFFF, WriteTarget::Ram, 0x77FFF},
        WriteRow{"AlternatePage0IsPage1", {0x10, 0x00, 0, 0}, 0x9000, WriteTarget::Ram, 0x09000},
        WriteRow{"AlternatePage1", {0x10, 0x01, 0, 0}, 0x9000, WriteTarget::Ram, 0x09000},
        WriteRow{"AlternatePage0Allowed", {0x10, 0x20, 0, 0}, 0x9000, WriteTarget::Ram, 0x01000},
        WriteRow{"VideoBankBeatsAlternatePage", {0x30, 0x07, 0, 0}, 0x9000, WriteTarget::VramBank, 0x9000}),
    [](const ::testing::TestParamInfo<WriteRow>& info) { return std::string(info.param.name); });

// The complement is written so the palette visibly changes. The ROM must still read its pattern
// byte, both through ReadMemory and in the BootRom image.
TEST_F(MemoryMap, RomCannotBeWrittenAndItsWritesReachThePalette) {
    const uint8_t rom0 = board->ReadMemory(0x0000);
    EXPECT_EQ(rom0, RomByte(0));
    board->WriteMemory(0x0000, static_cast<uint8_t>(~rom0));
    EXPECT_EQ(board->GetVideo().Palette(0, 0), static_cast<uint8_t>(~rom0));
    EXPECT_EQ(board->ReadMemory(0x0000), rom0);
    EXPECT_EQ(board->BootRom()[0], rom0);
}

// ---- The register window and the LineCop --------------------------------------

TEST_F(MemoryMap, RegisterWindowReachesVideoAndMathsRegisters) {
    // The snapshot is taken before any register write, so the final comparison shows that none of
    // them fell through to RAM, video memory, sprites or palettes.
    const Memories before = Memories::Of(*board);
    // Video registers: the video decodes the address (0x206 and its mirror 0x386 are the page register).
    board->WriteMemory(0x0206, 0x05);
    EXPECT_EQ(board->GetVideo().VideoPage(), 0x05);
    board->WriteMemory(0x0386, 0x09);
    EXPECT_EQ(board->GetVideo().VideoPage(), 0x09);
    // Sprite registers are not the video register file.
    board->WriteMemory(0x0406, 0x02);
    board->WriteMemory(0x0586, 0x03);
    EXPECT_EQ(board->GetVideo().VideoPage(), 0x09);
    // Maths: entry 0 = 1.0, entry 1 = 0.5, entry 255 = -1.0; multiplier 0x1234.
    board->WriteMemory(0x0600, 0x00);
    board->WriteMemory(0x0601, 0x40);
    board->WriteMemory(0x0602, 0x00);
    board->WriteMemory(0x0603, 0x20);
    board->WriteMemory(0x07FE, 0x00);
    board->WriteMemory(0x07FF, 0xC0);
    board->WriteMemory(0x0208, 0x34);
    board->WriteMemory(0x0209, 0x12);
    struct Row {
        uint8_t index;
        uint16_t product;
    };
    // Expected products: 0x1234 × 1.0 = 0x1234, × 0.5 = 0x091A, and × -1.0 = -0x1234, which is
    // 0xEDCC in 16 bits. The index written at 0x020A picks the entry, and the result is read low
    // byte then high.
    for (const Row row : {Row{0, 0x1234}, Row{1, 0x091A}, Row{0xFF, 0xEDCC}}) {
        board->WriteMemory(0x020A, row.index);
        EXPECT_EQ(board->ReadMemory(0x0704) | board->ReadMemory(0x0705) << 8, row.product) << int{row.index};
    }
    // None of it touched memory.
    Memories after = Memories::Of(*board);
    EXPECT_TRUE(after == before);
}

TEST_F(MemoryMap, LineCopWritesIgnoreEveryPagingRegister) {
    // This paging would divert ordinary writes at every address used below: the video bank takes
    // writes over the palette and registers, and the register window is off.
    Apply(*board, {0x20, 0xC0, 3, 0});  // video bank on, ROM and registers off
    const Memories before = Memories::Of(*board);
    TKUVOMathsAssist& maths = board->GetMathsAssist();
    maths.SetTableByte(0x602, 0x00);
    maths.SetTableByte(0x603, 0x40);  // entry 1 = 1.0
    maths.SetMultiplierLow(0x21);
    maths.SetMultiplierHigh(0x03);

    board->WriteRegisterSpace(0x020A, 0xFF01);  // only the low byte counts
    // With entry 1 at 1.0 the product is the multiplier, 0x0321, reached through index 1 taken
    // from 0xFF01.
    EXPECT_EQ(maths.ReadResultLow(), 0x21);
    EXPECT_EQ(maths.ReadResultHigh(), 0x03);
    board->WriteRegisterSpace(0x0206, 0x0007);
    EXPECT_EQ(board->GetVideo().VideoPage(), 0x07);

    Memories expected = before;
    // Below 0x0200 the LineCop writes go to palette 0 and keep only the low byte, so 0x1234 gives
    // 0x34. Expected records only these two bytes, so the maths and video register writes above
    // must also have left memory unchanged.
    board->WriteRegisterSpace(0x0010, 0x1234);
    expected.palette0[0x10] = 0x34;
    board->WriteRegisterSpace(0x01FF, 0x00AB);
    expected.palette0[0x1FF] = 0xAB;
    EXPECT_TRUE(Memories::Of(*board) == expected);
}

// ---- Paging changed by the program itself -------------------------------------

TEST_F(MemoryMap, ProgramSeesANewPageFromItsNextAccess) {
    // The boot ROM program changes paging with OUT and then touches memory, so each access right
    // after an OUT must already see the new mapping.
    const std::vector<uint8_t> program = {
        0x3E, 0x03,        // LD A,3
        0xD3, 0x20,        // OUT (0x20),A   low page 3
        0x3A, 0x34, 0x12,  // LD A,(0x1234)  RAM 0x19234
        0x32, 0x00, 0x13,  // LD (0x1300),A  RAM 0x19300
        0x3E, 0x45,        // LD A,0x45
        0xD3, 0x00,        // OUT (0x00),A   video window on, upper page 5
        0x3A, 0x00, 0x90,  // LD A,(0x9000)  RAM 0x29000
        0x32, 0x01, 0x13,  // LD (0x1301),A
        0x76,              // HALT
    };
    // Replaces the fixture's board with one that boots this program. MakeBoard destroys the old
    // board first, so only the returned reference is valid.
    board = &MakeBoardWithRom(program);
    // Each location gets a distinct byte: 0x66 in low page 3, 0x11 at the same address in page 0,
    // and 0x77 in upper page 5. Each load's result shows which page it reached.
    board->Ram()[0x19234] = 0x66;
    board->Ram()[0x01234] = 0x11;
    board->Ram()[0x29000] = 0x77;
    // 200 T-states is more than the eight instructions and the HALT need (88 + 4 = 92), so the run
    // ends halted.
    Run(*board, 200);
    EXPECT_EQ(board->Registers().HALT, 1u);
    EXPECT_EQ(board->Ram()[0x19300], 0x66);
    EXPECT_EQ(board->Ram()[0x19301], 0x77);
    // Page 0 must hold nothing at 0x1300, so the store went to page 3 and not to the boot-time low
    // page.
    EXPECT_EQ(board->Ram()[0x01300], 0x00);
}

}  // namespace
