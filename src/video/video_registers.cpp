// The video register file at 0x200-0x3FF: video control, blitter, line-draw
// and plane address registers, each with its diagnostic message.
//
// Only address bits 6-0 select a register, so 0x280-0x3FF repeat 0x200-0x27F.
// The board sends 0x208-0x20A to the maths assist, which leaves their mirrors
// (0x288 and so on) as the only way to reach registers 8-10 here.
#include <string>

#include "video/video.h"

namespace {

// Gives 0 or 1, so a single register bit can be stored straight into an int or bool field.
int Bit(uint8_t v, int bit) { return (v >> bit) & 1; }

}  // namespace

// Only the low seven address bits select a register, and r >> 4 picks the group: 0 video control,
// 1 blitter, 2-3 line-draw, 4-7 plane addresses. Only group 0 reaches the second switch. For
// example, 0x2A5 gives r = 0x25, group 2, and a line-draw message that shows 0x2A5 as written.
void TKUVOVideo::WriteRegister(uint16_t address, uint8_t v) {
    const uint32_t r = address & 0x7F;
    const int full = address;  // messages show the address as written
    if (recordEvents_) [[unlikely]] {
        // The event is recorded before the write acts, so an acknowledge is told apart from a
        // plain register write only while rasterPending_ is still set; once WriteRasterCtrl has
        // cleared it, a later acknowledge is recorded as a Register event.
        const bool acknowledge = r == 0x04 && (v & 0x80) != 0 && rasterPending_;
        RecordEvent(acknowledge ? VideoEvent::Kind::RasterAcknowledged : VideoEvent::Kind::Register, address,
                    v);
    }
    switch (r >> 4) {
        case 0: break;  // video control, below
        case 1:
            // 0x10-0x1A go to the blitter, and 0x1B-0x1F only produce a message.
            if (r <= 0x1A) {
                WriteBlitterRegister(r, v);  // blit_src_lo ... blit_dst_bank
            } else {
                diag_.Post(DiagCategory::Video, "Unknown Blitter Register 0x%3.3x set to 0x%2.2x", full,
                           static_cast<int>(v));
            }
            return;
        case 2:
        case 3:  // line-draw unit: accepted and reported, nothing is drawn
            diag_.Post(DiagCategory::Video, "(Line-Draw) Register 0x%3.3x set to 0x%2.2x", full,
                       static_cast<int>(v));
            return;
        // Groups 4-7 (r 0x40-0x7F) pass the full address on, and WritePlaneAddress takes the slot
        // from bits 5-2 and the byte from bits 1-0.
        default: WritePlaneAddress(address, v); return;
    }

    switch (r) {
        case 0x00: break;  // no function
        case 0x01: WriteVidCtrl(v); break;
        case 0x02: WriteWindow(v); break;
        case 0x03: WriteModeParam(v); break;
        case 0x04: WriteRasterCtrl(v); break;
        case 0x05:  // vreg_raster_lo
            // This keeps bit 8, which WriteRasterCtrl sets, and replaces the low byte. For
            // example, a target of 0x1F0 with 0x20 written gives 0x120.
            rasterTarget_ = static_cast<uint16_t>((rasterTarget_ & 0x100) | v);
            PostRasterTarget();
            break;
        case 0x06:  // vreg_page
            // Bit 7 chooses the page. The sprite page keeps 5 bits (0-31) and the video page keeps
            // 6 bits (0-63).
            if (v & 0x80) {
                spritePage_ = v & 0x1F;
                diag_.Post(DiagCategory::Video, "Sprite Page set to 0x%2.2x", static_cast<int>(spritePage_));
            } else {
                videoPage_ = v & 0x3F;
                diag_.Post(DiagCategory::Video, "Video Page set to 0x%2.2x", static_cast<int>(videoPage_));
            }
            break;
        case 0x07:  // vreg_sprctrl
            WriteSpriteControl(v);
            diag_.Post(DiagCategory::Video, "vreg_sprctrl set to 0x%2.2x", static_cast<int>(v));
            break;
        case 0x08:
        case 0x09:
        case 0x0A:  // no function here
            diag_.Post(DiagCategory::Video, "Register 0x%3.3x set to 0x%2.2x", full, static_cast<int>(v));
            break;
        case 0x0B:  // vreg_linedraw_colour
            lineDrawColour_ = v;
            diag_.Post(DiagCategory::Video, "Linedraw Colour Index set to 0x%2.2x", static_cast<int>(v));
            break;
        case 0x0C:  // vreg_ext_vidctrl; the tile fields of vreg_vidctrl are not re-decoded
            // WriteVidCtrl reads extendedTileMode_ when it decodes the bank and 8x8 bits, so this
            // register has to be written before vreg_vidctrl for a change of mode to reach those
            // fields.
            extendedTileMode_ = (v & 1) != 0;
            playfieldSwap_ = (v & 2) != 0;
            diag_.Post(DiagCategory::Video, "vreg_ext_vidctrl set to 0x%2.2x", static_cast<int>(v));
            break;
        case 0x0D:  // vreg_linecop_lo: also (re)starts or stops the LineCop
            // Bit 0 is the run flag, so the start address is always even. The PC is reloaded here,
            // so every write of this byte restarts the program from the start. For example, 0x41
            // gives a low byte of 0x40 and running.
            lineCopStart_ = static_cast<uint16_t>((lineCopStart_ & 0xFF00) | (v & 0xFE));
            lineCopRunning_ = (v & 1) != 0;
            lineCopPC_ = lineCopStart_;
            PostLineCopStart();
            host_.SetStatusText(StatusPanel::LineCop, lineCopRunning_ ? "RUN" : "IDLE");
            break;
        case 0x0E:  // vreg_linecop_hi: the PC is not reloaded
            // The start's high byte changes, but a running LineCop continues from its old PC until
            // vreg_linecop_lo is written.
            lineCopStart_ = static_cast<uint16_t>((lineCopStart_ & 0x00FF) | (v << 8));
            PostLineCopStart();
            break;
        case 0x0F:  // vreg_palette_ctrl
            // Bit 1 chooses between the target and live palette and bit 0 gives its number. Only a
            // change of the live palette increments colourVersion_.
            if (v & 0x02) {
                targetPalette_ = v & 1;
                diag_.Post(DiagCategory::Palette, "Switched to target palette %d",
                           static_cast<int>(targetPalette_));
            } else {
                livePalette_ = v & 1;
                ++colourVersion_;
                diag_.Post(DiagCategory::Palette, "Switched to live palette %d",
                           static_cast<int>(livePalette_));
            }
            break;
        default: break;
    }
}

// Bit 0 takes priority, so 0x81 selects tile mode, where bit 7 means dual playfield rather than
// chunky. Bits 1 and 2 are decoded in every mode.
void TKUVOVideo::WriteVidCtrl(uint8_t v) {
    if (v & 0x01)
        displayMode_ = DisplayMode::Tile;
    else if (v & 0x80)
        displayMode_ = DisplayMode::Chunky;
    else
        displayMode_ = DisplayMode::Planar;
    leftEdgeMask_ = (v & 0x02) != 0;
    blankOpaque_ = (v & 0x04) != 0;

    // This stays "PLANAR" unless the tile or chunky case replaces it, and it is what the status
    // panel shows.
    const char* label = "PLANAR";
    switch (displayMode_) {
        case DisplayMode::Tile:
            // The tile fields are decoded only by a tile-mode write and keep
            // their values while a bitmap mode is shown.
            dualPlayfield_ = (v & 0x80) != 0;
            // Bits 5 and 6 pick buffer A or B for playfields 0 and 1.
            mapBufferSelect_[0] = Bit(v, 5);
            mapBufferSelect_[1] = Bit(v, 6);
            // In legacy mode bits 3 and 4 give each playfield its own bank and tiles8x8_ is left
            // as it was. In extended mode bit 4 sets both banks and bit 3 selects 8x8 tiles.
            if (!extendedTileMode_) {
                tileBankSelect_[0] = Bit(v, 3);
                tileBankSelect_[1] = Bit(v, 4);
                label = dualPlayfield_ ? "LEG DP" : "LEGACY";
            } else {
                tileBankSelect_[0] = tileBankSelect_[1] = Bit(v, 4);
                tiles8x8_ = (v & 0x08) != 0;
                if (tiles8x8_)
                    label = dualPlayfield_ ? "8x8 DP" : "8x8";
                else
                    label = dualPlayfield_ ? "16x16 DP" : "16x16";
            }
            break;
        case DisplayMode::Chunky:
            extendedChunky_ = (v & 0x08) != 0;
            label = extendedChunky_ ? "EX CHNK" : "CHUNKY";
            break;
        case DisplayMode::Planar: break;
    }
    diag_.Post(DiagCategory::Video, "vreg_vidctrl Set to 0x%2.2x", static_cast<int>(v));
    host_.SetStatusText(StatusPanel::VideoMode, label);
}

void TKUVOVideo::WriteWindow(uint8_t v) {
    // windowAxis_, which is bit 2 of vreg_raster_ctrl, decides which axis a write sets.
    // Horizontal: left = high nibble × 16, right = low nibble × 16 + 256, so 0x2F gives 32 to 496
    // and a width of 464. Vertical: top = high nibble × 8, bottom = low nibble × 8 + 160, so 0x1A
    // gives 8 to 240 and is reported as -8 to 224.
    if (windowAxis_) {
        windowLeft_ = v & 0xF0;
        windowRight_ = (v & 0x0F) * 16 + 256;
        windowWidth_ = windowRight_ - windowLeft_;
        diag_.Post(DiagCategory::Video, "Display Width from %d to %d", windowLeft_, windowRight_);
    } else {
        windowTop_ = (v >> 4) * 8;
        windowBottom_ = (v & 0x0F) * 8 + 160;
        windowHeight_ = windowBottom_ - windowTop_;
        // Reported in shown lines: the picture starts 16 lines into the frame.
        diag_.Post(DiagCategory::Video, "Display Height from %d to %d", windowTop_ - 16, windowBottom_ - 16);
    }
    // The title shows both axes after a write to either one.
    host_.SetTitle(
        FormatToolkit("Origin: %d, %d, Dims: %d x %d", windowLeft_, windowTop_, windowWidth_, windowHeight_));
    host_.RepaintScreen();
}

// The meaning depends on the display mode at the time of the write, so vreg_vidctrl has to be set
// first. In planar and chunky modes a byte with bit 7 set is ignored.
void TKUVOVideo::WriteModeParam(uint8_t v) {
    switch (displayMode_) {
        case DisplayMode::Tile: {
            // Stored per playfield; the picture is not scrolled.
            const int playfield = Bit(v, 7);
            yScroll_[playfield] = v & 0x0F;
            diag_.Post(DiagCategory::Video, "Y Scroll for Playfield %d set to 0x%2.2x", playfield,
                       static_cast<int>(yScroll_[playfield]));
            break;
        }
        case DisplayMode::Planar:
            if (v & 0x80) break;
            planeCount_ = v & 7;
            diag_.Post(DiagCategory::Video, "Plane count set to %d", static_cast<int>(planeCount_));
            break;
        case DisplayMode::Chunky:
            if (v & 0x80) break;
            // The low three bits give a width of 1-8; for example, 0x03 gives 4.
            chunkyPixelWidth_ = static_cast<uint8_t>((v & 7) + 1);
            diag_.Post(DiagCategory::Video, "Chunky pixel width set to %d",
                       static_cast<int>(chunkyPixelWidth_));
            break;
    }
}

void TKUVOVideo::WriteRasterCtrl(uint8_t v) {
    // An acknowledge cannot change the axis, the enable or the target. Without a pending request
    // it does nothing and posts no message.
    if (v & 0x80) {
        // Acknowledge: the other bits are ignored.
        if (rasterPending_) {
            rasterPending_ = false;
            diag_.Post(DiagCategory::Video, "Raster IRQ Cleared");
        }
        return;
    }
    windowAxis_ = (v & 0x04) != 0;
    rasterEnable_ = (v & 0x02) != 0;
    // Bit 0 becomes bit 8 of the target. For example, a target of 0x0F0 with 0x03 written enables
    // the raster compare with a target of 0x1F0.
    rasterTarget_ = static_cast<uint16_t>((rasterTarget_ & 0xFF) | ((v & 1) << 8));
    PostRasterTarget();
}

void TKUVOVideo::WritePlaneAddress(uint16_t address, uint8_t v) {
    // Bits 5-2 give 16 four-byte slots, and bytes 0-2 of a slot build a 19-bit address. For
    // example, 0x00, 0x12 and 0x05 written to 0x240-0x242 give slot 0 the address 0x51200.
    const int slot = (address >> 2) & 0x0F;
    uint32_t& plane = planeAddress_[slot];
    switch (address & 3) {
        case 0: plane = (plane & 0x7FF00u) | v; break;
        case 1: plane = (plane & 0x700FFu) | (static_cast<uint32_t>(v) << 8); break;
        // Only three bits are kept here, so an address never exceeds 0x7FFFF.
        case 2: plane = (plane & 0x0FFFFu) | (static_cast<uint32_t>(v & 7) << 16); break;
        default: {
            // These two go to the channel unconditionally; it filters them itself.
            DiagChannel* channel = diag_.Get();
            // Byte 3 of any odd slot sets the single modulo shared by all slots. Byte 3 of an even
            // slot resets the counter and ignores the value written.
            if (slot & 1) {
                planeModulo_ = v;
                if (channel != nullptr)
                    channel->AddMessage(DiagCategory::Video,
                                        FormatToolkit("Plane Modulo set to 0x%2.2x", static_cast<int>(v)));
            } else {
                planeCounter_ = 0;
                if (channel != nullptr) channel->AddMessage(DiagCategory::Video, "Plane Counters Reset");
            }
            return;
        }
    }
    diag_.Post(DiagCategory::Video, "Plane Address %d set to 0x%8.8x", slot, static_cast<unsigned>(plane));
}

void TKUVOVideo::PostRasterTarget() {
    diag_.Post(DiagCategory::Video, "Raster IRQ Target Set to 0x%3.3x (%s)", static_cast<int>(rasterTarget_),
               rasterEnable_ ? "enable" : "disable");
}

void TKUVOVideo::PostLineCopStart() {
    // The start is shown as a system RAM address, inside the 0x70000-0x7FFFF program area.
    diag_.Post(DiagCategory::Video, "LineCop Start Address set to 0x%5.5x (%s)",
               static_cast<int>(0x70000 | lineCopStart_), lineCopRunning_ ? "running" : "stopped");
}
