// What the video viewers see of the video hardware: a copy of its memories,
// palettes and registers, the LineCop's program area and the events of one
// frame, taken by the emulation itself (at the end of each frame while a
// viewer is open, and whenever the debugger stops the processor) and handed
// to the user-interface thread through a VideoViewerFeed. The viewers never
// read the running emulation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One thing that happened to the video hardware during a frame, where the
// beam was at the time.
struct VideoEvent {
    enum class Source : uint8_t {
        Processor,  // a write of the Z80 (pc: the instruction's address)
        LineCop,    // a write of the LineCop (pc: its word's offset in the program area)
        Beam,       // the scan-line engine itself (pc: 0)
    };
    enum class Kind : uint8_t {
        Register,            // address 0x200-0x3FF of the register space
        Palette,             // address 0x000-0x1FF: a byte of the target palette
        SpriteRegister,      // address 0x400-0x5FF
        RasterRaised,        // the raster compare matched: the request is pending (address 0)
        RasterAcknowledged,  // a write of vreg_raster_ctrl with bit 7 cleared a pending request
        Blit,                // the blitter copied (address 0x217, blit_width; value 0; blit fields below)
    };
    Source source = Source::Processor;
    Kind kind = Kind::Register;
    uint16_t line = 0;     // 0-311: the scan line being generated
    uint16_t cycle = 0;    // 0-1023: the processor cycle within that line
    uint16_t address = 0;  // the register-space address written (0x000-0x7FF)
    uint8_t value = 0;     // the byte written
    uint8_t palette = 0;   // Palette: the target palette written (0 or 1)
    uint16_t pc = 0;
    // Blit: the 19-bit source and destination and the size in bytes and rows.
    uint32_t blitSource = 0;
    uint32_t blitDestination = 0;
    uint16_t blitWidth = 0;
    uint16_t blitHeight = 0;
};

// The register state the viewers decode with, as the video holds it.
struct VideoRegisterView {
    int mode = 0;  // 0 planar, 1 chunky, 2 tile (TKUVOVideo::DisplayMode)
    bool extendedTileMode = false;
    bool tiles8x8 = false;
    bool dualPlayfield = false;
    bool playfieldSwap = false;
    std::array<bool, 2> mapBufferSelect{};
    std::array<bool, 2> tileBankSelect{};
    bool blankOpaque = false;
    bool leftEdgeMask = false;
    bool extendedChunky = false;
    std::array<uint8_t, 2> yScroll{};  // stored by the hardware, not applied to the picture
    uint8_t chunkyPixelWidth = 1;
    int32_t windowTop = 0, windowBottom = 160, windowLeft = 0, windowRight = 256;

    uint8_t videoPage = 0;
    uint8_t spritePage = 0;
    uint8_t targetPalette = 0;
    uint8_t livePalette = 0;

    uint8_t planeCount = 0;  // planes minus one
    std::array<uint32_t, 16> planeAddress{};
    uint32_t planeCounter = 0;
    uint8_t planeModulo = 0;

    uint16_t rasterTarget = 0;
    bool rasterEnable = false;
    bool rasterPending = false;

    uint16_t lineCopStart = 0;
    uint16_t lineCopPC = 0;
    uint16_t lineCopPointer = 0;
    uint16_t lineCopWaitLine = 0;
    bool lineCopRunning = false;

    uint8_t spriteControl = 0;  // the last vreg_sprctrl value
    bool spritesEnabled = false;
    bool spriteSplit = false;
    bool spriteUpperSet = false;
    uint8_t spriteHeightMode = 0;
};

// One sprite register entry.
struct VideoSpriteView {
    uint16_t definition = 0;  // 9 bits: the 256-byte block of its first line
    uint16_t x = 0;           // 9 bits: frame buffer column
    uint16_t y = 0;           // 9 bits: scan line
    uint8_t height = 0;       // 16-240
    bool flag1 = false, flag2 = false, flag3 = false;
};

struct VideoSnapshot {
    static constexpr int kShownLines = 240;  // lines 16-255
    static constexpr size_t kMaxEvents = 16384;

    uint64_t frame = 0;     // frames completed since the last reset when taken
    bool midFrame = false;  // taken at a stop, not at a frame's end
    int32_t line = 0;       // the beam when taken
    int32_t cycle = 0;

    std::vector<uint8_t> vram;            // 512 KB
    std::vector<uint8_t> spriteMemory;    // 128 KB
    std::vector<uint8_t> lineCopProgram;  // 64 KB: system RAM 0x70000-0x7FFFF
    std::array<std::array<uint8_t, 512>, 2> palettes{};
    std::array<std::array<uint32_t, 256>, 2> colours{};  // opaque ARGB of each entry
    // The live palette's colours each shown line (16-255) was last drawn with.
    std::vector<std::array<uint32_t, 256>> lineColours;  // kShownLines rows
    VideoRegisterView registers;
    std::array<VideoSpriteView, 128> sprites{};

    // The frame's events in the order they happened (at a stop: so far).
    // Empty while event recording is off; eventsDropped counts those beyond
    // kMaxEvents.
    bool eventsRecorded = false;
    std::vector<VideoEvent> events;
    uint32_t eventsDropped = 0;
};

// The hand-over between the emulation and the viewers: three snapshots
// passed round under a short lock, so the emulation never waits for the
// user interface and never allocates once all three exist.
class VideoViewerFeed {
public:
    VideoViewerFeed();
    ~VideoViewerFeed();
    VideoViewerFeed(const VideoViewerFeed&) = delete;
    VideoViewerFeed& operator=(const VideoViewerFeed&) = delete;

    // Whether any viewer is open (snapshots are taken), and whether the
    // events window is (events are recorded). Any thread.
    void SetWanted(bool on) { wanted_.store(on, std::memory_order_relaxed); }
    bool Wanted() const { return wanted_.load(std::memory_order_relaxed); }
    void SetEventsWanted(bool on) { eventsWanted_.store(on, std::memory_order_relaxed); }
    bool EventsWanted() const { return eventsWanted_.load(std::memory_order_relaxed); }

    // Emulation side: fill the snapshot that Begin returns, then Publish it.
    VideoSnapshot& BeginCapture() { return *writing_; }
    void Publish();

    // Viewer side: the newest published snapshot, when one came since the
    // last call (null otherwise). It stays the caller's until the next call.
    const VideoSnapshot* TakeNewest();
    // The snapshot the last TakeNewest returned (null before any).
    const VideoSnapshot* Current() const { return haveReading_ ? reading_.get() : nullptr; }
    // How many snapshots were published (any thread).
    uint64_t Published() const { return published_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> wanted_{false};
    std::atomic<bool> eventsWanted_{false};
    std::atomic<uint64_t> published_{0};
    std::mutex lock_;
    std::unique_ptr<VideoSnapshot> writing_;  // the emulation's
    std::unique_ptr<VideoSnapshot> ready_;    // under lock_
    std::unique_ptr<VideoSnapshot> reading_;  // the viewers'
    bool fresh_ = false;                      // under lock_: ready_ is newer than reading_
    bool haveReading_ = false;
};
