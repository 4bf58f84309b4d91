// TKUVOPIC: the board's configuration PIC with its 512 KB EEPROM.
//
// The processor drives the PIC's clock (bit 1) and data (bit 0) lines by
// writing the PIC port (SetLines), reads databurst bytes from the same port
// (ReadData) and sees the data-ready bit in the system status port. Bytes
// arrive most significant bit first, one bit per rising clock edge; every
// command is framed by a 0x88 preamble, and commands with an address or a
// length take three parameter bytes, least significant first. Only the
// databurst reads the EEPROM; erase, program and reconfigure are reported and
// change nothing. At every cold reset the board copies the EEPROM image files
// named in config.txt into the EEPROM (LoadEEPROM) before resetting the PIC;
// the EEPROM is never written back. The PIC has no timing of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/diagnostics.h"
#include "state/state_io.h"

class TKUVOPIC {
public:
    static constexpr uint32_t kEepromSize = 0x80000;
    // Bytes no image file has covered read as erased EEPROM.
    static constexpr uint8_t kErasedByte = 0xFF;
    static constexpr uint8_t kPreamble = 0x88;

    // Where the byte handler stands.
    enum State : int32_t {
        kWaitPreamble = 0,
        kWaitCommand = 1,
        kSkipFirst = 2,  // the two ignored bytes of a four-byte command
        kSkipSecond = 3,
        kParamLow = 4,  // the three bytes of an address or length
        kParamMiddle = 5,
        kParamHigh = 6,
        kDataburst = 7,
    };

    explicit TKUVOPIC(const DiagLink& diag);
    TKUVOPIC(const TKUVOPIC&) = delete;
    TKUVOPIC& operator=(const TKUVOPIC&) = delete;

    void Reset();

    // Saved states: the chunk's payload; LoadState refuses what would break
    // the device's invariants (StateError).
    static constexpr StateTag kStateTag{"PIC "};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);

    // A write of the PIC port: the clock and data line levels.
    void SetLines(bool clock, bool data);
    // The last databurst byte; clears the data-ready flag.
    uint8_t ReadData();
    bool IsDataReady() const { return dataReady_; }

    // Copies the whole file into the EEPROM from the byte offset on. The copy
    // is all or nothing: a negative offset, a file that is not a readable
    // regular file, or one that would run past the end of the EEPROM leaves
    // the EEPROM untouched, returns false and says why in *error.
    bool LoadEEPROM(const std::filesystem::path& file, int32_t offset, std::string* error);

    uint8_t EepromByte(uint32_t address) const { return eeprom_[address & (kEepromSize - 1)]; }

    // ---- Inspection, for the debugger and tests -----------------------------
    int32_t GetState() const { return state_; }
    uint8_t Command() const { return command_; }
    uint32_t ConfigAddress() const { return configAddress_; }
    uint32_t BurstAddress() const { return burstAddress_; }
    uint32_t BurstLength() const { return burstLength_; }
    uint32_t ProgramAddress() const { return programAddress_; }
    uint32_t BurstRemaining() const { return burstRemaining_; }

private:
    void HandleByte(uint8_t b);
    void HandleCommand(uint8_t b);
    // Acts on the command whose three parameter bytes are complete.
    void RunParameterCommand();
    void NextBurstByte();

    const DiagLink& diag_;
    std::vector<uint8_t> eeprom_;

    bool previousClock_ = false;
    int32_t bitCount_ = 0;
    uint8_t shift_ = 0;
    int32_t state_ = kWaitPreamble;
    uint8_t command_ = 0;
    uint32_t accumulator_ = 0;  // the parameter being assembled; the read pointer of a databurst
    bool dataReady_ = false;
    uint32_t configAddress_ = 0;
    uint32_t burstAddress_ = 0;
    uint32_t burstLength_ = 0;
    uint32_t programAddress_ = 0;
    uint32_t burstRemaining_ = 0;
    uint8_t output_ = 0;
};
