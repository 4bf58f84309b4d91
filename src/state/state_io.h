// The writer and reader through which every part of the machine saves and
// restores its own fields.
//
// A saved machine is a list of chunks, each a four-letter tag, a version and
// a payload. Each device writes its own chunk with its own tag and version
// (kStateTag, kStateVersion beside its SaveState and LoadState), so a device
// added later only adds a chunk, and a chunk's layout can change by raising
// its version while LoadState still reads the older layouts.
//
// Integers are little-endian, booleans one byte (0 or 1), doubles their
// IEEE-754 bit pattern. The reader never reads past its payload: running out
// of bytes, a boolean that is neither 0 nor 1 or a value a device refuses is
// a StateError, whose text is meant for the user.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loading a state whose SD card image is not the one the machine has now
// (another size or content): the caller may ask the user and load again
// accepting the card as it is.
class StateCardChanged : public StateError {
public:
    using StateError::StateError;
};

// A chunk tag: four printable characters.
struct StateTag {
    std::array<char, 4> chars{};
    constexpr StateTag() = default;
    constexpr StateTag(const char (&text)[5]) : chars{text[0], text[1], text[2], text[3]} {}
    constexpr bool operator==(const StateTag&) const = default;
    std::string Text() const { return std::string(chars.data(), chars.size()); }
};

class StateWriter {
public:
    // Opens a chunk; everything written until EndChunk is its payload.
    // Chunks do not nest.
    void BeginChunk(StateTag tag, uint16_t version);
    void EndChunk();

    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Little(v); }
    void U32(uint32_t v) { Little(v); }
    void U64(uint64_t v) { Little(v); }
    void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
    void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void F64(double v) { U64(std::bit_cast<uint64_t>(v)); }
    void Bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    // A length (32 bits) and then the bytes.
    void Blob(std::span<const uint8_t> data) {
        U32(static_cast<uint32_t>(data.size()));
        Bytes(data.data(), data.size());
    }
    // Every element of an array of integers or booleans, in order.
    template <class T, size_t N>
    void Array(const std::array<T, N>& values) {
        for (const T& v : values) Value(v);
    }
    template <class T>
    void Value(T v) {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
        if constexpr (std::is_same_v<T, bool>)
            Bool(v);
        else if constexpr (std::is_enum_v<T>)
            Value(static_cast<std::underlying_type_t<T>>(v));
        else
            Little(static_cast<std::make_unsigned_t<T>>(v));
    }

    // The chunks written so far, each framed as tag, version (16 bits),
    // payload length (32 bits), payload.
    const std::vector<uint8_t>& Data() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }
    void Clear() { bytes_.clear(); }
    // Reserves room so that a writer used again and again does not grow.
    void Reserve(size_t size) { bytes_.reserve(size); }

private:
    template <class U>
    void Little(U v) {
        static_assert(std::is_unsigned_v<U>);
        uint8_t b[sizeof(U)];
        for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        bytes_.insert(bytes_.end(), b, b + sizeof(U));
    }

    std::vector<uint8_t> bytes_;
    size_t chunkStart_ = SIZE_MAX;  // where the open chunk's length goes
};

class StateReader {
public:
    StateReader(StateTag tag, uint16_t version, std::span<const uint8_t> payload)
        : tag_(tag), version_(version), data_(payload) {}

    StateTag Tag() const { return tag_; }
    uint16_t Version() const { return version_; }
    size_t Remaining() const { return data_.size() - at_; }

    uint8_t U8() { return Take(1)[0]; }
    uint16_t U16() { return Little<uint16_t>(); }
    uint32_t U32() { return Little<uint32_t>(); }
    uint64_t U64() { return Little<uint64_t>(); }
    int8_t I8() { return static_cast<int8_t>(U8()); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    bool Bool() {
        const uint8_t v = U8();
        if (v > 1) Fail("a flag that is neither 0 nor 1");
        return v == 1;
    }
    double F64() { return std::bit_cast<double>(U64()); }
    void Bytes(void* data, size_t size) {
        if (size) std::memcpy(data, Take(size), size);
    }
    // A Blob of at most maxSize bytes.
    std::vector<uint8_t> Blob(size_t maxSize) {
        const uint32_t size = U32();
        if (size > maxSize)
            Fail("a block of " + std::to_string(size) + " bytes, more than " + std::to_string(maxSize));
        const uint8_t* p = Take(size);
        return std::vector<uint8_t>(p, p + size);
    }
    template <class T, size_t N>
    void Array(std::array<T, N>& values) {
        for (T& v : values) v = Value<T>();
    }
    template <class T>
    T Value() {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
        if constexpr (std::is_same_v<T, bool>)
            return Bool();
        else if constexpr (std::is_enum_v<T>)
            return static_cast<T>(Value<std::underlying_type_t<T>>());
        else
            return static_cast<T>(Little<std::make_unsigned_t<T>>());
    }
    // An integer that must lie in [low, high]; otherwise a StateError naming what.
    template <class T>
    T Ranged(T low, T high, const char* what) {
        const T v = Value<T>();
        if (v < low || v > high) Fail(std::string(what) + " out of range");
        return v;
    }
    // A StateError naming this chunk.
    [[noreturn]] void Fail(const std::string& what) const {
        std::string name = tag_.Text();
        while (!name.empty() && name.back() == ' ') name.pop_back();  // "CPU ", "PIC "
        throw StateError("The state's " + name + " section is damaged: " + what + ".");
    }
    // After LoadState: every byte must have been read.
    void ExpectEnd() const {
        if (at_ != data_.size()) Fail(std::to_string(data_.size() - at_) + " bytes too many");
    }

private:
    const uint8_t* Take(size_t size) {
        if (size > data_.size() - at_) Fail("it ends too soon");
        const uint8_t* p = data_.data() + at_;
        at_ += size;
        return p;
    }
    template <class U>
    U Little() {
        const uint8_t* p = Take(sizeof(U));
        U v = 0;
        for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | static_cast<U>(U{p[i]} << (8 * i)));
        return v;
    }

    StateTag tag_;
    uint16_t version_;
    std::span<const uint8_t> data_;
    size_t at_ = 0;
};
