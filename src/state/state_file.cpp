/*
 * Writes and reads the saved-state format: a 16-byte header, then chunks framed as tag, version,
 * length, payload and a CRC-32 over header and payload. EncodeStateFile writes INFO, an optional
 * thumbnail and, last, the BODY, an 8-byte size before a zstd frame of the machine's chunks.
 * DecodeStateFile checks every chunk's CRC, keeps the first INFO, thumbnail and BODY, skips other
 * tags and inflates the body. ReadStateInfo streams a file only up to the BODY's header, for the
 * INFO and the picture. WriteStateFile replaces a file through a synced temporary beside it.
 */
#include "state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

namespace {

constexpr std::array<uint8_t, 12> kMagic = {'K', 'U', 'V', 'O', 'S', 'T', 'A', 'T', 'E', '\r', '\n', 0x1A};
// Twelve magic bytes, the format version at offset 12, and two bytes written as zero and not
// checked on reading.
constexpr size_t kHeaderSize = 16;
constexpr size_t kChunkHeaderSize = 10;  // tag, version, length
// Each chunk ends with a CRC-32 of its header and payload, little-endian like every number here.
constexpr size_t kCrcSize = 4;

constexpr StateTag kInfoTag{"INFO"};
constexpr StateTag kThumbnailTag{"THMB"};
constexpr StateTag kBodyTag{"BODY"};
constexpr uint16_t kInfoVersion = 1;
constexpr uint16_t kThumbnailVersion = 1;
constexpr uint16_t kBodyVersion = 1;
// Names are cut to this on saving, and INFO's reader is given the same bound.
constexpr size_t kMaxProgramName = 256;
// Bounds for sections ReadStateInfo allocates from a length not yet verified; a larger thumbnail
// is not saved at all.
constexpr size_t kMaxInfo = 4096;
constexpr size_t kMaxThumbnail = 4 << 20;
// zstd's level 1: the machine is mostly zeros and repeats, which it packs
// well enough at several hundred MB/s.
constexpr int kCompressionLevel = 1;

const char* const kNewer = "This state was saved by a newer version of the emulator.";
const char* const kTruncated = "The state file is incomplete: it ends too soon.";

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// zlib's crc32 takes a uInt length, so large inputs go in parts of 1 GiB; chaining the running
// value gives the same CRC as one call.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
    uLong value = crc;
    while (size > 0) {
        const auto part = static_cast<uInt>(std::min<size_t>(size, size_t{1} << 30));
        value = crc32(value, data, part);
        data += part;
        size -= part;
    }
    return static_cast<uint32_t>(value);
}

// A tag as the messages name it: its text when printable.
std::string TagName(StateTag tag) {
    // A tag with any byte outside printable ASCII reads "a section"; others read "its INFO
    // section" and the like, with trailing spaces cut.
    for (char c : tag.chars)
        if (c < 0x20 || c > 0x7E) return "a";
    std::string name = tag.Text();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return "its " + name;
}

[[noreturn]] void Damaged(const std::string& what) {
    throw StateError("The state file is damaged: " + what + ".");
}

void CheckHeader(std::span<const uint8_t> header, size_t fileSize) {
    if (fileSize == 0) throw StateError("The state file is empty.");
    // The magic is compared over only the bytes present, so a short file that starts right is
    // reported as incomplete rather than as some other file.
    const size_t known = std::min(header.size(), kMagic.size());
    if (!std::equal(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(known), kMagic.begin()))
        throw StateError("This file is not a saved state of the emulator.");
    if (header.size() < kHeaderSize) throw StateError(kTruncated);
    // Version 0 is never written and marks the file as foreign; one above the current format is
    // refused as newer.
    const uint16_t version = Get16(header.data() + 12);
    if (version == 0) throw StateError("This file is not a saved state of the emulator.");
    if (version > kStateFormatVersion) throw StateError(kNewer);
}

// One top-level chunk's header.
struct ChunkHeader {
    StateTag tag;
    uint16_t version = 0;
    uint32_t length = 0;
};
ChunkHeader ParseChunkHeader(const uint8_t* p) {
    ChunkHeader h;
    std::memcpy(h.tag.chars.data(), p, 4);
    h.version = Get16(p + 4);
    h.length = Get32(p + 6);
    return h;
}

// Checks a whole top-level chunk (header, payload, CRC) against its CRC.
void CheckCrc(const ChunkHeader& h, const uint8_t* chunk) {
    // The CRC follows the payload, so the caller must already have checked that length plus 14
    // bytes are present.
    const uint32_t stored = Get32(chunk + kChunkHeaderSize + h.length);
    if (Crc(0, chunk, kChunkHeaderSize + h.length) != stored)
        Damaged(TagName(h.tag) + " section fails its check");
}

// Fields come in the order EncodeStateFile writes them: T-states, save time, program name.
void ParseInfo(const ChunkHeader& h, std::span<const uint8_t> payload, StateInfo* info) {
    if (h.version > kInfoVersion) throw StateError(kNewer);
    StateReader r(h.tag, h.version, payload);
    info->tstates = r.U64();
    info->savedAt = r.I64();
    const std::vector<uint8_t> name = r.Blob(kMaxProgramName);
    info->program.assign(name.begin(), name.end());
    r.ExpectEnd();
}

void AppendChunk(std::vector<uint8_t>& out, StateTag tag, uint16_t version,
                 std::span<const uint8_t> payload) {
    const size_t start = out.size();
    out.insert(out.end(), tag.chars.begin(), tag.chars.end());
    Put16(out, version);
    Put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // start marks the chunk's first byte, so the CRC covers the tag, version, length and payload
    // just appended.
    Put32(out, Crc(0, out.data() + start, out.size() - start));
}

std::vector<uint8_t> Decompress(std::span<const uint8_t> compressed, uint64_t size) {
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) throw std::bad_alloc();
    // The output grows as the frame gives it, so a damaged size that passed
    // the check costs no more memory than the frame really holds.
    constexpr size_t kStep = size_t{16} << 20;
    std::vector<uint8_t> out;
    // At most 16 MiB is reserved up front, however large the claimed size.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(size, kStep)));
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    const char* const undecompressible = "its machine state cannot be decompressed";
    for (;;) {
        // One byte more than the size asks for, so a frame that holds more is noticed.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(size - out.size() + 1, kStep));
        const size_t filled = out.size();
        out.resize(filled + room);
        ZSTD_outBuffer o{out.data() + filled, room, 0};
        const size_t result = ZSTD_decompressStream(context.get(), &o, &in);
        out.resize(filled + o.pos);
        if (ZSTD_isError(result)) Damaged(undecompressible);
        if (out.size() > size) Damaged("its machine state is larger than it says");
        // Trailing input after the frame, or output short of size, both count as damage.
        if (result == 0) {  // the frame is complete
            if (in.pos != in.size || out.size() != size) Damaged(undecompressible);
            return out;
        }
        // When the output filled the whole room the loop goes on, since zstd may still hold output
        // after consuming all input.
        if (in.pos == in.size && o.pos < room) Damaged(undecompressible);  // the frame ends too soon
    }
}

std::string SystemReason(int error) { return std::generic_category().message(error); }

}  // namespace

// ---- StateChunks ---------------------------------------------------------------------

StateChunks StateChunks::Parse(std::span<const uint8_t> chunks) {
    // Splits framed chunks without CRCs, which only top-level file chunks carry; entries are spans
    // into chunks, so those bytes must outlive the index, and an empty span gives an empty index.
    StateChunks index;
    size_t at = 0;
    while (at < chunks.size()) {
        if (chunks.size() - at < kChunkHeaderSize)
            throw StateError("The machine state is damaged: a section's header ends too soon.");
        const ChunkHeader h = ParseChunkHeader(chunks.data() + at);
        at += kChunkHeaderSize;
        // Compared against the bytes left rather than added to at, so a huge length cannot
        // overflow.
        if (h.length > chunks.size() - at)
            throw StateError("The machine state is damaged: " + TagName(h.tag) + " section ends too soon.");
        index.entries_.push_back({h.tag, h.version, chunks.subspan(at, h.length)});
        at += h.length;
    }
    return index;
}

std::optional<StateReader> StateChunks::Find(StateTag tag) const {
    // The first entry with the tag is returned; later duplicates cannot be reached.
    for (const Entry& e : entries_)
        if (e.tag == tag) return StateReader(e.tag, e.version, e.payload);
    return std::nullopt;
}

// ---- Encoding and decoding -----------------------------------------------------------

std::vector<uint8_t> EncodeStateFile(const StateInfo& info, std::span<const uint8_t> chunks) {
    std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
    Put16(out, kStateFormatVersion);
    Put16(out, 0);

    StateWriter w;
    w.U64(info.tstates);
    w.I64(info.savedAt);
    // Cut to 256 bytes so the reader's bound accepts it.
    const std::string name = info.program.substr(0, kMaxProgramName);
    w.Blob(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    AppendChunk(out, kInfoTag, kInfoVersion, w.Data());

    // A thumbnail is only a picture: one too large to read back is left out.
    if (!info.thumbnailPng.empty() && info.thumbnailPng.size() <= kMaxThumbnail)
        AppendChunk(out, kThumbnailTag, kThumbnailVersion, info.thumbnailPng);

    // Checked before compressing; the reader refuses the same bound.
    if (chunks.size() > kMaxStateBodySize) throw StateError("The machine state is too large to save.");
    // Eight bytes of little-endian uncompressed size, then the zstd frame; 1000 bytes of chunks
    // give the prefix E8 03 00 00 00 00 00 00.
    std::vector<uint8_t> body(8 + ZSTD_compressBound(chunks.size()));
    for (int i = 0; i < 8; ++i)
        body[i] = static_cast<uint8_t>(static_cast<uint64_t>(chunks.size()) >> (8 * i));
    const size_t packed =
        ZSTD_compress(body.data() + 8, body.size() - 8, chunks.data(), chunks.size(), kCompressionLevel);
    if (ZSTD_isError(packed))
        throw StateError(std::string("The machine state could not be compressed: ") +
                         ZSTD_getErrorName(packed));
    body.resize(8 + packed);
    AppendChunk(out, kBodyTag, kBodyVersion, body);
    return out;
}

DecodedState DecodeStateFile(std::span<const uint8_t> file) {
    CheckHeader(file.first(std::min(file.size(), kHeaderSize)), file.size());
    DecodedState decoded;
    bool haveInfo = false;
    std::optional<std::span<const uint8_t>> body;
    size_t at = kHeaderSize;
    while (at < file.size()) {
        if (file.size() - at < kChunkHeaderSize) throw StateError(kTruncated);
        const ChunkHeader h = ParseChunkHeader(file.data() + at);
        // Written as subtractions from the bytes left, which at < file.size() keeps from wrapping,
        // so a damaged length cannot overflow the test.
        if (h.length > file.size() - at - kChunkHeaderSize ||
            file.size() - at - kChunkHeaderSize - h.length < kCrcSize)
            throw StateError(kTruncated);
        // Every chunk's CRC is checked, even for tags that are then skipped.
        CheckCrc(h, file.data() + at);
        const std::span<const uint8_t> payload = file.subspan(at + kChunkHeaderSize, h.length);
        at += kChunkHeaderSize + h.length + kCrcSize;

        // Only the first INFO, thumbnail and BODY count; unknown tags are passed over, a thumbnail
        // of a newer version is ignored, and a newer BODY is refused.
        if (h.tag == kInfoTag && !haveInfo) {
            ParseInfo(h, payload, &decoded.info);
            haveInfo = true;
        } else if (h.tag == kThumbnailTag && h.version <= kThumbnailVersion &&
                   decoded.info.thumbnailPng.empty()) {
            decoded.info.thumbnailPng.assign(payload.begin(), payload.end());
        } else if (h.tag == kBodyTag && !body) {
            if (h.version > kBodyVersion) throw StateError(kNewer);
            body = payload;
        }
    }
    if (!haveInfo) Damaged("it has no INFO section");
    if (!body) throw StateError(kTruncated);  // the machine comes last

    if (body->size() < 8) Damaged("its BODY section is too short");
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= static_cast<uint64_t>((*body)[i]) << (8 * i);
    // Checked before Decompress reserves anything for it.
    if (size > kMaxStateBodySize)
        Damaged("its machine state claims " + std::to_string(size) + " bytes, more than any machine holds");
    try {
        decoded.chunks = Decompress(body->subspan(8), size);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a StateError, like every other failure here.
        throw StateError("There is not enough memory to load this state.");
    }
    return decoded;
}

// ---- Files ---------------------------------------------------------------------------

StateInfo ReadStateInfo(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw StateError("The state file \"" + file.string() + "\" could not be opened.");
    auto read = [&in](uint8_t* to, size_t size) {
        in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(size));
        return static_cast<size_t>(in.gcount());
    };
    std::array<uint8_t, kHeaderSize> header{};
    const size_t got = read(header.data(), header.size());
    // got serves as the file size, so a file with no bytes reports itself empty.
    CheckHeader(std::span(header).first(got), got);

    StateInfo info;
    bool haveInfo = false;
    bool haveThumbnail = false;
    std::vector<uint8_t> chunk;
    for (;;) {
        std::array<uint8_t, kChunkHeaderSize> bytes{};
        const size_t n = read(bytes.data(), bytes.size());
        // Only a clean end at a chunk boundary reaches here; without a BODY the file is incomplete
        // either way.
        if (n == 0 && in.eof() && !in.bad()) {
            if (!haveInfo) Damaged("it has no INFO section");
            throw StateError(kTruncated);  // no machine
        }
        if (n < bytes.size()) throw StateError(kTruncated);
        const ChunkHeader h = ParseChunkHeader(bytes.data());
        // The machine comes after the INFO and the picture: it is not read.
        if (h.tag == kBodyTag) break;
        // Later duplicates of INFO or the thumbnail, and unknown tags, are skipped with their CRC
        // unread.
        const bool wanted = (h.tag == kInfoTag && !haveInfo) || (h.tag == kThumbnailTag && !haveThumbnail);
        if (!wanted) {
            in.seekg(static_cast<std::streamoff>(h.length) + static_cast<std::streamoff>(kCrcSize),
                     std::ios::cur);
            if (!in) throw StateError(kTruncated);
            continue;
        }
        // The length is bounded before allocating, since nothing has verified it yet.
        if (h.length > (h.tag == kInfoTag ? kMaxInfo : kMaxThumbnail))
            Damaged(TagName(h.tag) + " section is too large");
        // The header is copied back in front so CheckCrc sees the chunk as laid out in the file.
        chunk.assign(bytes.begin(), bytes.end());
        chunk.resize(kChunkHeaderSize + h.length + kCrcSize);
        if (read(chunk.data() + kChunkHeaderSize, h.length + kCrcSize) < h.length + kCrcSize)
            throw StateError(kTruncated);
        CheckCrc(h, chunk.data());
        const std::span<const uint8_t> payload(chunk.data() + kChunkHeaderSize, h.length);
        if (h.tag == kInfoTag) {
            ParseInfo(h, payload, &info);
            haveInfo = true;
        } else {
            // A thumbnail of a newer version still counts as seen, so later ones are skipped, but
            // its bytes are not kept.
            haveThumbnail = true;
            if (h.version <= kThumbnailVersion) info.thumbnailPng.assign(payload.begin(), payload.end());
        }
    }
    if (!haveInfo) Damaged("it has no INFO section");
    return info;
}

std::vector<uint8_t> ReadStateFileBytes(const std::filesystem::path& file) {
    const std::string name = "\"" + file.string() + "\"";
    std::error_code ec;
    // An error from this check lands in ec and is left for file_size to report.
    if (std::filesystem::is_directory(file, ec)) throw StateError("The state file " + name + " is a folder.");
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw StateError("The state file " + name + " could not be read: " + ec.message() + ".");
    // The size is bounded before the buffer is allocated.
    if (size > kMaxStateFileSize)
        throw StateError("The file " + name + " is " + std::to_string(size) +
                         " bytes, too large for a saved state.");
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw StateError("The state file " + name + " could not be opened.");
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        throw StateError("There is not enough memory to load this state.");
    }
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank since file_size gives a short count and fails here.
    if (static_cast<size_t>(in.gcount()) != bytes.size() || in.bad())
        throw StateError("The state file " + name + " could not be read.");
    return bytes;
}

void WriteStateFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    auto fail = [&file](const std::string& what) {
        throw StateError("The state could not be saved to \"" + file.string() + "\": " + what + ".");
    };
    std::error_code ec;
    // Through a symbolic link the link's file is replaced, not the link.
    std::filesystem::path target = file;
    // weakly_canonical resolves the link, so the temporary and the rename land beside the real
    // file.
    if (std::filesystem::is_symlink(file, ec)) {
        target = std::filesystem::weakly_canonical(file, ec);
        if (ec) fail("the link cannot be followed: " + ec.message());
    }
    if (std::filesystem::is_directory(target, ec)) fail("it is a folder");

    std::filesystem::path temp = target;
    // The temporary sits in the target's folder, so rename stays within one file system and
    // replaces the target in one step.
    temp += ".kuvo-tmp";
    const std::string tempName = temp.string();
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot create \"" + tempName + "\": " + SystemReason(errno));
    // Each failure after the open closes the descriptor and removes the temporary before throwing.
    auto abandon = [&](const std::string& what, int reason) {
        ::close(fd);
        ::unlink(tempName.c_str());
        fail(what + ": " + SystemReason(reason));
    };
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // At most 1 GiB per call; an interrupted call is retried, and a write of 0 bytes counts as
        // EIO so the loop cannot spin.
        const ssize_t written = ::write(fd, data, std::min<size_t>(left, size_t{1} << 30));
        if (written < 0) {
            if (errno == EINTR) continue;
            abandon("cannot write", errno);
        }
        if (written == 0) abandon("cannot write", EIO);
        data += written;
        left -= static_cast<size_t>(written);
    }
    // Synced before the rename makes the new contents visible under the target's name.
    if (::fsync(fd) != 0) abandon("cannot flush to the disk", errno);
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(tempName.c_str());
        fail("cannot write: " + SystemReason(reason));
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        const int reason = errno;
        ::unlink(tempName.c_str());
        fail("cannot replace the file: " + SystemReason(reason));
    }
    // Syncing the folder records the rename itself; a failure here is ignored, as the file is
    // already replaced.
    const int folder = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
