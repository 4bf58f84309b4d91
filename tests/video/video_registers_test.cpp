// The video register file: what each register write changes, the messages it
// posts and the requests it makes of the desktop (status panels, title).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/diagnostics.h"
#include "host/host.h"
#include "video/video.h"
#include "video/video_test_access.h"

namespace {

using A = VideoTestAccess;
using Mode = TKUVOVideo::DisplayMode;
using Texts = std::vector<std::string>;

// A Host that keeps every request in the order it came.
class RecordingHost : public Host {
public:
    // A message box always answers Ok, so code that waits on the answer carries on. Only the fact
    // that a box was asked for is recorded.
    MessageAnswer ShowMessage(std::string_view, std::string_view, MessageIcon, MessageButtons) override {
        events.emplace_back("message box");
        return MessageAnswer::Ok;
    }
    void RequestTerminate() override { events.emplace_back("terminate"); }
    // Any panel other than VideoMode is labelled LINECOP, so expectations read like "VMODE PLANAR"
    // or "LINECOP RUN".
    void SetStatusText(StatusPanel panel, std::string_view text) override {
        events.emplace_back((panel == StatusPanel::VideoMode ? "VMODE " : "LINECOP ") + std::string(text));
    }
    void RepaintStatusBar() override { events.emplace_back("repaint status bar"); }
    void SetTitle(std::string_view title) override { events.emplace_back("title " + std::string(title)); }
    void RepaintScreen() override { events.emplace_back("repaint"); }

    // Swapping empties the list, so each Take returns only the requests made since the previous
    // Take.
    Texts Take() {
        Texts taken;
        taken.swap(events);
        return taken;
    }
    Texts events;
};

// A listing channel (every category on) whose rows a test reads back with
// their categories.
class Capture {
public:
    // path_ is declared before channel, so it is set up first; the channel constructor depends on
    // that. The process id and a per-process serial keep each Capture's file apart from the
    // others. All categories are enabled, and the link is pointed at this channel.
    Capture()
        : path_(std::filesystem::temp_directory_path() /
                ("kuvo_vreg_" + std::to_string(::getpid()) + "_" + std::to_string(serial_++) + ".log")),
          channel(path_) {
        for (int i = 0; i < kDiagCategoryCount; ++i) channel.SetEnabled(static_cast<DiagCategory>(i), true);
        link.Set(&channel);
    }
    // The link is cleared before the file is removed. The error_code overload keeps a failed
    // removal from throwing inside a destructor.
    ~Capture() {
        link.Set(nullptr);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // "VIDEO: text" / "PALETTE: text" rows since the last call.
    Texts Take() {
        // Each row gets its category name from DiagTypeText. Clearing the channel makes the next
        // Take start empty.
        Texts texts;
        for (const DiagRow& row : channel.Rows())
            texts.push_back(std::string(DiagTypeText(row.category)) + ": " + row.text);
        channel.Clear();
        return texts;
    }

private:
    // An inline static gives one serial shared by every Capture, with no definition outside the
    // class.
    static inline int serial_ = 0;
    std::filesystem::path path_;

public:
    DiagChannel channel;
    DiagLink link;
};

// Every field that a register write may change, for before/after comparison.
struct Registers {
    // The field order must match the brace list in Of. The defaulted == compares every field, so a
    // write that changes a field the row's change does not name makes the comparison fail.
    bool rasterPending, rasterEnable, windowAxis;
    uint16_t rasterTarget;
    int32_t windowTop, windowBottom, windowLeft, windowRight, windowWidth, windowHeight;
    Mode displayMode;
    bool extendedTileMode, blankOpaque, leftEdgeMask, playfieldSwap, extendedChunky, dualPlayfield;
    std::array<bool, 2> mapBufferSelect, tileBankSelect;
    bool tiles8x8;
    std::array<uint8_t, 2> yScroll;
    uint8_t lineDrawColour, chunkyPixelWidth, videoPage, spritePage, targetPalette, livePalette;
    uint8_t planeCount;
    std::array<uint32_t, 16> planeAddress;
    uint32_t planeCounter;
    uint8_t planeModulo;
    uint16_t lineCopStart, lineCopPC, lineCopPointer;
    bool lineCopRunning;
    uint16_t lineCopWaitLine;
    uint8_t spriteControl;
    bool spritesEnabled;
    int32_t spriteRedrawCount;
    std::array<uint8_t, 11> blitterRegisters;

    bool operator==(const Registers&) const = default;

    // Private state is read through VideoTestAccess. Only SpritesEnabled comes from the public
    // interface.
    static Registers Of(TKUVOVideo& v) {
        return {A::rasterPending(v), A::rasterEnable(v),    A::windowAxis(v),        A::rasterTarget(v),
                A::windowTop(v),     A::windowBottom(v),    A::windowLeft(v),        A::windowRight(v),
                A::windowWidth(v),   A::windowHeight(v),    A::displayMode(v),       A::extendedTileMode(v),
                A::blankOpaque(v),   A::leftEdgeMask(v),    A::playfieldSwap(v),     A::extendedChunky(v),
                A::dualPlayfield(v), A::mapBufferSelect(v), A::tileBankSelect(v),    A::tiles8x8(v),
                A::yScroll(v),       A::lineDrawColour(v),  A::chunkyPixelWidth(v),  A::videoPage(v),
                A::spritePage(v),    A::targetPalette(v),   A::livePalette(v),       A::planeCount(v),
                A::planeAddress(v),  A::planeCounter(v),    A::planeModulo(v),       A::lineCopStart(v),
                A::lineCopPC(v),     A::lineCopPointer(v),  A::lineCopRunning(v),    A::lineCopWaitLine(v),
                A::spriteControl(v), v.SpritesEnabled(),    A::spriteRedrawCount(v), A::blitterRegisters(v)};
    }
};

// uint32_t{a[i]} makes bool and uint8_t elements print as numbers rather than characters. std::dec
// is restored after each element so later fields print in decimal.
template <typename T, std::size_t N>
void PrintArray(std::ostream& os, const char* name, const std::array<T, N>& a) {
    os << ' ' << name << '{';
    for (std::size_t i = 0; i < N; ++i) os << (i ? "," : "") << std::hex << uint32_t{a[i]} << std::dec;
    os << '}';
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to print both snapshots
// when an EXPECT_EQ on Registers fails.
void PrintTo(const Registers& r, std::ostream* out) {
    std::ostream& os = *out;
    os << "raster pending " << r.rasterPending << " enable " << r.rasterEnable << " target 0x" << std::hex
       << r.rasterTarget << std::dec << " axis " << r.windowAxis << "; window " << r.windowLeft << "-"
       << r.windowRight << " x " << r.windowTop << "-" << r.windowBottom << " (" << r.windowWidth << " x "
       << r.windowHeight << "); mode " << static_cast<int>(r.displayMode) << " ext " << r.extendedTileMode
       << " blank " << r.blankOpaque << " mask " << r.leftEdgeMask << " swap " << r.playfieldSwap
       << " exchunky " << r.extendedChunky << " dual " << r.dualPlayfield << " 8x8 " << r.tiles8x8;
    PrintArray(os, "map", r.mapBufferSelect);
    PrintArray(os, "bank", r.tileBankSelect);
    PrintArray(os, "yscroll", r.yScroll);
    os << "; linedraw " << int{r.lineDrawColour} << " chunky width " << int{r.chunkyPixelWidth} << " pages "
       << int{r.videoPage} << "/" << int{r.spritePage} << " palettes " << int{r.targetPalette} << "/"
       << int{r.livePalette} << "; planes " << int{r.planeCount};
    PrintArray(os, "addr", r.planeAddress);
    os << " counter " << r.planeCounter << " modulo " << int{r.planeModulo} << "; linecop start 0x"
       << std::hex << r.lineCopStart << " pc 0x" << r.lineCopPC << std::dec << " running " << r.lineCopRunning
       << "; sprctrl " << int{r.spriteControl} << " enabled " << r.spritesEnabled << " redraw "
       << r.spriteRedrawCount;
    PrintArray(os, "blit", r.blitterRegisters);
}

// diag is declared before video, so the link exists when video is constructed and is destroyed
// after it.
struct VideoRegisterFixture : ::testing::Test {
    Capture diag;
    RecordingHost host;
    TKUVOVideo video{diag.link, host};
};

// ---- The register map ------------------------------------------------------

struct MapRow {
    const char* what;
    std::function<void(TKUVOVideo&)> arrange;  // state before the write (its messages are dropped)
    uint16_t address;
    uint8_t value;
    std::function<void(Registers&)> change;  // what the write changes
    Texts messages;
    Texts requests = {};  // to the desktop, in order
};

// Nothing is the change for writes that must leave every field as it was. Fresh is the arrange for
// rows that start from the Reset state.
void Nothing(Registers&) {}
void Fresh(TKUVOVideo&) {}
// Writes are applied in list order, which matters when a later register combines its bits with an
// earlier one's.
void Write(TKUVOVideo& v, std::initializer_list<std::pair<uint16_t, uint8_t>> writes) {
    for (const auto& [address, value] : writes) v.WriteRegister(address, value);
}

// The register offset is masked to 7 bits. So 0x288 reaches register 8, 0x309 register 9 (0x109 &
// 0x7F), 0x380 reaches 0x200, and 0x2C9 reaches 0x249, plane 2 byte 1. For byte 3 of a plane slot,
// 0x247 (slot 1, odd) sets the modulo and 0x27B (slot 14, even) resets the counter.
const std::vector<MapRow>& MapRows() {
    static const std::vector<MapRow> rows = {
        // 0x200 and the registers without a function.
        {"0x200 has no effect", Fresh, 0x200, 0x5A, Nothing, {}},
        {"0x380 mirrors 0x200", Fresh, 0x380, 0xFF, Nothing, {}},
        {"0x288 reaches register 8 and is only reported",
         Fresh,
         0x288,
         0x12,
         Nothing,
         {"VIDEO: Register 0x288 set to 0x12"}},
        {"0x309 reaches register 9", Fresh, 0x309, 0xAB, Nothing, {"VIDEO: Register 0x309 set to 0xAB"}},
        {"0x38A reaches register 10", Fresh, 0x38A, 0x00, Nothing, {"VIDEO: Register 0x38A set to 0x00"}},

        // vreg_raster_ctrl and vreg_raster_lo.
        {"raster_lo sets target bits 7-0",
         Fresh,
         0x205,
         0x64,
         [](Registers& r) { r.rasterTarget = 0x064; },
         {"VIDEO: Raster IRQ Target Set to 0x064 (disable)"}},
        {"raster_lo keeps bit 8",
         [](TKUVOVideo& v) {
             // Bit 0 of 0x204 is target bit 8 and bit 1 is enable, so the low byte 0x38 then gives
             // 0x138 and the message says "(enable)".
             Write(v, {{0x204, 0x03}});
         },
         0x205,
         0x38,
         [](Registers& r) { r.rasterTarget = 0x138; },
         {"VIDEO: Raster IRQ Target Set to 0x138 (enable)"}},
        {"raster_ctrl sets axis, enable and bit 8",
         [](TKUVOVideo& v) {
             // The low byte is written first to show that the control write keeps it. 0x07 sets
             // target bit 8, enable and axis, giving 0x17F.
             Write(v, {{0x205, 0x7F}});
         },
         0x204,
         0x07,
         [](Registers& r) {
             r.windowAxis = r.rasterEnable = true;
             r.rasterTarget = 0x17F;
         },
         {"VIDEO: Raster IRQ Target Set to 0x17F (enable)"}},
        {"raster_ctrl clears them again",
         [](TKUVOVideo& v) {
             Write(v, {{0x205, 0x7F}, {0x204, 0x07}});
         },
         0x204,
         0x78,
         [](Registers& r) {
             // 0x78 has bits 2-0 and bit 7 clear, so axis, enable and bit 8 all drop and the
             // target returns to 0x07F. Bits 6-3 change nothing.
             r.windowAxis = r.rasterEnable = false;
             r.rasterTarget = 0x07F;
         },
         {"VIDEO: Raster IRQ Target Set to 0x07F (disable)"}},
        {"acknowledge with nothing pending does nothing",
         [](TKUVOVideo& v) {
             // Enabled but nothing pending: bit 7 finds no request to clear, so the write changes
             // nothing and posts nothing.
             Write(v, {{0x204, 0x02}});
         },
         0x204,
         0x80,
         Nothing,
         {}},
        {"acknowledge ignores the other bits",
         [](TKUVOVideo& v) {
             // If 0x81 were taken as control it would set bit 8 and clear enable. With bit 7 set,
             // though, the write is only an acknowledge, and here there is nothing to acknowledge.
             Write(v, {{0x204, 0x06}});
         },
         0x204,
         0x81,
         Nothing,
         {}},
        {"acknowledge clears a pending interrupt only",
         [](TKUVOVideo& v) {
             // The pending flag is set directly rather than by running the beam. Target 0x010,
             // enable and axis survive 0xFF even though its low bits would change them.
             Write(v, {{0x205, 0x10}, {0x204, 0x06}});
             A::rasterPending(v) = true;
         },
         0x204,
         0xFF,
         [](Registers& r) { r.rasterPending = false; },
         {"VIDEO: Raster IRQ Cleared"}},

        // vreg_page.
        {"video page keeps 6 bits",
         Fresh,
         0x206,
         0x7F,
         [](Registers& r) { r.videoPage = 0x3F; },
         {"VIDEO: Video Page set to 0x3F"}},
        {"sprite page keeps 5 bits",
         Fresh,
         0x206,
         0xFF,
         [](Registers& r) { r.spritePage = 0x1F; },
         {"VIDEO: Sprite Page set to 0x1F"}},

        // vreg_sprctrl.
        {"sprctrl enables sprites and rearms the redraw",
         [](TKUVOVideo& v) { A::spriteRedrawCount(v) = 0; },
         0x207,
         0x3D,
         [](Registers& r) {
             // Bit 0 of 0x3D enables sprites. Any write reloads the redraw count to 312, whatever
             // it held before (0 here).
             r.spriteControl = 0x3D;
             r.spritesEnabled = true;
             r.spriteRedrawCount = 312;
         },
         {"VIDEO: vreg_sprctrl set to 0x3D"}},
        {"sprctrl bit 0 clear disables them",
         [](TKUVOVideo& v) {
             // The mirror 0x287 behaves like 0x207. With bit 0 clear, sprites turn off, and the
             // count still goes from 5 back to 312.
             Write(v, {{0x207, 0x01}});
             A::spriteRedrawCount(v) = 5;
         },
         0x287,
         0x0C,
         [](Registers& r) {
             r.spriteControl = 0x0C;
             r.spritesEnabled = false;
             r.spriteRedrawCount = 312;
         },
         {"VIDEO: vreg_sprctrl set to 0x0C"}},

        // Line-draw colour, ext_vidctrl.
        {"linedraw colour is stored",
         Fresh,
         0x20B,
         0xC3,
         [](Registers& r) { r.lineDrawColour = 0xC3; },
         {"VIDEO: Linedraw Colour Index set to 0xC3"}},
        {"ext_vidctrl sets extended mode and swap",
         Fresh,
         0x20C,
         0xFF,
         [](Registers& r) { r.extendedTileMode = r.playfieldSwap = true; },
         {"VIDEO: vreg_ext_vidctrl set to 0xFF"}},
        {"ext_vidctrl does not re-decode vidctrl",
         [](TKUVOVideo& v) {
             // The snapshot is taken after this legacy tile write, so a change to the mode or tile
             // fields from the 0x20C write would fail the comparison.
             Write(v, {{0x201, 0x19}});
         },
         0x20C,
         0x01,
         [](Registers& r) { r.extendedTileMode = true; },
         {"VIDEO: vreg_ext_vidctrl set to 0x01"}},

        // LineCop start.
        {"linecop_lo starts and loads the PC",
         [](TKUVOVideo& v) {
             // The high byte 0x12 is written first, and the PC and wait line get other values.
             // This shows the low-byte write reloads the PC from the start and leaves the wait
             // line at 77. The start is 0x12 << 8 | (0x35 & 0xFE) = 0x1234, bit 0 runs it, and the
             // message adds 0x70000.
             Write(v, {{0x20E, 0x12}});
             A::lineCopPC(v) = 0x4444;
             A::lineCopWaitLine(v) = 77;
         },
         0x20D,
         0x35,
         [](Registers& r) {
             r.lineCopStart = r.lineCopPC = 0x1234;  // bit 0 of the start is always 0
             r.lineCopRunning = true;
         },
         {"VIDEO: LineCop Start Address set to 0x71234 (running)"},
         {"LINECOP RUN"}},
        {"linecop_lo with bit 0 clear stops and still loads the PC",
         [](TKUVOVideo& v) {
             // Starting from a running LineCop at 0x0010, a write of 0x22 through the mirror 0x28D
             // has bit 0 clear. It stops the LineCop, the start becomes 0x0022 because the high
             // byte is 0, and the panel shows IDLE.
             Write(v, {{0x20D, 0x11}});
             A::lineCopPC(v) = 0x0100;
         },
         0x28D,
         0x22,
         [](Registers& r) {
             r.lineCopStart = r.lineCopPC = 0x0022;
             r.lineCopRunning = false;
         },
         {"VIDEO: LineCop Start Address set to 0x70022 (stopped)"},
         {"LINECOP IDLE"}},
        {"linecop_hi keeps the PC",
         [](TKUVOVideo& v) {
             // 0x41 makes the start 0x0040 and running. The high byte 0xFF then gives 0xFF40 but
             // keeps the PC at 0x0046 and the running state, and makes no panel request.
             Write(v, {{0x20D, 0x41}});
             A::lineCopPC(v) = 0x0046;
         },
         0x20E,
         0xFF,
         [](Registers& r) { r.lineCopStart = 0xFF40; },
         {"VIDEO: LineCop Start Address set to 0x7FF40 (running)"}},

        // vreg_palette_ctrl.
        {"palette_ctrl bit 1 picks the target",
         Fresh,
         0x20F,
         0x03,
         [](Registers& r) { r.targetPalette = 1; },
         {"PALETTE: Switched to target palette 1"}},
        {"palette_ctrl bit 1 clear picks the live palette",
         [](TKUVOVideo& v) {
             // With the target already 1, 0xFD has bit 1 clear, so its bit 0 (1) goes to the live
             // palette and the target stays 1.
             Write(v, {{0x20F, 0x03}});
         },
         0x20F,
         0xFD,
         [](Registers& r) { r.livePalette = 1; },
         {"PALETTE: Switched to live palette 1"}},

        // Blitter group: the registers store silently, the rest is reported.
        {"blit_src_lo", Fresh, 0x210, 0x9A, [](Registers& r) { r.blitterRegisters[0] = 0x9A; }, {}},
        {"blit_misc", Fresh, 0x298, 0xC3, [](Registers& r) { r.blitterRegisters[8] = 0xC3; }, {}},
        {"blit_dst_bank keeps bits 2-0",
         Fresh,
         0x21A,
         0xFE,
         [](Registers& r) { r.blitterRegisters[10] = 0x06; },
         {}},
        {"0x21B is not a blitter register",
         Fresh,
         0x21B,
         0x01,
         Nothing,
         {"VIDEO: Unknown Blitter Register 0x21B set to 0x01"}},
        {"0x39F reports its full address",
         Fresh,
         0x39F,
         0xEE,
         Nothing,
         {"VIDEO: Unknown Blitter Register 0x39F set to 0xEE"}},

        // Line-draw block.
        {"0x220 line-draw", Fresh, 0x220, 0x10, Nothing, {"VIDEO: (Line-Draw) Register 0x220 set to 0x10"}},
        {"0x33F line-draw", Fresh, 0x33F, 0xFF, Nothing, {"VIDEO: (Line-Draw) Register 0x33F set to 0xFF"}},

        // Plane registers.
        {"plane 0 low byte",
         Fresh,
         0x240,
         0x34,
         [](Registers& r) { r.planeAddress[0] = 0x34; },
         {"VIDEO: Plane Address 0 set to 0x00000034"}},
        {"plane 5 middle byte keeps the others",
         [](TKUVOVideo& v) {
             // Plane n occupies 0x240 + 4n, with bytes 0-2 as its low, middle and high bytes. For
             // plane 5, 0x78 and 0x06 are written first, then 0x56, giving 0x065678.
             Write(v, {{0x254, 0x78}, {0x256, 0x06}});
         },
         0x255,
         0x56,
         [](Registers& r) { r.planeAddress[5] = 0x65678; },
         {"VIDEO: Plane Address 5 set to 0x00065678"}},
        {"plane 15 high byte keeps 3 bits",
         [](TKUVOVideo& v) {
             // The high byte keeps only bits 2-0, so 0xFF adds 0x07 and the 19-bit address tops
             // out at 0x7FFFF.
             Write(v, {{0x27C, 0xFF}, {0x27D, 0xFF}});
         },
         0x27E,
         0xFF,
         [](Registers& r) { r.planeAddress[15] = 0x7FFFF; },
         {"VIDEO: Plane Address 15 set to 0x0007FFFF"}},
        {"0x2C9 mirrors plane 2",
         Fresh,
         0x2C9,
         0x80,
         [](Registers& r) { r.planeAddress[2] = 0x8000; },
         {"VIDEO: Plane Address 2 set to 0x00008000"}},
        {"byte 3 of an odd slot sets the modulo",
         Fresh,
         0x247,
         0xFF,
         [](Registers& r) { r.planeModulo = 0xFF; },
         {"VIDEO: Plane Modulo set to 0xFF"}},
        {"byte 3 of an even slot resets the counter",
         [](TKUVOVideo& v) { A::planeCounter(v) = 1234; },
         0x27B,
         0x55,
         [](Registers& r) { r.planeCounter = 0; },
         {"VIDEO: Plane Counters Reset"}},
    };
    return rows;
}

// Each row resets, arranges, drops the messages and requests the arrange produced, then snapshots
// the state. Because the snapshot follows the arrange, whatever the arrange set must survive the
// single write unless the row's change names it.
TEST_F(VideoRegisterFixture, RegisterMap) {
    for (const MapRow& row : MapRows()) {
        SCOPED_TRACE(row.what);
        video.Reset();
        row.arrange(video);
        diag.Take();
        host.Take();

        Registers expected = Registers::Of(video);
        row.change(expected);
        video.WriteRegister(row.address, row.value);
        EXPECT_EQ(Registers::Of(video), expected);
        EXPECT_EQ(diag.Take(), row.messages);
        EXPECT_EQ(host.Take(), row.requests);
    }
}

// ---- vreg_vidctrl ------------------------------------------------------------

TEST_F(VideoRegisterFixture, VidCtrlDecodesModeFieldsAndLabel) {
    struct Row {
        bool extended;  // vreg_ext_vidctrl bit 0 before the write
        uint8_t value;
        Mode mode;
        const char* label;
        std::function<void(Registers&)> fields;  // besides the mode
    };
    // Bit 0 set selects tiles; otherwise bit 7 selects chunky, and neither selects planar. Legacy
    // tiles: bit 6 dual playfield, bits 5/7 map buffers 0/1, bits 3/4 banks 0/1. Extended tiles:
    // bit 7 dual playfield, bit 3 8x8, bit 4 both banks. Chunky: bit 3 extended chunky. In these
    // rows, bits 1 and 2 set the left-edge mask and blank-opaque flags.
    const Row rows[] = {
        {false, 0x00, Mode::Planar, "PLANAR", Nothing},
        {false, 0x26, Mode::Planar, "PLANAR",
         [](Registers& r) { r.leftEdgeMask = r.blankOpaque = true; }},  // bit 5 ignored
        {false, 0x80, Mode::Chunky, "CHUNKY", Nothing},
        {false, 0xE8, Mode::Chunky, "EX CHNK",
         [](Registers& r) { r.extendedChunky = true; }},  // bits 5, 6 ignored
        {false, 0x01, Mode::Tile, "LEGACY", Nothing},
        {false, 0x09, Mode::Tile, "LEGACY",
         [](Registers& r) {
             r.tileBankSelect = {true, false};
         }},
        {false, 0xD1, Mode::Tile, "LEG DP",
         [](Registers& r) {
             r.dualPlayfield = true;
             r.mapBufferSelect = {false, true};
             r.tileBankSelect = {false, true};
         }},
        {false, 0x27, Mode::Tile, "LEGACY",
         [](Registers& r) {
             r.leftEdgeMask = r.blankOpaque = true;
             r.mapBufferSelect = {true, false};
         }},
        {true, 0x01, Mode::Tile, "16x16", Nothing},
        {true, 0x81, Mode::Tile, "16x16 DP", [](Registers& r) { r.dualPlayfield = true; }},
        {true, 0x09, Mode::Tile, "8x8", [](Registers& r) { r.tiles8x8 = true; }},
        {true, 0x99, Mode::Tile, "8x8 DP",
         [](Registers& r) {
             r.dualPlayfield = r.tiles8x8 = true;
             r.tileBankSelect = {true, true};  // bit 4 picks the bank of both
         }},
        {true, 0x11, Mode::Tile, "16x16",
         [](Registers& r) {
             r.tileBankSelect = {true, true};
         }},
        {true, 0x88, Mode::Chunky, "EX CHNK", [](Registers& r) { r.extendedChunky = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "ext " << row.extended << " value 0x" << std::hex << int{row.value});
        // The ext_vidctrl write happens before the snapshot, so its own effect is part of the
        // baseline, and its message and requests are dropped.
        video.Reset();
        video.WriteRegister(0x20C, row.extended ? 1 : 0);
        diag.Take();
        host.Take();
        Registers expected = Registers::Of(video);
        expected.displayMode = row.mode;
        row.fields(expected);

        video.WriteRegister(0x201, row.value);
        EXPECT_EQ(Registers::Of(video), expected);
        EXPECT_EQ(video.Mode(), row.mode);
        char text[40];
        // The expected text uses two upper-case hex digits, the same as the video's message.
        std::snprintf(text, sizeof text, "VIDEO: vreg_vidctrl Set to 0x%02X", row.value);
        EXPECT_EQ(diag.Take(), Texts{text});
        // Each vidctrl write makes exactly one desktop request, the mode panel label.
        EXPECT_EQ(host.Take(), Texts{std::string("VMODE ") + row.label});
    }
}

// 0xF9 sets bits 7, 6, 5, 4, 3 and 0 in legacy tile mode: dual playfield, both map buffers and
// both banks. Turning on extended mode does not decode this again, so 8x8 stays false although bit
// 3 is set. A planar write leaves the tile fields alone. Only 0x201 writes post VMODE.
TEST_F(VideoRegisterFixture, TileFieldsSurviveABitmapModeAndAnExtendedModeChange) {
    video.WriteRegister(0x201, 0xF9);  // legacy dual playfield, both map buffers, both banks
    video.WriteRegister(0x20C, 0x01);  // extended mode on: nothing re-decoded
    EXPECT_FALSE(A::tiles8x8(video));
    video.WriteRegister(0x201, 0x00);  // planar
    EXPECT_TRUE(A::dualPlayfield(video));
    EXPECT_EQ(A::mapBufferSelect(video), (std::array<bool, 2>{true, true}));
    EXPECT_EQ(A::tileBankSelect(video), (std::array<bool, 2>{true, true}));
    video.WriteRegister(0x201, 0x01);  // back to tiles, now extended 16x16 single
    EXPECT_FALSE(A::dualPlayfield(video));
    EXPECT_EQ(A::tileBankSelect(video), (std::array<bool, 2>{false, false}));
    EXPECT_EQ(host.Take(), (Texts{"VMODE LEG DP", "VMODE PLANAR", "VMODE 16x16"}));
}

// ---- vreg_window ---------------------------------------------------------------

TEST_F(VideoRegisterFixture, WindowAxisEdgesMessagesAndTitle) {
    struct Row {
        uint8_t rasterCtrl;  // written first: bit 2 is the axis
        uint8_t value;
        int32_t left, right, top, bottom;
        const char* message;
        const char* title;
    };
    // Width and height are 0 until their axis is first written.
    const Row rows[] = {
        {0x00, 0x00, 0, 256, 0, 160, "Display Height from -16 to 144", "Origin: 0, 0, Dims: 0 x 160"},
        {0x00, 0x2A, 0, 256, 16, 240, "Display Height from 0 to 224", "Origin: 0, 16, Dims: 0 x 224"},
        {0x04, 0x60, 96, 256, 16, 240, "Display Width from 96 to 256", "Origin: 96, 16, Dims: 160 x 224"},
        {0x04, 0x6F, 96, 496, 16, 240, "Display Width from 96 to 496", "Origin: 96, 16, Dims: 400 x 224"},
        {0x06, 0xF0, 240, 256, 16, 240, "Display Width from 240 to 256", "Origin: 240, 16, Dims: 16 x 224"},
        {0x01, 0xFF, 240, 256, 120, 280, "Display Height from 104 to 264",
         "Origin: 240, 120, Dims: 16 x 160"},
    };
    // The rows are not reset between them, so each title shows both axes as they stand so far.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // Bit 2 clear picks height: top = high nibble * 8 and bottom = 160 + low nibble * 8, so
        // 0x2A gives 16 and 240, and the message subtracts 16 from both. Bit 2 set picks width:
        // left = high nibble * 16 and right = 256 + low nibble * 16, so 0x6F gives 96 and 496. The
        // title's size is right - left by bottom - top.
        video.WriteRegister(0x204, row.rasterCtrl);
        diag.Take();
        host.Take();
        video.WriteRegister(0x202, row.value);
        EXPECT_EQ(video.WindowLeft(), row.left);
        EXPECT_EQ(video.WindowRight(), row.right);
        EXPECT_EQ(video.WindowTop(), row.top);
        EXPECT_EQ(video.WindowBottom(), row.bottom);
        EXPECT_EQ(diag.Take(), Texts{std::string("VIDEO: ") + row.message});
        // Every window write requests the title first and the repaint second.
        EXPECT_EQ(host.Take(), (Texts{std::string("title ") + row.title, "repaint"}));
    }
    // Reset restores the edges but neither the computed sizes nor the title.
    video.Reset();
    // Reset makes no desktop request.
    EXPECT_EQ(host.Take(), Texts{});
    // 16 comes from the 0xF0 width row and 160 from the last height row. Both are kept even though
    // Reset restores the edges.
    EXPECT_EQ(A::windowWidth(video), 16);
    EXPECT_EQ(A::windowHeight(video), 160);
    EXPECT_EQ(video.WindowRight(), 256);
    EXPECT_EQ(video.WindowBottom(), 160);
}

// ---- vreg_mode_param -------------------------------------------------------------

TEST_F(VideoRegisterFixture, ModeParamByDisplayMode) {
    struct Row {
        uint8_t vidctrl;
        uint8_t value;
        std::function<void(Registers&)> change;
        Texts messages;
    };
    const Row rows[] = {
        {0x01,
         0x3C,
         [](Registers& r) { r.yScroll[0] = 0x0C; },
         {"VIDEO: Y Scroll for Playfield 0 set to 0x0C"}},
        {0x01,
         0xF5,
         [](Registers& r) { r.yScroll[1] = 0x05; },
         {"VIDEO: Y Scroll for Playfield 1 set to 0x05"}},
        {0x00, 0x7F, [](Registers& r) { r.planeCount = 7; }, {"VIDEO: Plane count set to 7"}},
        {0x00, 0x00, [](Registers& r) { r.planeCount = 0; }, {"VIDEO: Plane count set to 0"}},
        {0x00, 0x83, Nothing, {}},  // bit 7 in a bitmap mode: nothing at all
        {0x80, 0x07, [](Registers& r) { r.chunkyPixelWidth = 8; }, {"VIDEO: Chunky pixel width set to 8"}},
        {0x80, 0x7A, [](Registers& r) { r.chunkyPixelWidth = 3; }, {"VIDEO: Chunky pixel width set to 3"}},
        {0x80, 0xFF, Nothing, {}},
    };
    // Tile mode: bit 7 picks the playfield and the low nibble is its Y scroll, so 0xF5 gives
    // playfield 1 scroll 0x05. Planar: 0x7F gives 7 planes. Chunky: width = (value & 7) + 1, so
    // 0x7A gives 2 + 1 = 3. Bit 7 set in a bitmap mode changes nothing and posts nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "vidctrl 0x" << std::hex << int{row.vidctrl} << " value 0x" << int{row.value});
        video.Reset();
        video.WriteRegister(0x201, row.vidctrl);
        // The plane count is preset to 2, so writing 0 shows as a change, and the chunky and
        // ignored rows show that the count is left alone.
        A::planeCount(video) = 2;
        diag.Take();
        Registers expected = Registers::Of(video);
        row.change(expected);
        video.WriteRegister(0x203, row.value);
        EXPECT_EQ(Registers::Of(video), expected);
        EXPECT_EQ(diag.Take(), row.messages);
    }
}

// ---- Raster interrupt through the registers ----------------------------------------

TEST_F(VideoRegisterFixture, RasterTargetEnableAndAcknowledge) {
    // The low byte 0x00 and control 0x03 make the target 0x100, enabled.
    video.WriteRegister(0x205, 0x00);
    video.WriteRegister(0x204, 0x03);  // target 0x100, enabled
    // After 255 lines Clock reports nothing. The next line completes the target.
    EXPECT_FALSE(video.Clock(255 * 1024));
    EXPECT_TRUE(video.Clock(1024));  // line 255 generated
    EXPECT_EQ(video.ReadStatus(0x700) & 0x08, 0x08);

    // Changing the target or enable does not acknowledge; disabling hides the request only.
    video.WriteRegister(0x204, 0x01);
    // Disabling keeps the request pending, but Clock reports nothing while it is disabled.
    // Re-enabling makes Clock(0) report it again without moving the beam.
    EXPECT_TRUE(video.IsRasterPending());
    EXPECT_FALSE(video.Clock(0));
    video.WriteRegister(0x204, 0x03);
    EXPECT_TRUE(video.Clock(0));
    diag.Take();

    // Only the first acknowledge clears the request and posts the message.
    video.WriteRegister(0x204, 0x80);
    EXPECT_FALSE(video.IsRasterPending());
    EXPECT_FALSE(video.Clock(0));
    video.WriteRegister(0x204, 0x80);  // nothing pending any more: silent
    EXPECT_EQ(diag.Take(), Texts{"VIDEO: Raster IRQ Cleared"});

    // Enable and target survived the acknowledge: the next frame fires again.
    EXPECT_FALSE(video.Clock(311 * 1024));
    EXPECT_TRUE(video.Clock(1024));
}

// ---- Diagnostics filtering ------------------------------------------------------------

TEST_F(VideoRegisterFixture, DisabledCategoryOrNoChannelPostsNothingButStillWrites) {
    // With the Video category disabled, the writes still change state, and palette messages are
    // still listed.
    diag.channel.SetEnabled(DiagCategory::Video, false);
    video.WriteRegister(0x206, 0x05);
    video.WriteRegister(0x247, 0x10);  // plane modulo: handed to the channel, which drops it
    video.WriteRegister(0x243, 0x00);  // plane counters reset: the same
    video.WriteRegister(0x20F, 0x01);  // the palette category is still listed
    EXPECT_EQ(diag.Take(), Texts{"PALETTE: Switched to live palette 1"});
    EXPECT_EQ(video.VideoPage(), 5);
    EXPECT_EQ(A::planeModulo(video), 0x10);

    // With no channel linked at all, writes still apply: 0x24F is slot 3 byte 3 (odd, so it sets
    // the modulo), and 0x24B is slot 2 byte 3 (even, so it resets the counter).
    diag.link.Set(nullptr);
    video.WriteRegister(0x24F, 0x20);  // plane modulo
    video.WriteRegister(0x24B, 0x00);  // plane counters reset
    video.WriteRegister(0x201, 0x01);
    EXPECT_EQ(A::planeModulo(video), 0x20);
    EXPECT_EQ(video.Mode(), Mode::Tile);
    EXPECT_EQ(host.Take(), Texts{"VMODE LEGACY"});  // the desktop requests do not depend on the channel
    EXPECT_EQ(diag.Take(), Texts{});
}

}  // namespace
