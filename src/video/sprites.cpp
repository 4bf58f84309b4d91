// The sprite generator: 128 sprites, 16 pixels wide and 16-240 lines tall,
// one byte per pixel from sprite memory (0 is transparent), drawn into the
// sprite rows that presentation lays over the playfield.
//
// Rebuilding the rows costs something only while the redraw count runs: every
// change that can alter the sprites' picture sets it to 312 lines, more than
// the 256 generated per frame, and once it runs out the rows are reused.
#include <algorithm>
#include <cstring>

#include "video/video.h"
#include "video/video_formats.h"

namespace {

// The part of a sprite row the generator clears before drawing.
constexpr int kClearFrom = 80;
constexpr int kClearTo = 496;

}  // namespace

void TKUVOVideo::WriteSpriteRegister(uint16_t address, uint8_t v) {
    const unsigned n = (address >> 2) & 0x7Fu;
    if (recordEvents_) [[unlikely]]
        RecordEvent(VideoEvent::Kind::SpriteRegister, address, v);
    // With split register sets the last entry of each half is out of reach.
    if (spriteSettings_.split && (n & 0x3Fu) == 0x3Fu) return;
    if (spriteSettingsPutOff_) KeepSpriteSettings();
    spriteRedrawCount_ = kSpriteRedrawLines;

    SpriteEntry& s = spriteSettings_.entries[n];
    switch (address & 3u) {
        case 0: s.x = static_cast<uint16_t>((s.x & 0x100u) | v); break;
        case 1: {
            s.x = static_cast<uint16_t>((s.x & 0xFFu) | (v & 0x01u) << 8);
            s.y = static_cast<uint16_t>((s.y & 0xFFu) | (v & 0x02u) << 7);
            s.definition = static_cast<uint16_t>((s.definition & 0xFFu) | (v & 0x04u) << 6);
            s.flag1 = (v & 0x08u) != 0;
            const unsigned mode = spriteHeightMode_ & 3u;
            const uint8_t height = v & video_format::kSpriteHeightMask[mode];
            s.height = height != 0 ? height : video_format::kSpriteHeightIfZero[mode];
            s.flag2 = (mode & 1u) != 0 && (v & 0x80u) != 0;
            s.flag3 = (mode & 2u) != 0 && (v & 0x40u) != 0;
            break;
        }
        case 2: s.y = static_cast<uint16_t>((s.y & 0x100u) | v); break;
        default: s.definition = static_cast<uint16_t>((s.definition & 0x100u) | v); break;
    }
}

void TKUVOVideo::WriteSpriteControl(uint8_t v) {
    if (spriteSettingsPutOff_) KeepSpriteSettings();
    spriteControl_ = v;
    spritesEnabled_.store((v & 0x01u) != 0, std::memory_order_relaxed);
    spriteSettings_.upperSet = (v & 0x04u) != 0;
    spriteSettings_.split = (v & 0x08u) != 0;
    spriteHeightMode_ = static_cast<uint8_t>((v >> 4) & 3u);
    spriteRedrawCount_ = kSpriteRedrawLines;
}

void TKUVOVideo::GenerateSpriteLine(int line) {
    uint16_t* row = Back().sprites[line].data();
    uint8_t& holder = spriteRowHolder_[line];

    if (!spritesEnabled_.load(std::memory_order_relaxed) || spriteRedrawCount_ <= 0) {
        // The row stays as it was last generated: drawn now if a skipped
        // frame put that off. It may sit in the other frame set; bring it
        // over once so both sets show it. (After a reset both sets are clear
        // and no set holds a newer row.)
        if (spriteRowPutOff_[line]) DrawPutOffSpriteRow(line);
        if (holder != 0 && holder != back_ + 1) {
            const auto& newest = buffers_[holder - 1]->sprites[line];
            std::copy(newest.begin(), newest.end(), row);
            holder = 0;
        }
        return;
    }
    --spriteRedrawCount_;
    holder = static_cast<uint8_t>(back_ + 1);
    spriteRowPutOff_[line] = false;
    DrawSpriteRow(row, line, spriteSettings_);
}

void TKUVOVideo::SkipSpriteLine(int line) {
    // Rows that stay are brought over between the sets by the next drawn
    // frame, which generates into the same set.
    if (!spritesEnabled_.load(std::memory_order_relaxed) || spriteRedrawCount_ <= 0) return;
    --spriteRedrawCount_;
    spriteRowHolder_[line] = static_cast<uint8_t>(back_ + 1);
    spriteRowPutOff_[line] = true;
    spriteRowVersion_[line] = spriteSettingsVersion_;
    spriteRowsPutOff_ = true;
    spriteSettingsPutOff_ = true;
}

void TKUVOVideo::KeepSpriteSettings() {
    // The copy goes where the copy kept kKeptSpriteSettings changes ago was;
    // rows still put off with that one are drawn first.
    KeptSpriteSettings& kept = keptSpriteSettings_[spriteSettingsVersion_ & (kKeptSpriteSettings - 1)];
    if (kept.used) DrawPutOffSpriteRows(kept.version);
    kept.version = spriteSettingsVersion_;
    kept.used = true;
    kept.settings = spriteSettings_;
    ++spriteSettingsVersion_;
    spriteSettingsPutOff_ = false;
}

void TKUVOVideo::DrawPutOffSpriteRow(int line) {
    const uint32_t version = spriteRowVersion_[line];
    const SpriteSettings& settings = version == spriteSettingsVersion_
                                         ? spriteSettings_
                                         : keptSpriteSettings_[version & (kKeptSpriteSettings - 1)].settings;
    // Put off in a skipped frame, so in the set that frame generated into.
    DrawSpriteRow(buffers_[spriteRowHolder_[line] - 1]->sprites[line].data(), line, settings);
    spriteRowPutOff_[line] = false;
}

void TKUVOVideo::DrawPutOffSpriteRows(uint32_t version) {
    for (int line = 0; line < kGeneratedLines; ++line)
        if (spriteRowPutOff_[line] && spriteRowVersion_[line] == version) DrawPutOffSpriteRow(line);
}

void TKUVOVideo::DrawPutOffSpriteRows() {
    for (int line = 0; line < kGeneratedLines; ++line)
        if (spriteRowPutOff_[line]) DrawPutOffSpriteRow(line);
    spriteRowsPutOff_ = false;
    spriteSettingsPutOff_ = false;
    for (KeptSpriteSettings& kept : keptSpriteSettings_) kept.used = false;
}

void TKUVOVideo::DrawSpriteRow(uint16_t* row, int line, const SpriteSettings& settings) const {
    std::fill(row + kClearFrom, row + kClearTo, uint16_t{0});
    const video_format::SpriteRange range = video_format::SpritesDrawn(settings.split, settings.upperSet);
    const auto first = static_cast<unsigned>(range.first);
    const auto last = static_cast<unsigned>(range.last);
    const uint8_t* memory = spriteMemory_.data();
    for (unsigned n = first; n <= last; ++n) {
        const SpriteEntry& s = settings.entries[n];
        // Above the sprite the difference wraps to a large number.
        const unsigned k = static_cast<unsigned>(line) - s.y;
        if (k >= s.height) continue;

        // A line's 16 bytes never straddle the 17-bit wrap since they start
        // on a multiple of 16.
        const uint8_t* src = memory + video_format::SpriteLineAddress(s.definition, k);
        uint16_t* dst = row + s.x;
        if (s.x <= kColumns - 16) [[likely]] {
            // Through local copies and without branches, so the compiler
            // turns the 16 pixels into a vector blend.
            uint8_t pixels[16];
            uint16_t out[16];
            std::memcpy(pixels, src, sizeof pixels);
            std::memcpy(out, dst, sizeof out);
            for (int j = 0; j < 16; ++j) {
                const auto keep = static_cast<uint16_t>((pixels[j] - 1) >> 16);  // all ones for 0
                out[j] = static_cast<uint16_t>((out[j] & keep) | pixels[j]);
            }
            std::memcpy(dst, out, sizeof out);
        } else {
            // Columns 512 and above are not there.
            const int width = kColumns - s.x;
            for (int j = 0; j < width; ++j)
                if (src[j] != 0) dst[j] = src[j];
        }
    }
}
