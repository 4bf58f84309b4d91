/*
 * Emulates a serial EEPROM controller that is driven bit by bit through SetLines. Bits are sampled
 * on rising clock edges, and every eight of them form a byte. HandleByte moves through a state
 * machine: first a preamble, then a command and, for some commands, three parameter bytes. The
 * 0xC9 command starts a databurst, in which each rising edge, whatever the data line holds, puts
 * the next EEPROM byte into the output register for ReadData. The EEPROM contents come only from
 * LoadEEPROM, and the saved state includes the whole EEPROM image.
 */
#include "devices/pic.h"

#include <algorithm>
#include <fstream>
#include <system_error>

// The EEPROM starts filled with kErasedByte until LoadEEPROM copies files into it.
TKUVOPIC::TKUVOPIC(const DiagLink& diag) : diag_(diag), eeprom_(kEepromSize, kErasedByte) { Reset(); }

void TKUVOPIC::Reset() {
    // The EEPROM, the running burst's count and the output register survive.
    previousClock_ = false;
    bitCount_ = 0;
    shift_ = 0;
    state_ = 0;
    command_ = 0;
    dataReady_ = false;
    configAddress_ = 0;
    burstAddress_ = 0;
    burstLength_ = 0;
    programAddress_ = 0;
    accumulator_ = 0;
}

void TKUVOPIC::SetLines(bool clock, bool data) {
    const bool rising = clock && !previousClock_;
    previousClock_ = clock;
    if (!rising) return;
    if (state_ == kDataburst) {
        // Each rising edge delivers the next byte; no bits are collected.
        NextBurstByte();
        return;
    }
    // The first bit sent ends up as bit 7.
    shift_ = static_cast<uint8_t>(shift_ << 1 | (data ? 1 : 0));
    // Bytes are framed only by counting rising edges, and only Reset restarts the count. One
    // missed or extra edge therefore misaligns every later byte.
    if (++bitCount_ < 8) return;
    const uint8_t b = shift_;
    bitCount_ = 0;
    shift_ = 0;
    HandleByte(b);
}

void TKUVOPIC::NextBurstByte() {
    dataReady_ = true;
    // The address is masked with kEepromSize - 1, so with the 512 KB size a burst running past the
    // end wraps to address 0. dataReady_ stays set until ReadData clears it.
    output_ = eeprom_[accumulator_ & (kEepromSize - 1)];
    ++accumulator_;
    // Counted down before the test: a burst of length 0 runs through 2^32 bytes.
    if (--burstRemaining_ == 0) {
        state_ = kWaitPreamble;
        diag_.Post(DiagCategory::PIC, "Databurst Complete");
    }
}

void TKUVOPIC::HandleByte(uint8_t b) {
    switch (state_) {
        case kWaitPreamble:
            if (b == kPreamble) {
                diag_.Post(DiagCategory::PIC, "Received Valid 0x88 Preamble");
                state_ = kWaitCommand;
            } else {
                diag_.Post(DiagCategory::PIC, "Received Invalid Preamble: 0x%2.2x", static_cast<unsigned>(b));
            }
            return;
        case kWaitCommand: HandleCommand(b); return;
        case kSkipFirst: state_ = kSkipSecond; return;
        case kSkipSecond:
            diag_.Post(DiagCategory::PIC, "Command: (4 byte command tbd)");
            state_ = kWaitPreamble;
            return;
        case kParamLow:
            // The three parameter bytes arrive low byte first, so 0x00, 0x10, 0x07 build 0x071000.
            // HandleCommand zeroed accumulator_, so the ORs start from nothing.
            accumulator_ |= b;
            state_ = kParamMiddle;
            return;
        case kParamMiddle:
            accumulator_ |= static_cast<uint32_t>(b) << 8;
            state_ = kParamHigh;
            return;
        case kParamHigh:
            accumulator_ |= static_cast<uint32_t>(b) << 16;
            // The state goes back to waiting for a preamble before the command runs, so each
            // parameter command needs a fresh preamble.
            state_ = kWaitPreamble;
            RunParameterCommand();
            return;
        default: return;  // the databurst takes no bytes
    }
}

void TKUVOPIC::HandleCommand(uint8_t b) {
    command_ = b;
    switch (b) {
        case 0xA1:
            diag_.Post(DiagCategory::PIC, "Command: RECONFIGURE NOW!");
            state_ = kWaitPreamble;
            return;
        case 0xC9:
            diag_.Post(DiagCategory::PIC, "Command: BEGIN DATABURST!");
            diag_.Post(DiagCategory::PIC, "Databurst from: 0x%6.6x size(dec): %d bytes",
                       static_cast<unsigned>(burstAddress_), static_cast<int>(burstLength_));
            // The burst reuses accumulator_ as its running address. It starts from the address and
            // length set earlier by 0xD4 and 0xE2.
            accumulator_ = burstAddress_;
            burstRemaining_ = burstLength_;
            state_ = kDataburst;
            return;
        case 0x98:
        case 0xB8:
        case 0xD4:
        case 0xE2:
        case 0xF5:
            accumulator_ = 0;
            state_ = kParamLow;
            return;
        case 0x25:
        // These two commands take the next two bytes and discard them.
        case 0x37: state_ = kSkipFirst; return;
        default:
            diag_.Post(DiagCategory::PIC, "Received Invalid Command: 0x%2.2x", static_cast<unsigned>(b));
            state_ = kWaitPreamble;
            return;
    }
}

void TKUVOPIC::RunParameterCommand() {
    switch (command_) {
        case 0xB8:
            configAddress_ = accumulator_;
            diag_.Post(DiagCategory::PIC, "Command: SET CONFIG ADDR to 0x%6.6x",
                       static_cast<unsigned>(configAddress_));
            return;
        case 0xD4:
            diag_.Post(DiagCategory::PIC, "Command: SET BURST ADDR!");
            burstAddress_ = accumulator_;
            return;
        case 0xE2:
            diag_.Post(DiagCategory::PIC, "Command: SET BURST LEN!");
            burstLength_ = accumulator_;
            return;
        case 0xF5:
            // The EEPROM is only ever loaded from its files: nothing is erased.
            diag_.Post(DiagCategory::PIC, "Command: ERASE 64k BLOCK!");
            return;
        case 0x98:
            // No program data is taken or written.
            diag_.Post(DiagCategory::PIC, "Command: ACCEPT PGM DATA!");
            programAddress_ = accumulator_;
            return;
        default: return;
    }
}

uint8_t TKUVOPIC::ReadData() {
    // Reading clears the ready flag but keeps the byte, so repeated reads return the same value
    // until the next burst edge.
    dataReady_ = false;
    return output_;
}

bool TKUVOPIC::LoadEEPROM(const std::filesystem::path& file, int32_t offset, std::string* error) {
    auto fail = [&](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return false;
    };
    const std::string name = file.string();
    // Any negative offset is reported with this message.
    if (offset < 0) return fail("EEPROM offset for \"" + name + "\" is not a hexadecimal number");
    if (static_cast<uint32_t>(offset) >= kEepromSize)
        return fail(FormatToolkit("EEPROM offset 0x%X for \"%s\" lies beyond the 512 KB EEPROM",
                                  static_cast<unsigned>(offset), name.c_str()));

    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return fail("EEPROM file \"" + name + "\" not found");
    if (!std::filesystem::is_regular_file(status)) return fail("EEPROM file \"" + name + "\" is not a file");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return fail("EEPROM file \"" + name + "\" cannot be read: " + ec.message());
    // room is the space from the offset to the end of the EEPROM. With an offset of kEepromSize -
    // 0x100, only a file of at most 0x100 bytes is accepted.
    const uint32_t room = kEepromSize - static_cast<uint32_t>(offset);
    if (size > room)
        return fail(
            FormatToolkit("EEPROM file \"%s\" (%ju bytes) does not fit at offset 0x%X: only %u bytes remain",
                          name.c_str(), size, static_cast<unsigned>(offset), static_cast<unsigned>(room)));

    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("EEPROM file \"" + name + "\" cannot be opened");
    // Read into a buffer first, so that a failing read leaves the EEPROM as it was.
    std::vector<char> data(static_cast<std::size_t>(size));
    if (!data.empty() && !in.read(data.data(), static_cast<std::streamsize>(data.size())))
        return fail("EEPROM file \"" + name + "\" cannot be read");
    // A file that grew since its size was taken would not fit either.
    if (in.peek() != std::char_traits<char>::eof())
        return fail("EEPROM file \"" + name + "\" changed while it was read");
    // This point is reached only when the whole file was read and fits. The EEPROM outside offset
    // to offset + size is left untouched.
    std::copy(data.begin(), data.end(), eeprom_.begin() + offset);
    return true;
}

void TKUVOPIC::SaveState(StateWriter& w) const {
    // Fields are written in the same order LoadState reads them, with the full EEPROM image last.
    w.Bool(previousClock_);
    w.I32(bitCount_);
    w.U8(shift_);
    w.I32(state_);
    w.U8(command_);
    w.U32(accumulator_);
    w.Bool(dataReady_);
    w.U32(configAddress_);
    w.U32(burstAddress_);
    w.U32(burstLength_);
    w.U32(programAddress_);
    w.U32(burstRemaining_);
    w.U8(output_);
    w.Bytes(eeprom_.data(), eeprom_.size());
}

void TKUVOPIC::LoadState(StateReader& r) {
    previousClock_ = r.Bool();
    // Only the bit count (0 to 7) and the state (kWaitPreamble to kDataburst) are range-checked;
    // the other fields take any value. The EEPROM image is read into the existing buffer of
    // kEepromSize bytes.
    bitCount_ = r.Ranged<int32_t>(0, 7, "the PIC's bit count");
    shift_ = r.U8();
    state_ = r.Ranged<int32_t>(kWaitPreamble, kDataburst, "the PIC's command state");
    command_ = r.U8();
    accumulator_ = r.U32();
    dataReady_ = r.Bool();
    configAddress_ = r.U32();
    burstAddress_ = r.U32();
    burstLength_ = r.U32();
    programAddress_ = r.U32();
    burstRemaining_ = r.U32();
    output_ = r.U8();
    r.Bytes(eeprom_.data(), eeprom_.size());
}
