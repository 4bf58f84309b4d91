// A whole machine as a saved-state file: the board's chunks, with the
// front end's own after them, in the file format of state_file.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/state_file.h"

class TKUVOBoard;

// The file's bytes for the board as it is now (the caller holds the
// processor). extraChunks are framed chunks of the caller's own (such as the
// headless runner's), stored after the machine's.
std::vector<uint8_t> SaveMachineStateFile(TKUVOBoard& board, std::vector<uint8_t> thumbnailPng,
                                          const std::string& program,
                                          std::span<const uint8_t> extraChunks = {});

// Decodes the file and loads it into the board (all or nothing: StateError,
// StateCardChanged unless acceptChangedCard). Returns the decoded contents,
// where the caller finds its own chunks.
DecodedState LoadMachineStateFile(TKUVOBoard& board, std::span<const uint8_t> file, bool acceptChangedCard);
