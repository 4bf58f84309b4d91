// The hand-over of video snapshots to the viewers, and the video's copy of
// itself into one.
#include "video/video_snapshot.h"

#include <algorithm>

#include "video/video.h"

namespace {

// Every buffer is sized here so that the capture can std::copy into it without resizing. Reserving
// events to kMaxEvents lets assign refill it without allocating.
std::unique_ptr<VideoSnapshot> MakeSnapshot() {
    auto s = std::make_unique<VideoSnapshot>();
    s->vram.resize(0x80000);
    s->spriteMemory.resize(0x20000);
    s->lineCopProgram.resize(0x10000);
    s->lineColours.resize(VideoSnapshot::kShownLines);
    s->events.reserve(VideoSnapshot::kMaxEvents);
    return s;
}

}  // namespace

VideoViewerFeed::VideoViewerFeed()
    : writing_(MakeSnapshot()), ready_(MakeSnapshot()), reading_(MakeSnapshot()) {}

VideoViewerFeed::~VideoViewerFeed() = default;

// The swap turns the filled snapshot into the ready one and gives the emulation the previous ready
// snapshot to overwrite next. A ready snapshot that was never taken is therefore replaced, and
// fresh_ stays set.
void VideoViewerFeed::Publish() {
    {
        std::lock_guard lock(lock_);
        std::swap(writing_, ready_);
        fresh_ = true;
    }
    // This is only a counter, so it is updated outside the lock with relaxed ordering.
    published_.fetch_add(1, std::memory_order_relaxed);
}

const VideoSnapshot* VideoViewerFeed::TakeNewest() {
    std::lock_guard lock(lock_);
    if (!fresh_) return nullptr;
    // The snapshot read before goes back to ready_, where a later Publish may hand it to the
    // emulation. Publish never swaps reading_, so the pointer returned stays valid until the next
    // call.
    std::swap(ready_, reading_);
    fresh_ = false;
    haveReading_ = true;
    return reading_.get();
}

// ---- The video's copy of itself -----------------------------------------------

void TKUVOVideo::CaptureForViewers(bool midFrame) {
    // The capture writes into writing_, which only the emulation thread uses until Publish swaps
    // it under the lock.
    VideoSnapshot& s = viewers_.BeginCapture();
    s.frame = framesCompleted_;
    s.midFrame = midFrame;
    s.line = currentLine_;
    // At a frame's end the engine may still have lines of a batch to
    // generate: the beam stands at the new frame's start.
    s.cycle = midFrame ? beamCycle_ : 0;

    std::copy(vram_.begin(), vram_.end(), s.vram.begin());
    std::copy(spriteMemory_.begin(), spriteMemory_.end(), s.spriteMemory.begin());
    if (bus_ != nullptr) {
        // The program area is the 0x10000 bytes of system RAM from 0x70000. Without a bus, the
        // area is zeros.
        const uint8_t* program = bus_->SystemRam() + 0x70000;
        std::copy(program, program + s.lineCopProgram.size(), s.lineCopProgram.begin());
    } else {
        std::fill(s.lineCopProgram.begin(), s.lineCopProgram.end(), uint8_t{0});
    }
    s.palettes = palettes_;
    s.colours = colours_;
    // Row n holds frame line n + kFirstShownLine, taken from the buffers that LatestBuffers gives
    // for that line.
    for (int row = 0; row < VideoSnapshot::kShownLines; ++row)
        s.lineColours[row] = LatestBuffers(row + kFirstShownLine).colours[row];

    VideoRegisterView& r = s.registers;
    r.mode = static_cast<int>(displayMode_);
    r.extendedTileMode = extendedTileMode_;
    r.tiles8x8 = tiles8x8_;
    r.dualPlayfield = dualPlayfield_;
    r.playfieldSwap = playfieldSwap_;
    r.mapBufferSelect = mapBufferSelect_;
    r.tileBankSelect = tileBankSelect_;
    r.blankOpaque = blankOpaque_;
    r.leftEdgeMask = leftEdgeMask_;
    r.extendedChunky = extendedChunky_;
    r.yScroll = yScroll_;
    r.chunkyPixelWidth = chunkyPixelWidth_;
    r.windowTop = windowTop_;
    r.windowBottom = windowBottom_;
    r.windowLeft = windowLeft_;
    r.windowRight = windowRight_;
    r.videoPage = videoPage_;
    r.spritePage = spritePage_;
    r.targetPalette = targetPalette_;
    r.livePalette = livePalette_;
    r.planeCount = planeCount_;
    r.planeAddress = planeAddress_;
    r.planeCounter = planeCounter_;
    r.planeModulo = planeModulo_;
    r.rasterTarget = rasterTarget_;
    r.rasterEnable = rasterEnable_;
    r.rasterPending = rasterPending_;
    r.lineCopStart = lineCopStart_;
    r.lineCopPC = lineCopPC_;
    r.lineCopPointer = lineCopPointer_;
    r.lineCopWaitLine = lineCopWaitLine_;
    r.lineCopRunning = lineCopRunning_;
    r.spriteControl = spriteControl_;
    r.spritesEnabled = spritesEnabled_.load(std::memory_order_relaxed);
    r.spriteSplit = spriteSettings_.split;
    r.spriteUpperSet = spriteSettings_.upperSet;
    r.spriteHeightMode = spriteHeightMode_;

    // All 128 entries are copied, including sprites that are off or not in the set in use.
    for (size_t n = 0; n < s.sprites.size(); ++n) {
        const SpriteEntry& e = spriteSettings_.entries[n];
        VideoSpriteView& v = s.sprites[n];
        v.definition = e.definition;
        v.x = e.x;
        v.y = e.y;
        v.height = e.height;
        v.flag1 = e.flag1;
        v.flag2 = e.flag2;
        v.flag3 = e.flag3;
    }

    // Both hold at most kMaxEvents, so this stays within the reserve.
    s.eventsRecorded = recordEvents_;
    s.events.assign(events_.begin(), events_.end());
    s.eventsDropped = eventsDropped_;
    viewers_.Publish();
}

// Cold: called only while events are recorded.
VideoEvent* TKUVOVideo::RecordEvent(VideoEvent::Kind kind, uint16_t address, uint8_t value) {
    // When the buffer is full the event is only counted and null is returned, so callers must
    // check the result before filling fields such as the blit ones.
    if (events_.size() >= VideoSnapshot::kMaxEvents) {
        ++eventsDropped_;
        return nullptr;
    }
    VideoEvent& e = events_.emplace_back();
    e.kind = kind;
    // A raster match is always attributed to the beam, whatever eventSource_ says.
    e.source = kind == VideoEvent::Kind::RasterRaised ? VideoEvent::Source::Beam : eventSource_;
    e.line = static_cast<uint16_t>(currentLine_);
    e.address = address;
    e.value = value;
    switch (e.source) {
        case VideoEvent::Source::Processor:
            e.cycle = static_cast<uint16_t>(beamCycle_);
            e.pc = bus_ != nullptr ? bus_->InstructionAddress() : 0;
            break;
        case VideoEvent::Source::LineCop:
            // It acts at the start of its line; its PC is past the word it runs.
            e.cycle = 0;
            // A word is two bytes, so a PC of 0x0102 records the word at 0x0100.
            e.pc = static_cast<uint16_t>(lineCopPC_ - 2);
            break;
        case VideoEvent::Source::Beam: e.cycle = 0; break;
    }
    // Palette writes land in the target palette, so that is the palette recorded with the event.
    if (kind == VideoEvent::Kind::Palette) e.palette = targetPalette_;
    return &e;
}
