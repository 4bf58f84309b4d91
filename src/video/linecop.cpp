// The LineCop: the line co-processor. At the start of its wait line it runs
// 16-bit words from the 64 KB program area at system RAM 0x70000-0x7FFFF
// (read directly, whatever the processor's paging) and writes bytes into the
// palette and register space through the board, so its writes land exactly
// where the processor's would with the register window on.
//
//   11xx xxxL LLLL LLLL  wait: wait line := L; the run ends
//   10xx xAAA AAAA AAAA  set pointer: pointer := A
//   0IWR xxxx DDDD DDDD  write D to the pointer; I: pointer + 1;
//                        W: wait line + 1, the run ends;
//                        R: PC := start, the run ends
#include "video/video.h"

namespace {

constexpr uint32_t kProgramArea = 0x70000;
constexpr uint32_t kProgramMask = 0xFFFF;
// PC wraps to 0 after this many words, which ends any run.
constexpr int kWordsPerRun = 0x8000;

}  // namespace

void TKUVOVideo::RunLineCop(int line) {
    if (lineCopWaitLine_ != line || bus_ == nullptr) return;
    const uint8_t* program = bus_->SystemRam() + kProgramArea;

    // A write to vreg_linecop_lo reloads PC, so a program that writes it can
    // keep PC from ever wrapping; the word count bounds the run all the same.
    for (int words = 0; words < kWordsPerRun; ++words) {
        const uint32_t pc = lineCopPC_;
        const auto word =
            static_cast<uint16_t>(program[pc & kProgramMask] | program[(pc + 1) & kProgramMask] << 8);
        lineCopPC_ = static_cast<uint16_t>(pc + 2);
        const bool wrapped = lineCopPC_ == 0;

        if ((word & 0xC000) == 0xC000) {  // wait
            lineCopWaitLine_ = word & 0x1FF;
            return;
        }
        if (word & 0x8000) {  // set pointer
            lineCopPointer_ = word & 0x7FF;
        } else {  // write
            bus_->WriteRegisterSpace(lineCopPointer_, word & 0xFF);
            if (word & 0x4000) lineCopPointer_ = (lineCopPointer_ + 1) & 0x7FF;
            bool ends = false;
            if (word & 0x2000) {
                lineCopWaitLine_ = (lineCopWaitLine_ + 1) & 0x1FF;
                ends = true;
            }
            if (word & 0x1000) {
                lineCopPC_ = lineCopStart_;
                ends = true;
            }
            if (ends) return;
        }
        if (wrapped) return;
    }
}
