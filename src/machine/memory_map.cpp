// The processor's 64 KB view: boot ROM, paged system RAM and the device
// windows, decoded from sys_mem_select, sys_alt_write_page, sys_low_page and
// the video window base.
#include <cstring>

#include "devices/maths_assist.h"
#include "machine/board.h"
#include "video/video.h"

namespace {
// RAM offset of a page seen at 0x8000-0xFFFF: pages 0 and 1 mean page 1
// unless page 0 is allowed there.
uint32_t UpperBase(uint32_t page, bool pageZeroAllowed) {
    return (page <= 1 && !pageZeroAllowed) ? 0x8000 : page * 0x8000;
}
}  // namespace

void TKUVOBoard::UpdatePaging() {
    const bool pageZeroAllowed = (sys_alt_write_page & 0x20) != 0;
    lowBase_ = (sys_low_page & 0x0F) * 0x8000u;
    upperReadBase_ = UpperBase(sys_mem_select & 0x0F, pageZeroAllowed);
    upperWriteBase_ = UpperBase(sys_mem_select & 0x0F, false);  // writes ignore "page 0 allowed"
    altWriteBase_ = UpperBase(sys_alt_write_page & 0x0F, pageZeroAllowed);
    windowBlock_ = sys_vram_location >> 13;
    // A page's entry is its host address less the processor address it is
    // seen at (unsigned arithmetic: the sum is taken for every access).
    auto entry = [](const uint8_t* page, unsigned a) {
        return page == nullptr ? uintptr_t{0} : reinterpret_cast<uintptr_t>(page) - a;
    };
    for (unsigned i = 0; i < kDirectPages; ++i) {
        const unsigned a = i << kDirectPageShift;
        directRead_[i] = entry(DirectReadPage(static_cast<uint16_t>(a)), a);
        directFetch_[i] = directRead_[i];
        directWrite_[i] = entry(DirectWritePage(static_cast<uint16_t>(a)), a);
        // A page the debugger watches takes the full decode, which reports
        // the processor's accesses; its instruction fetches stay direct.
        const uint8_t watched = debug_->WatchedPage(i);
        if (watched & 1) directRead_[i] = 0;
        if (watched & 2) directWrite_[i] = 0;
    }
}

uint8_t TKUVOBoard::PeekMemory(uint16_t a) const {
    if (const uint8_t* byte = DirectReadPage(a)) return *byte;
    if ((sys_mem_select & 0x40) && (a >> 13) == windowBlock_) return video_->ReadVramWindow(a);
    switch (a) {
        case 0x0700: return video_->ReadStatus(a);
        case 0x0704: return static_cast<uint8_t>(maths_->PeekResult());
        case 0x0705: return static_cast<uint8_t>(maths_->PeekResult() >> 8);
        default: return ram_[lowBase_ + a];
    }
}

void TKUVOBoard::PeekInstruction(uint16_t pc, uint8_t* bytes) const {
    const uintptr_t base = directFetch_[pc >> kDirectPageShift];
    if (base != 0 && (pc & kDirectPageMask) <= kDirectPageMask - 3) {
        std::memcpy(bytes, reinterpret_cast<const uint8_t*>(base + pc), 4);
        return;
    }
    for (uint16_t i = 0; i < 4; ++i) bytes[i] = PeekMemory(static_cast<uint16_t>(pc + i));
}

// Where the 512-byte page at a reads from when all of it is plain memory;
// null when any address of it needs the full decode.
const uint8_t* TKUVOBoard::DirectReadPage(uint16_t a) const {
    if (a >= 0x2000) {
        if ((sys_mem_select & 0x40) && (a >> 13) == windowBlock_) return nullptr;
        return a >= 0x8000 ? &ram_[upperReadBase_ + (a & 0x7FFF)] : &ram_[lowBase_ + a];
    }
    if (a < 0x0200) return (sys_alt_write_page & 0x40) ? &ram_[lowBase_ + a] : &rom_[a];
    if (a == 0x0600 && !(sys_alt_write_page & 0x80)) return nullptr;  // status and maths results
    return &ram_[lowBase_ + a];
}

// Where writes to the 512-byte page at a land when all of it is plain RAM.
uint8_t* TKUVOBoard::DirectWritePage(uint16_t a) {
    const uint8_t select = sys_mem_select;
    if (a >= 0x1000) {
        if (select & 0x20) return nullptr;
        if (a >= 0x8000) return &ram_[((select & 0x10) ? altWriteBase_ : upperWriteBase_) + (a & 0x7FFF)];
        if (a >= 0x2000)
            return ((select & 0x40) && (a >> 13) == windowBlock_) ? nullptr : &ram_[lowBase_ + a];
        return (select & 0x80) ? nullptr : &ram_[lowBase_ + a];
    }
    if ((select & 0x60) == 0x20) return nullptr;
    if (a < 0x0200) return (sys_alt_write_page & 0x40) ? &ram_[lowBase_ + a] : nullptr;
    if (a < 0x0800) return (sys_alt_write_page & 0x80) ? &ram_[lowBase_ + a] : nullptr;
    return &ram_[lowBase_ + a];
}

uint8_t TKUVOBoard::DecodeRead(uint16_t a) {
    const uint8_t v = DecodeDeviceRead(a);
    if ((debug_->WatchedPage(a >> kDirectPageShift) & 1) && Executing() && !fetching_) [[unlikely]] {
        if (replaying_)
            HistoryAccess(AccessKind::Read, a, v);
        else
            debug_->MemoryAccess(AccessKind::Read, a, v);
    }
    return v;
}

void TKUVOBoard::DecodeWrite(uint16_t a, uint8_t v) {
    if ((debug_->WatchedPage(a >> kDirectPageShift) & 2) && Executing()) [[unlikely]] {
        if (replaying_)
            HistoryAccess(AccessKind::Write, a, v);
        else
            debug_->MemoryAccess(AccessKind::Write, a, v);
    }
    DecodeDeviceWrite(a, v);
}

uint8_t TKUVOBoard::DecodeDeviceRead(uint16_t a) {
    TouchDevices();
    const bool window = (sys_mem_select & 0x40) && (a >> 13) == windowBlock_;
    if (a >= 0x2000) {
        if (window) return video_->ReadVramWindow(a);
        return a >= 0x8000 ? ram_[upperReadBase_ + (a & 0x7FFF)] : ram_[lowBase_ + a];
    }
    if (a < 0x0200) return (sys_alt_write_page & 0x40) ? ram_[lowBase_ + a] : rom_[a];
    if (a < 0x1000 && !(sys_alt_write_page & 0x80)) {
        switch (a) {
            case 0x0700: return video_->ReadStatus(a);
            case 0x0704: return maths_->ReadResultLow();
            case 0x0705: return maths_->ReadResultHigh();
            default: break;
        }
    }
    return ram_[lowBase_ + a];
}

void TKUVOBoard::DecodeDeviceWrite(uint16_t a, uint8_t v) {
    TouchDevices();
    const uint8_t select = sys_mem_select;
    if (a >= 0x1000) {
        if (select & 0x20) {
            video_->WriteVramBank(a, v);
        } else if (a >= 0x8000) {
            ram_[((select & 0x10) ? altWriteBase_ : upperWriteBase_) + (a & 0x7FFF)] = v;
        } else if (a >= 0x2000) {
            if ((select & 0x40) && (a >> 13) == windowBlock_)
                video_->WriteVramWindow(a, v);
            else
                ram_[lowBase_ + a] = v;
        } else if (select & 0x80) {
            video_->WriteSpriteWindow(a, v);
        } else {
            ram_[lowBase_ + a] = v;
        }
        return;
    }
    // 0x0000-0x0FFF: the video bank only while the video window is off.
    if ((select & 0x60) == 0x20) {
        video_->WriteVramBank(a, v);
    } else if (a < 0x0200) {
        if (sys_alt_write_page & 0x40)
            ram_[lowBase_ + a] = v;
        else
            video_->WritePalette(a, v);
    } else if (a < 0x0800 && !(sys_alt_write_page & 0x80)) {
        WriteRegisterWindow(a, v);
    } else {
        ram_[lowBase_ + a] = v;
    }
}

void TKUVOBoard::WriteRegisterWindow(uint16_t a, uint8_t v) {
    if (a < 0x0400) {
        switch (a) {
            case 0x0208: maths_->SetMultiplierLow(v); return;
            case 0x0209: maths_->SetMultiplierHigh(v); return;
            case 0x020A: maths_->SetTableIndex(v); return;
            default: video_->WriteRegister(a, v); return;
        }
    }
    if (a < 0x0600)
        video_->WriteSpriteRegister(a, v);
    else
        maths_->SetTableByte(a, v);
}

// Called by the LineCop while the video generates a line, so the devices are
// already being brought up to date.
void TKUVOBoard::WriteRegisterSpace(uint16_t address, uint16_t value) {
    const auto a = static_cast<uint16_t>(address & 0x7FF);
    const auto v = static_cast<uint8_t>(value);
    if (a < 0x0200)
        video_->WritePalette(a, v);
    else
        WriteRegisterWindow(a, v);
}
