// The saved-state file: a header, then top-level chunks, each checked by a
// CRC-32.
//
//   offset  size  contents
//   0       12    magic: "KUVOSTATE\r\n" and 0x1A
//   12      2     format version (1); a reader refuses a newer one
//   14      2     flags (0; readers ignore them)
//   16      ...   top-level chunks, one after another to the end of the file:
//                   4   tag, four printable characters
//                   2   chunk version
//                   4   payload length n
//                   n   payload
//                   4   CRC-32 (zlib's) of the tag, version, length and payload
//
// All integers are little-endian. The top-level chunks:
//   "INFO" (first, required)  T-states since the cold reset (8), host time
//                             of saving in seconds since 1970 (8, signed),
//                             the saving program's name (4-byte length, text)
//   "THMB" (optional)         a PNG picture of the screen, 160 x 96
//   "BODY" (required)         the machine's uncompressed size (8), then the
//                             machine's chunks compressed as one zstd frame
// Chunks of other tags are skipped, so a later version may add some. The
// machine's chunks inside BODY are framed the same way without the CRC: tag,
// version, length, payload (see StateWriter). INFO and THMB come before BODY,
// so the slot menu reads them without reading the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "state/state_io.h"

struct StateInfo {
    uint64_t tstates = 0;  // since the cold reset
    int64_t savedAt = 0;   // host seconds since 1970
    std::string program;   // such as "kuvoemu 0.1"
    std::vector<uint8_t> thumbnailPng;
};

// An index over framed chunks (tag, version, length, payload), as the
// machine's chunks are held. The payloads stay where they are: the bytes
// must outlive the index and the readers it gives.
class StateChunks {
public:
    struct Entry {
        StateTag tag;
        uint16_t version = 0;
        std::span<const uint8_t> payload;
    };

    // StateError when a chunk's framing runs past the end.
    static StateChunks Parse(std::span<const uint8_t> chunks);
    // A reader over the first chunk with the tag; empty when there is none.
    std::optional<StateReader> Find(StateTag tag) const;
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

inline constexpr uint16_t kStateFormatVersion = 1;
// Far more than any machine holds (the SD card's written blocks at most fill
// the largest card), so that a damaged size is refused before anything is
// allocated for it.
inline constexpr uint64_t kMaxStateBodySize = (uint64_t{1} << 31) + (uint64_t{64} << 20);
inline constexpr uint64_t kMaxStateFileSize = kMaxStateBodySize + (uint64_t{16} << 20);

std::vector<uint8_t> EncodeStateFile(const StateInfo& info, std::span<const uint8_t> chunks);

struct DecodedState {
    StateInfo info;
    std::vector<uint8_t> chunks;  // the machine's framed chunks
};
// StateError for a wrong magic, a newer format version, a failed CRC, a
// truncated file, a missing INFO or BODY, or a body that does not decompress.
DecodedState DecodeStateFile(std::span<const uint8_t> file);

// The header, INFO and THMB of a file, without reading the machine.
StateInfo ReadStateInfo(const std::filesystem::path& file);

// The whole file (StateError when it cannot be read or is larger than any
// state).
std::vector<uint8_t> ReadStateFileBytes(const std::filesystem::path& file);
// Writes a temporary file beside it and renames it over the file, so a
// failed write leaves an older state as it was (StateError).
void WriteStateFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);
