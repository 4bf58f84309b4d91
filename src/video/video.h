// TKUVOVideo: the board's video hardware.
//
// Holds the 512 KB video memory, the 128 KB sprite memory, the two palettes
// with their ready-converted colour tables, the video register file and the
// frame buffers. The processor never reaches it directly: the board's memory
// decoding turns accesses of the register window (palette 0x000-0x1FF,
// registers 0x200-0x3FF, sprite registers 0x400-0x5FF, status 0x700) and of
// the paged video and sprite windows into the calls below, its port decoding
// reads the status and the raster flag, and its periodic check calls Clock
// after every instruction. Clock is the scan-line engine: every 1024 cycles it
// generates one line of the picture with the register state of that moment.
//
// The sources split along the hardware's seams: video.cpp (memories, palette,
// status, reset), video_registers.cpp (the register file), scanline.cpp (the
// engine, the frame buffers and presentation), tiles.cpp and bitmap.cpp (the
// display generators), sprites.cpp and linecop.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/diagnostics.h"
#include "host/host.h"
#include "state/state_io.h"
#include "video/video_snapshot.h"

// What the video needs of its board: the LineCop reads its program from
// system RAM and writes registers through the board's register decoding,
// so its writes reach the maths unit exactly as the processor's do.
class VideoBus {
public:
    virtual const uint8_t* SystemRam() const = 0;  // 512 KB
    virtual void WriteRegisterSpace(uint16_t address, uint16_t value) = 0;
    // The address of the instruction the processor is running, for the
    // event log (asked only while events are recorded).
    virtual uint16_t InstructionAddress() const = 0;

protected:
    ~VideoBus() = default;
};

class TKUVOVideo {
public:
    static constexpr uint32_t kVramSize = 0x80000;
    static constexpr uint32_t kSpriteMemorySize = 0x20000;
    static constexpr uint32_t kPaletteBytes = 0x200;
    static constexpr int kPaletteEntries = 256;
    static constexpr int32_t kCyclesPerLine = 1024;
    static constexpr int32_t kLinesPerFrame = 312;
    static constexpr int32_t kGeneratedLines = 256;
    static constexpr int kColumns = 512;
    static constexpr int32_t kSpriteRedrawLines = 312;
    // The part of the frame buffers that reaches the screen.
    static constexpr int kFirstShownLine = 16;
    static constexpr int kFirstShownColumn = 96;
    static constexpr int kImageWidth = 400;
    static constexpr int kImageHeight = 240;

    enum class DisplayMode : int32_t { Planar = 0, Chunky = 1, Tile = 2 };

    // The picture of one frame as the generators leave it.
    struct FrameBuffers {
        // 8-bit colour indices; rows 256-311 are never written.
        std::array<std::array<uint8_t, kColumns>, kLinesPerFrame> playfield{};
        // 0 = no sprite pixel, else the pixel's colour index in bits 7-0.
        std::array<std::array<uint16_t, kColumns>, kLinesPerFrame> sprites{};
        // The live palette's colours as they were when each shown line was generated.
        std::array<std::array<uint32_t, kPaletteEntries>, kImageHeight> colours{};
        // Which state of the palettes each line's table holds, so an unchanged
        // palette is not copied again.
        std::array<uint32_t, kImageHeight> colourVersion{};
    };

    TKUVOVideo(const DiagLink& diag, Host& host);
    TKUVOVideo(const TKUVOVideo&) = delete;
    TKUVOVideo& operator=(const TKUVOVideo&) = delete;

    void Reset();
    // The board, for the LineCop (null: the LineCop does not run).
    void AttachBus(VideoBus* bus) { bus_ = bus; }

    // Runs the beam on by the cycles of one instruction and generates every
    // line whose 1024 cycles are complete. Returns the raster interrupt
    // request (pending and enabled).
    bool Clock(int32_t tstates) {
        beamCycle_ += tstates;
        if (beamCycle_ >= kCyclesPerLine) [[unlikely]]
            AdvanceLines();
        return rasterPending_ && rasterEnable_;
    }

    // The most cycles the board may gather before it must clock the video:
    // until the line that raises an enabled raster request or finishes the
    // frame's picture, or the next line while the LineCop runs. Lines in
    // between may be generated late, in one batch, because everything else
    // that can see them (a read of the status, the windows, the registers)
    // reaches the video through the board, which clocks it first.
    int32_t CyclesToNextEvent() const;

    uint8_t ReadStatus(uint16_t address) const;
    bool IsRasterPending() const { return rasterPending_; }

    void WritePalette(uint16_t address, uint8_t v);
    void WriteRegister(uint16_t address, uint8_t v);
    void WriteSpriteRegister(uint16_t address, uint8_t v);

    // The 8 KB video window: page x 8 KB plus the low 13 address bits.
    uint8_t ReadVramWindow(uint16_t address) const { return vram_[VramWindowAddress(address)]; }
    void WriteVramWindow(uint16_t address, uint8_t v) { vram_[VramWindowAddress(address)] = v; }
    // The 64 KB write-only video bank: page bits 5-3 pick the 64 KB bank.
    void WriteVramBank(uint16_t address, uint8_t v);
    // The 4 KB write-only sprite window: sprite page x 4 KB plus the low 12 bits.
    void WriteSpriteWindow(uint16_t address, uint8_t v);

    // ---- Saved states (video_state.cpp) -------------------------------------
    // Three chunks: the registers and the engine (beam, raster, window,
    // modes, plane counter, LineCop, sprites, blitter and which frame set
    // holds what), the memories and palettes, and the picture drawn so far in
    // both frame sets, which a snapshot for the history leaves out. The
    // processor is held meanwhile; the display thread may be presenting.
    // A Load refuses what could later index out of range (StateError) and
    // may leave the video half loaded then.
    static constexpr StateTag kStateTag{"VID "};
    static constexpr uint16_t kStateVersion = 1;
    static constexpr StateTag kMemoryStateTag{"VMEM"};
    static constexpr uint16_t kMemoryStateVersion = 1;
    static constexpr StateTag kPictureStateTag{"VPIC"};
    static constexpr uint16_t kPictureStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);
    void SaveMemories(StateWriter& w) const;
    void LoadMemories(StateReader& r);
    void SavePicture(StateWriter& w) const;
    void LoadPicture(StateReader& r);
    // After loading a state without the picture: the frame sets hold lines
    // of another moment, so each line takes the live colours afresh when it
    // is next generated.
    void ForgetLineColours();
    // The status panels and the title as the loaded registers give them.
    void ShowLoadedSettings();

    // ---- Presentation (display thread or headless runner) ------------------
    // Converts the last completed frame into a 400 x 240 image of opaque
    // 32-bit colours: lines 16-255, columns 96-495, sprite pixels over the
    // playfield while sprites are enabled. Safe on any thread.
    void Present(uint32_t* image) const;
    // While on (the debugger has stopped the processor mid-frame), Present
    // shows each line as it was last generated: the frame as far as it has
    // been drawn, the rest from the frame before. Turn it off before the
    // processor runs again.
    void ShowDrawnLines(bool on);

    // ---- Frames nobody will see ---------------------------------------------
    // Everything the emulated program can observe goes on exactly as for a
    // drawn frame (LineCop, raster, plane counter, sprite redraw count); only
    // the pixels are left out. Off, the default, every frame is drawn. On, a
    // frame is drawn only when a request came before its first line; the
    // others leave the picture as it was, so Present keeps showing the newest
    // drawn frame, and the rows that PlayfieldRow, SpriteRow and LineColours
    // give are those of the drawn frames. Both calls are safe on any thread
    // and take effect at the start of the next frame.
    void SetFrameSkipping(bool on) { frameSkipping_.store(on, std::memory_order_relaxed); }
    bool FrameSkipping() const { return frameSkipping_.load(std::memory_order_relaxed); }
    // The viewer's request (the display thread's after each pass): the next
    // frame to start is drawn whole. Const like Present, since it only asks.
    void RequestFrame() const { frameRequested_.store(true, std::memory_order_release); }
    // Whether the frame in progress (or, past its last generated line, the
    // frame just completed) is drawn whole and so is, or will be, shown;
    // true before a frame's first line, which a request or drawing every
    // frame has drawn. Running the processor to show one more frame (a frame
    // advance), whoever finds this false runs on through the next frame as
    // well, after a request. CPU thread, or while the processor stands still.
    bool FrameInProgressDrawn() const;

    // ---- The viewers (video_snapshot.cpp) --------------------------------------
    // The hand-over to the video viewers. At the end of every frame (the
    // wrap from line 311 to 0) while a viewer is open, the video copies
    // itself into the feed's snapshot and publishes it; the board does the
    // same when the debugger stops the processor.
    VideoViewerFeed& Viewers() { return viewers_; }
    // Copies the state now and publishes it (CPU thread, or while the
    // processor stands still), whether or not a viewer is open.
    void CaptureForViewers(bool midFrame);
    // Events are recorded from the next frame's start on (CPU thread: the
    // board, which also keeps the instruction address while they are).
    void SetEventRecording(bool on) { eventRecordingAsked_ = on; }
    bool EventRecording() const { return recordEvents_; }

    // ---- Inspection, for tests and the debugger ----------------------------
    uint8_t Vram(uint32_t address) const { return vram_[address & (kVramSize - 1)]; }
    uint8_t* VramData() { return vram_.data(); }
    uint8_t SpriteMemory(uint32_t address) const { return spriteMemory_[address & (kSpriteMemorySize - 1)]; }
    uint8_t Palette(int palette, uint32_t byte) const {
        return palettes_[palette & 1][byte & (kPaletteBytes - 1)];
    }
    uint32_t Colour(int palette, int entry) const { return colours_[palette & 1][entry & 0xFF]; }
    // The playfield / sprite row of a line as it was last generated, and the
    // colour table it was generated with (lines 16-255). CPU thread only.
    const uint8_t* PlayfieldRow(int line) const { return LatestBuffers(line).playfield[line].data(); }
    const uint16_t* SpriteRow(int line) const { return LatestBuffers(line).sprites[line].data(); }
    const uint32_t* LineColours(int line) const {
        return LatestBuffers(line).colours[line - kFirstShownLine].data();
    }
    DisplayMode Mode() const { return displayMode_; }
    uint8_t VideoPage() const { return videoPage_; }
    uint8_t SpritePage() const { return spritePage_; }
    int TargetPalette() const { return targetPalette_; }
    int LivePalette() const { return livePalette_; }
    int32_t CurrentLine() const { return currentLine_; }
    int32_t BeamCycle() const { return beamCycle_; }
    int32_t SpriteRedrawCount() const { return spriteRedrawCount_; }
    uint32_t PlaneCounter() const { return planeCounter_; }
    uint32_t PlaneAddress(int slot) const { return planeAddress_[slot & 15]; }
    int32_t WindowTop() const { return windowTop_; }
    int32_t WindowBottom() const { return windowBottom_; }
    int32_t WindowLeft() const { return windowLeft_; }
    int32_t WindowRight() const { return windowRight_; }
    bool SpritesEnabled() const { return spritesEnabled_.load(std::memory_order_relaxed); }

    // A palette entry's 12-bit RGB (bits 11-8 red, 7-4 green, 3-0 blue) as
    // opaque ARGB; each 4-bit component lands in the top of its byte, so 0xF
    // becomes 0xF0.
    static constexpr uint32_t ConvertColour(uint8_t low, uint8_t high) {
        const uint32_t red = (high & 0x0Fu) << 4;
        const uint32_t green = low & 0xF0u;
        const uint32_t blue = (low & 0x0Fu) << 4;
        return 0xFF000000u | red << 16 | green << 8 | blue;
    }

private:
    friend class VideoTestAccess;  // tests set up register state directly

    uint32_t VramWindowAddress(uint16_t address) const {
        return (static_cast<uint32_t>(videoPage_) * 0x2000u + (address & 0x1FFFu)) & (kVramSize - 1);
    }
    // Video memory byte at a 19-bit address (reads past the end wrap).
    uint8_t VramAt(uint32_t address) const { return vram_[address & (kVramSize - 1)]; }

    // ---- Scan-line engine (scanline.cpp) -------------------------------------
    void AdvanceLines();
    void GenerateLine(int line);
    void StartFrame();
    // The wrap from line 311 to 0: the frame count, the viewers' snapshot,
    // and a new event log.
    void FrameCompleted();
    // A line of a frame that is not drawn: only what the program can observe.
    void SkipLine(int line);
    FrameBuffers& Back() { return *buffers_[back_]; }
    const FrameBuffers& LatestBuffers(int line) const { return *buffers_[latest_[line]]; }
    void ClearFrameBuffers();

    // ---- Generators ------------------------------------------------------------
    void GenerateTileLine(int line);    // tiles.cpp
    void GenerateBitmapLine(int line);  // bitmap.cpp
    void SkipBitmapLine(int line);      // bitmap.cpp: the plane counter only
    void GenerateSpriteLine(int line);  // sprites.cpp
    void SkipSpriteLine(int line);      // sprites.cpp: the redraw count only
    struct SpriteEntry;
    struct SpriteSettings;
    // Draws the sprites crossing a line into a sprite row (columns 80-495
    // cleared first), with the given entries and register sets.
    void DrawSpriteRow(uint16_t* row, int line, const SpriteSettings& settings) const;
    // A row whose drawing a skipped line put off, drawn now with the
    // settings it was put off with.
    void DrawPutOffSpriteRow(int line);
    void DrawPutOffSpriteRows(uint32_t version);  // those put off with one settings version
    void DrawPutOffSpriteRows();                  // all of them: sprite memory is about to change
    // Before the sprite entries or register sets change: when rows were put
    // off with the settings as they are, keep a copy for them.
    void KeepSpriteSettings();
    void RunLineCop(int line);  // linecop.cpp
    // Columns 96-495 of the playfield row set to colour index 0.
    void ClearShownColumns(uint8_t* row);

    // ---- Sprites (sprites.cpp), blitter (blitter.cpp) ---------------------------
    void WriteSpriteControl(uint8_t v);                // vreg_sprctrl
    void WriteBlitterRegister(unsigned r, uint8_t v);  // r = 0x10-0x1A
    void RunBlit();

    // ---- Register file (video_registers.cpp) ----------------------------------
    void WriteVidCtrl(uint8_t v);
    void WriteWindow(uint8_t v);
    void WriteModeParam(uint8_t v);
    void WriteRasterCtrl(uint8_t v);
    void WritePlaneAddress(uint16_t address, uint8_t v);
    void PostRasterTarget();
    void PostLineCopStart();

    const DiagLink& diag_;
    Host& host_;
    VideoBus* bus_ = nullptr;

    // Memories.
    std::vector<uint8_t> vram_;
    std::vector<uint8_t> spriteMemory_;
    std::array<std::array<uint8_t, kPaletteBytes>, 2> palettes_{};
    std::array<std::array<uint32_t, kPaletteEntries>, 2> colours_{};
    uint32_t colourVersion_ = 0;  // advanced by every palette write and live-palette switch

    // Beam and raster.
    int32_t beamCycle_ = 0;
    int32_t currentLine_ = 0;
    bool rasterPending_ = false;
    bool rasterEnable_ = false;
    bool windowAxis_ = false;  // true: vreg_window sets left/right, false: top/bottom
    uint16_t rasterTarget_ = 0;

    // Display window and mode.
    int32_t windowTop_ = 0;
    int32_t windowBottom_ = 160;
    int32_t windowLeft_ = 0;
    int32_t windowRight_ = 256;
    int32_t windowWidth_ = 0;
    int32_t windowHeight_ = 0;
    DisplayMode displayMode_ = DisplayMode::Planar;
    bool extendedTileMode_ = false;
    bool blankOpaque_ = false;     // vreg_vidctrl bit 2
    bool leftEdgeMask_ = false;    // vreg_vidctrl bit 1
    bool playfieldSwap_ = false;   // vreg_ext_vidctrl bit 1
    bool extendedChunky_ = false;  // label only
    bool dualPlayfield_ = false;
    std::array<bool, 2> mapBufferSelect_{};
    std::array<bool, 2> tileBankSelect_{};
    bool tiles8x8_ = false;
    std::array<uint8_t, 2> yScroll_{};  // stored; the picture does not scroll
    uint8_t lineDrawColour_ = 0;
    uint8_t chunkyPixelWidth_ = 1;  // stored; no effect on the picture

    // Memory windows and palettes.
    uint8_t videoPage_ = 0;   // 6 bits
    uint8_t spritePage_ = 0;  // 5 bits
    uint8_t targetPalette_ = 0;
    uint8_t livePalette_ = 0;

    // Bitmap modes.
    uint8_t planeCount_ = 0;  // planes minus one
    std::array<uint32_t, 16> planeAddress_{};
    uint32_t planeCounter_ = 0;
    uint8_t planeModulo_ = 0;

    // LineCop.
    uint16_t lineCopStart_ = 0;
    uint16_t lineCopPC_ = 0;
    uint16_t lineCopPointer_ = 0;
    bool lineCopRunning_ = false;
    uint16_t lineCopWaitLine_ = 0;

    // Sprites.
    struct SpriteEntry {
        uint16_t definition = 0;                           // 9 bits: 256-byte block of the first line
        uint16_t x = 0;                                    // 9 bits
        uint16_t y = 0;                                    // 9 bits
        uint8_t height = 0;                                // 16-240 lines, a multiple of 16
        bool flag1 = false, flag2 = false, flag3 = false;  // no effect on the picture
    };
    // What the sprite generator draws from besides sprite memory.
    struct SpriteSettings {
        std::array<SpriteEntry, 128> entries{};
        bool split = false;     // split register sets
        bool upperSet = false;  // with split: sprites 64-127
    };
    SpriteSettings spriteSettings_;
    uint8_t spriteControl_ = 0;  // last vreg_sprctrl value
    std::atomic<bool> spritesEnabled_{false};
    uint8_t spriteHeightMode_ = 0;
    int32_t spriteRedrawCount_ = kSpriteRedrawLines;
    // Per generated line, which frame set holds its newest sprite row: 0 both,
    // 1 set 0, 2 set 1. Rows left alone are copied across once, so both sets
    // show what was generated last.
    std::array<uint8_t, kGeneratedLines> spriteRowHolder_{};
    // Rows whose redraw fell in a skipped frame: the holder's set has yet to
    // be drawn, with the settings of that moment (the version they were put
    // off with: the current settings, or a copy kept when they changed).
    // Sprite memory is not copied: it is drawn from before it changes, so the
    // rows come out exactly as they would have then.
    static constexpr uint32_t kKeptSpriteSettings = 8;  // a power of two
    std::array<bool, kGeneratedLines> spriteRowPutOff_{};
    std::array<uint32_t, kGeneratedLines> spriteRowVersion_{};
    bool spriteRowsPutOff_ = false;       // any rows
    bool spriteSettingsPutOff_ = false;   // any rows with the current settings
    uint32_t spriteSettingsVersion_ = 0;  // advanced when a copy is kept
    struct KeptSpriteSettings {
        uint32_t version = 0;
        bool used = false;  // rows may still refer to it
        SpriteSettings settings;
    };
    std::array<KeptSpriteSettings, kKeptSpriteSettings> keptSpriteSettings_{};

    // Blitter.
    uint16_t blitSource_ = 0;       // within its bank
    uint16_t blitDestination_ = 0;  // within its bank
    uint8_t blitSourceModLow_ = 0;
    uint8_t blitDestinationModLow_ = 0;
    uint8_t blitHeight_ = 0;  // rows minus one
    uint8_t blitWidth_ = 0;   // bytes per row minus one
    uint8_t blitMisc_ = 0;
    uint8_t blitSourceBank_ = 0;       // 3 bits
    uint8_t blitDestinationBank_ = 0;  // 3 bits
    int16_t blitSourceModulo_ = 0;     // 10-bit signed, from misc bits 1-0 and the low byte
    int16_t blitDestinationModulo_ = 0;

    // Frame buffers: the engine generates into the back set; when line 255 is
    // done the sets change places under the lock, so presentation always
    // reads one whole frame.
    std::array<std::unique_ptr<FrameBuffers>, 2> buffers_;
    int back_ = 0;
    std::array<uint8_t, kLinesPerFrame> latest_{};  // which set holds each line's newest row
    mutable std::mutex frameMutex_;
    bool showDrawnLines_ = false;  // under frameMutex_

    // Viewers: the feed, the frames completed since the reset, and the event
    // log of the frame in progress (recorded only while recordEvents_).
    VideoViewerFeed viewers_;
    uint64_t framesCompleted_ = 0;
    bool eventRecordingAsked_ = false;
    bool recordEvents_ = false;  // taken from eventRecordingAsked_ at a frame's start
    VideoEvent::Source eventSource_ = VideoEvent::Source::Processor;  // LineCop while it runs
    std::vector<VideoEvent> events_;                                  // reserved to VideoSnapshot::kMaxEvents
    uint32_t eventsDropped_ = 0;
    // Adds an event where the beam is now, from eventSource_ (the beam's own
    // for RasterRaised); null when the log is full (counted as dropped).
    [[gnu::cold]] VideoEvent* RecordEvent(VideoEvent::Kind kind, uint16_t address, uint8_t value);

    // Frames nobody will see: the owner's mode and the viewer's request,
    // taken when a frame starts. drawing_ says whether the lines of the frame
    // in progress are drawn, frameWhole_ whether all of them are (only a
    // whole frame is handed to presentation).
    std::atomic<bool> frameSkipping_{false};
    mutable std::atomic<bool> frameRequested_{false};
    bool drawing_ = true;
    bool frameWhole_ = true;
};
