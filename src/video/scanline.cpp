// The scan-line engine: 1024 processor cycles per line, 312 lines per frame.
// Each completed line runs, in this order, the LineCop, the copy of the live
// palette, the sprite generator, the display generator of the current mode,
// the window border clears, the line advance, the raster compare and the
// frame wrap. Also the double-buffered hand-over of finished frames.
#include <algorithm>
#include <cstdint>

#include "video/video.h"

void TKUVOVideo::AdvanceLines() {
    while (beamCycle_ >= kCyclesPerLine) {
        beamCycle_ -= kCyclesPerLine;
        GenerateLine(currentLine_);
        ++currentLine_;
        const bool rasterMatch = currentLine_ == rasterTarget_;
        if (currentLine_ == kLinesPerFrame) {
            currentLine_ = 0;
            planeCounter_ = 0;
            if (lineCopRunning_) {
                lineCopPC_ = lineCopStart_;
                lineCopWaitLine_ = 0;
            }
            FrameCompleted();
        }
        // A match at the wrap (target 312) belongs to the new frame's line 0.
        if (rasterMatch) {
            if (recordEvents_ && !rasterPending_) [[unlikely]]
                RecordEvent(VideoEvent::Kind::RasterRaised, 0, 0);
            rasterPending_ = true;
        }
    }
}

void TKUVOVideo::FrameCompleted() {
    ++framesCompleted_;
    if (viewers_.Wanted()) [[unlikely]]
        CaptureForViewers(false);
    // The next frame's log.
    events_.clear();
    eventsDropped_ = 0;
    recordEvents_ = eventRecordingAsked_;
}

int32_t TKUVOVideo::CyclesToNextEvent() const {
    // Completions, counting the line being drawn as the first, until the
    // line advance reaches `line` (1-312; 312 is the wrap).
    auto completionsUntil = [this](int line) {
        return (line - 1 - currentLine_ + kLinesPerFrame) % kLinesPerFrame + 1;
    };
    int lines = 1;
    if (!lineCopRunning_) {  // the LineCop reads system RAM, which the processor writes unseen
        lines = completionsUntil(kGeneratedLines);  // the last generated line completes
        if (rasterEnable_ && !rasterPending_ && rasterTarget_ >= 1 && rasterTarget_ <= kLinesPerFrame)
            lines = std::min(lines, completionsUntil(rasterTarget_));
    }
    return (lines - 1) * kCyclesPerLine + (kCyclesPerLine - beamCycle_);
}

void TKUVOVideo::StartFrame() {
    // Taken only when skipping, so a request made while every frame is drawn
    // still counts for the first frame after skipping is turned on.
    drawing_ = !frameSkipping_.load(std::memory_order_relaxed) ||
               frameRequested_.exchange(false, std::memory_order_acquire);
    frameWhole_ = drawing_;
}

bool TKUVOVideo::FrameInProgressDrawn() const { return currentLine_ == 0 || frameWhole_; }

void TKUVOVideo::SkipLine(int line) {
    SkipSpriteLine(line);
    if (displayMode_ != DisplayMode::Tile) SkipBitmapLine(line);
    // A skipped frame is not handed over: the sets stay where they are, so
    // presentation goes on showing the newest drawn frame.
}

void TKUVOVideo::GenerateLine(int line) {
    if (lineCopRunning_) {
        // Its writes reach the registers through the board like the processor's.
        eventSource_ = VideoEvent::Source::LineCop;
        RunLineCop(line);
        eventSource_ = VideoEvent::Source::Processor;
    }
    if (line >= kGeneratedLines) return;
    if (line == 0) StartFrame();
    if (!drawing_) {
        SkipLine(line);
        return;
    }

    FrameBuffers& back = Back();
    if (line >= kFirstShownLine && back.colourVersion[line - kFirstShownLine] != colourVersion_) {
        back.colours[line - kFirstShownLine] = colours_[livePalette_];
        back.colourVersion[line - kFirstShownLine] = colourVersion_;
    }
    GenerateSpriteLine(line);
    if (displayMode_ == DisplayMode::Tile)
        GenerateTileLine(line);
    else
        GenerateBitmapLine(line);

    // The 16 columns from the window's right edge, and with the left-edge
    // mask the 16 from its left edge, are always colour index 0.
    uint8_t* row = back.playfield[line].data();
    std::fill_n(row + windowRight_, std::min(16, kColumns - windowRight_), uint8_t{0});
    if (leftEdgeMask_) std::fill_n(row + windowLeft_, 16, uint8_t{0});
    latest_[line] = static_cast<uint8_t>(back_);

    if (line == kGeneratedLines - 1 && frameWhole_) {
        std::lock_guard lock(frameMutex_);
        back_ ^= 1;
    }
}

void TKUVOVideo::ClearShownColumns(uint8_t* row) {
    std::fill_n(row + kFirstShownColumn, kImageWidth, uint8_t{0});
}

void TKUVOVideo::ClearFrameBuffers() {
    std::lock_guard lock(frameMutex_);
    for (auto& buffers : buffers_) {
        if (!buffers)
            buffers = std::make_unique<FrameBuffers>();
        else
            *buffers = FrameBuffers{};
        for (auto& table : buffers->colours) table.fill(ConvertColour(0, 0));  // opaque black
        buffers->colourVersion.fill(UINT32_MAX);                               // copy at the first line
    }
    back_ = 0;
    latest_.fill(0);
    // Both sets are clear, so no row is newer in one of them.
    spriteRowHolder_.fill(0);
    spriteRowPutOff_.fill(false);
    spriteRowsPutOff_ = false;
    spriteSettingsPutOff_ = false;
    for (KeptSpriteSettings& kept : keptSpriteSettings_) kept.used = false;
    drawing_ = frameWhole_ = true;
}

void TKUVOVideo::ShowDrawnLines(bool on) {
    // A stop in a frame that is not being drawn: its lines from here on are
    // (those before show as they were last drawn); it is not a whole frame.
    if (on) drawing_ = true;
    std::lock_guard lock(frameMutex_);
    showDrawnLines_ = on;
}

void TKUVOVideo::Present(uint32_t* image) const {
    const bool sprites = spritesEnabled_.load(std::memory_order_relaxed);
    std::lock_guard lock(frameMutex_);
    for (int y = 0; y < kImageHeight; ++y) {
        const int line = y + kFirstShownLine;
        // latest_ is only read while the processor stands still.
        const FrameBuffers& front = *buffers_[showDrawnLines_ ? latest_[line] : back_ ^ 1];
        const uint32_t* colours = front.colours[y].data();
        const uint8_t* playfield = front.playfield[line].data() + kFirstShownColumn;
        const uint16_t* sprite = front.sprites[line].data() + kFirstShownColumn;
        uint32_t* out = image + y * kImageWidth;
        if (sprites) {
            for (int x = 0; x < kImageWidth; ++x)
                out[x] = colours[sprite[x] != 0 ? (sprite[x] & 0xFF) : playfield[x]];
        } else {
            for (int x = 0; x < kImageWidth; ++x) out[x] = colours[playfield[x]];
        }
    }
}
