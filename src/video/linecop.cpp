// The LineCop: the line co-processor. At the start of its wait line it runs
// 16-bit words from the 64 KB program area at system RAM 0x70000-0x7FFFF
// (read directly, whatever the processor's paging) and writes bytes into the
// palette and register space through the board, so its writes land exactly
// where the processor's would with the register window on. The words are
// decoded as video_formats.h describes them.
#include "video/video.h"
#include "video/video_formats.h"

namespace {

using video_format::LineCopWord;

constexpr uint32_t kProgramMask = video_format::kLineCopAreaSize - 1;

}  // namespace

void TKUVOVideo::RunLineCop(int line) {
    if (lineCopWaitLine_ != line || bus_ == nullptr) return;
    const uint8_t* program = bus_->SystemRam() + video_format::kLineCopArea;

    // A write to vreg_linecop_lo reloads PC, so a program that writes it can
    // keep PC from ever wrapping; the word count bounds the run all the same.
    for (int words = 0; words < video_format::kLineCopWordsPerRun; ++words) {
        const uint32_t pc = lineCopPC_;
        const auto word =
            static_cast<uint16_t>(program[pc & kProgramMask] | program[(pc + 1) & kProgramMask] << 8);
        lineCopPC_ = static_cast<uint16_t>(pc + 2);
        const bool wrapped = lineCopPC_ == 0;

        const LineCopWord w = video_format::DecodeLineCopWord(word);
        if (w.op == LineCopWord::Op::Wait) {
            lineCopWaitLine_ = w.operand;
            return;
        }
        if (w.op == LineCopWord::Op::SetPointer) {
            lineCopPointer_ = w.operand;
        } else {
            bus_->WriteRegisterSpace(lineCopPointer_, w.operand);
            if (w.increment) lineCopPointer_ = (lineCopPointer_ + 1) & 0x7FF;
            bool ends = false;
            if (w.nextLine) {
                lineCopWaitLine_ = (lineCopWaitLine_ + 1) & 0x1FF;
                ends = true;
            }
            if (w.restart) {
                lineCopPC_ = lineCopStart_;
                ends = true;
            }
            if (ends) return;
        }
        if (wrapped) return;
    }
}
