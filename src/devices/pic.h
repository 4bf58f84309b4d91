// TKUVOPIC: the board's configuration PIC with its 512 KB EEPROM.
//
// The processor drives the PIC's clock and data lines through the PIC port
// (SetLines), reads databurst bytes through the PIC data port (ReadData) and
// sees the data-ready bit in the system status port. At every cold reset the
// board copies the EEPROM image files named in config.txt into the EEPROM
// (LoadEEPROM) before resetting the PIC; the EEPROM is never written back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/diagnostics.h"

class TKUVOPIC {
public:
    static constexpr uint32_t kEepromSize = 0x80000;
    // Bytes no image file has covered read as erased EEPROM.
    static constexpr uint8_t kErasedByte = 0xFF;

    explicit TKUVOPIC(const DiagLink& diag);
    TKUVOPIC(const TKUVOPIC&) = delete;
    TKUVOPIC& operator=(const TKUVOPIC&) = delete;

    void Reset();

    void SetLines(bool clock, bool data);
    uint8_t ReadData();
    bool IsDataReady() const { return dataReady_; }

    // Copies the whole file into the EEPROM from the byte offset on. The copy
    // is all or nothing: a negative offset, a file that is not a readable
    // regular file, or one that would run past the end of the EEPROM leaves
    // the EEPROM untouched, returns false and says why in *error.
    bool LoadEEPROM(const std::filesystem::path& file, int32_t offset, std::string* error);

    uint8_t EepromByte(uint32_t address) const { return eeprom_[address & (kEepromSize - 1)]; }

private:
    [[maybe_unused]] const DiagLink& diag_;  // the command and databurst messages
    std::vector<uint8_t> eeprom_;

    bool previousClock_ = false;
    int32_t bitCount_ = 0;
    uint8_t shift_ = 0;
    int32_t state_ = 0;
    uint8_t command_ = 0;
    uint32_t accumulator_ = 0;
    bool dataReady_ = false;
    uint32_t configAddress_ = 0;
    uint32_t burstAddress_ = 0;
    uint32_t burstLength_ = 0;
    uint32_t programAddress_ = 0;
    [[maybe_unused]] uint32_t burstRemaining_ = 0;
    uint8_t output_ = 0;
};
