/*
 * Joins the board's saved state and the caller's framed chunks into one state-file body behind an
 * INFO record, and loads such a file back into the board.
 */
#include "state/machine_state.h"

#include <ctime>

#include "machine/board.h"

std::vector<uint8_t> SaveMachineStateFile(TKUVOBoard& board, std::vector<uint8_t> thumbnailPng,
                                          const std::string& program, std::span<const uint8_t> extraChunks) {
    // The caller's chunks must be whole, or the file would not load.
    StateChunks::Parse(extraChunks);
    StateWriter w;
    board.SaveState(w, StateScope::File);
    w.Bytes(extraChunks.data(), extraChunks.size());

    StateInfo info;
    info.tstates = board.TStatesSinceReset();
    // Wall-clock seconds from std::time, unlike tstates, which counts emulated time since the
    // reset.
    info.savedAt = static_cast<int64_t>(std::time(nullptr));
    info.program = program;
    info.thumbnailPng = std::move(thumbnailPng);
    return EncodeStateFile(info, w.Data());
}

DecodedState LoadMachineStateFile(TKUVOBoard& board, std::span<const uint8_t> file, bool acceptChangedCard) {
    DecodedState decoded = DecodeStateFile(file);
    board.LoadState(decoded.chunks, StateLoadOptions{StateScope::File, acceptChangedCard});
    return decoded;
}
