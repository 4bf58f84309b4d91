// DapReader: the Debug Adapter Protocol's base protocol, read incrementally.
//
// A client sends each message as a header and a JSON body:
//   Content-Length: 119\r\n
//   \r\n
//   {"seq":1,"type":"request","command":"initialize",...}
// Header lines end in CR LF and the header ends with an empty line. Only
// Content-Length is read (its name in any case); other fields are ignored.
//
// Bytes are fed in pieces of any size and Next() hands out whole messages.
// Two kinds of error:
//   kBadMessage: the frame was sound but its body is not a JSON object (not
//     JSON, invalid UTF-8, nested absurdly deep, or an array, number...).
//     The message is dropped and reading goes on with the next one.
//   kBroken: the framing itself is wrong (no or non-numeric Content-Length,
//     a length above the limit, a header line not ended by CR LF, a header
//     block above the limit). Nothing after it can be trusted: Next() says
//     so once, then the reader ignores whatever it is fed; the connection
//     should be closed.
// A Content-Length is checked against the limit as soon as the header is
// complete, before any room is made for the body: a 2 GB length costs
// nothing. The body is only kept as it arrives.
//
// Not synchronised: one thread feeds and reads.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

struct DapReaderLimits {
    std::size_t max_header = 8 * 1024;        // bytes of header, the empty line included
    std::size_t max_body = 16 * 1024 * 1024;  // the largest Content-Length taken
    std::size_t max_depth = 64;               // nesting of arrays and objects in a body
};

struct DapReadResult {
    enum class Kind { kNone, kMessage, kBadMessage, kBroken };
    Kind kind = Kind::kNone;
    nlohmann::json message;  // kMessage: always an object
    std::string error;       // kBadMessage and kBroken: what was wrong, for a person
};

class DapReader {
public:
    explicit DapReader(DapReaderLimits limits = {}) : limits_(limits) {}

    // Appends bytes from the stream. Ignored once the stream is broken.
    void Feed(const char* data, std::size_t size);
    // The next complete message, or kNone until more bytes arrive.
    DapReadResult Next();
    // True once a framing error has been seen (and reported by Next).
    bool Broken() const { return state_ == State::kBroken || state_ == State::kBrokenReported; }
    // True when part of a message has arrived and the rest has not (a stream
    // that ends now was cut short).
    bool MidMessage() const { return state_ == State::kBody || start_ < buffer_.size(); }

private:
    enum class State { kHeader, kBody, kBroken, kBrokenReported };

    // Scans for the end of the header; on a complete header reads it.
    bool ScanHeader();
    bool ParseHeader(std::size_t end);
    void Break(std::string error);
    void Consume(std::size_t bytes);

    DapReaderLimits limits_;
    std::string buffer_;
    std::size_t start_ = 0;  // first byte of the current message in buffer_
    std::size_t scan_ = 0;   // header bytes already scanned, from start_
    std::size_t body_ = 0;   // the current message's Content-Length
    State state_ = State::kHeader;
    std::string error_;
};

// One message framed for the wire. Strings that are not valid UTF-8 have the
// bad bytes replaced by U+FFFD rather than failing.
std::string DapEncode(const nlohmann::json& message);
