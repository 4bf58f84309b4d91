/*
 * Frames each chunk a StateWriter writes: BeginChunk puts the tag, the version and a zero length,
 * and EndChunk overwrites that length with the payload's size.
 */
#include "state/state_io.h"

void StateWriter::BeginChunk(StateTag tag, uint16_t version) {
    if (chunkStart_ != SIZE_MAX) throw std::logic_error("state chunks do not nest");
    Bytes(tag.chars.data(), tag.chars.size());
    U16(version);
    chunkStart_ = bytes_.size();
    U32(0);  // the payload's length, filled in by EndChunk
}

void StateWriter::EndChunk() {
    if (chunkStart_ == SIZE_MAX) throw std::logic_error("no state chunk is open");
    // Minus the 4 bytes of the length field itself, so an empty payload gets length 0.
    const size_t length = bytes_.size() - chunkStart_ - 4;
    if (length > UINT32_MAX) throw std::length_error("state chunk too large");
    // The length is patched little-endian, low byte first, as Little writes it.
    for (size_t i = 0; i < 4; ++i) bytes_[chunkStart_ + i] = static_cast<uint8_t>(length >> (8 * i));
    chunkStart_ = SIZE_MAX;
}
