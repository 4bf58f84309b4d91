/*
 * Reads the Debug Adapter Protocol's framing incrementally. Feed appends bytes to one buffer, and
 * Next drives a small state machine over it. In kHeader, ScanHeader resumes at scan_, so each
 * header byte is examined once; on the empty line, ParseHeader checks Content-Length and moves to
 * kBody. In kBody, Next waits until body_ bytes are held, checks nesting depth, parses the body
 * and returns to kHeader. Any framing fault goes through Break, which discards the buffer; Next
 * reports it once through kBrokenReported. DapEncode does the writing side.
 */
#include "dap/dap_reader.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kLengthField = "content-length";

// Only ASCII capitals in a are folded; the second argument must already be lower case.
bool EqualsNoCase(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Strips only spaces and tabs, so "Content-Length:\t42 " yields the name and "42".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A header value shown in a message: short, and printable.
std::string Shown(std::string_view s) {
    // Caps the text at 40 characters and turns control and non-ASCII bytes into '?', so a hostile
    // header cannot put raw bytes into an error text.
    std::string out;
    for (char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (s.size() > 40) out += "...";
    return out;
}

// How deeply arrays and objects nest in a JSON text, counting no further
// than limit + 1. Brackets inside strings do not count.
std::size_t Depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // deepest is raised only when depth passes it. Once deepest is above limit, the scan
            // stops: with limit 64, the 65th nested opening bracket ends the loop and 65 is
            // returned.
            if (++depth > deepest && (deepest = depth) > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 guard keeps stray closing brackets from wrapping the unsigned count.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

void DapReader::Feed(const char* data, std::size_t size) {
    if (Broken() || size == 0) return;
    // Drop what has been read before growing the buffer.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

void DapReader::Break(std::string error) {
    state_ = State::kBroken;
    error_ = std::move(error);
    // Also releases the memory a large body may have grown the buffer to; the reader takes no more
    // input after this.
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = scan_ = 0;
}

// A fresh header scan starts at the new message. When everything held has been used, the buffer is
// emptied rather than compacted later.
void DapReader::Consume(std::size_t bytes) {
    start_ += bytes;
    scan_ = 0;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

bool DapReader::ScanHeader() {
    const std::size_t held = buffer_.size() - start_;
    const char* p = buffer_.data() + start_;
    for (; scan_ < held; ++scan_) {
        // Checked before looking at byte scan_, so a header of exactly max_header bytes is
        // accepted: with 8192, the final LF may sit at index 8191.
        if (scan_ >= limits_.max_header) {
            Break("the message header is longer than " + std::to_string(limits_.max_header) + " bytes");
            return false;
        }
        if (p[scan_] != '\n') continue;
        // A LF as the very first byte, or one not preceded by CR, breaks the stream.
        if (scan_ == 0 || p[scan_ - 1] != '\r') {
            Break("a header line ends without CR LF");
            return false;
        }
        // An empty line (CR LF right after the previous CR LF) ends the header.
        if (scan_ >= 3 && p[scan_ - 2] == '\n' && p[scan_ - 3] == '\r') return ParseHeader(scan_ + 1);
        // A stream that starts with CR LF has a header with no lines.
        if (scan_ == 1) {
            Break("the message header is empty");
            return false;
        }
    }
    return false;
}

bool DapReader::ParseHeader(std::size_t end) {
    // The header's lines, without the final empty line.
    std::string_view header(buffer_.data() + start_, end - 4);
    bool have_length = false;
    std::size_t length = 0;
    while (true) {
        const std::size_t eol = header.find("\r\n");
        const std::string_view line = header.substr(0, eol);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            Break("malformed header line \"" + Shown(line) + "\"");
            return false;
        }
        // Each line still needs a colon, but only Content-Length is read; every other field is
        // skipped.
        if (EqualsNoCase(Trim(line.substr(0, colon)), kLengthField)) {
            const std::string_view value = Trim(line.substr(colon + 1));
            // Digits only; counting stops past the limit, so no value overflows.
            uint64_t n = 0;
            bool numeric = !value.empty();
            for (char c : value) {
                if (c < '0' || c > '9') {
                    numeric = false;
                    break;
                }
                // Once n passes max_body it stops growing, so a long run of digits stays just
                // above the limit instead of overflowing: the largest value reached is max_body *
                // 10 + 9.
                if (n <= limits_.max_body) n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            if (!numeric) {
                Break("Content-Length \"" + Shown(value) + "\" is not a number");
                return false;
            }
            if (n > limits_.max_body) {
                Break("Content-Length " + Shown(value) + " is above the limit of " +
                      std::to_string(limits_.max_body) + " bytes");
                return false;
            }
            // A repeated Content-Length is accepted when it holds the same value; two different
            // values break the stream.
            if (have_length && n != length) {
                Break("the message header has two different Content-Length fields");
                return false;
            }
            have_length = true;
            length = static_cast<std::size_t>(n);
        }
        if (eol == std::string_view::npos) break;
        header.remove_prefix(eol + 2);
    }
    if (!have_length) {
        Break("the message header has no Content-Length");
        return false;
    }
    // The header is consumed here, so the body begins at start_ and body_ counts its bytes.
    Consume(end);
    body_ = length;
    state_ = State::kBody;
    return true;
}

DapReadResult DapReader::Next() {
    DapReadResult result;
    // After a reported break, every call answers kNone and Feed ignores input.
    if (state_ == State::kBrokenReported) return result;
    // ScanHeader can move to kBody within this call, so a header and body that are already held
    // come out in one Next.
    if (state_ == State::kHeader) ScanHeader();
    if (state_ == State::kBroken) {
        state_ = State::kBrokenReported;
        result.kind = DapReadResult::Kind::kBroken;
        result.error = std::move(error_);
        return result;
    }
    // The body is not complete yet; nothing is consumed and a later Next retries.
    if (state_ != State::kBody || buffer_.size() - start_ < body_) return result;

    const std::string_view body(buffer_.data() + start_, body_);
    result.kind = DapReadResult::Kind::kBadMessage;
    // Depth is checked on the raw text before parsing, so a too-deep body is refused without
    // building it.
    if (Depth(body, limits_.max_depth) > limits_.max_depth) {
        result.error = "the message nests deeper than " + std::to_string(limits_.max_depth) + " levels";
    } else {
        try {
            result.message = nlohmann::json::parse(body.begin(), body.end());
            if (result.message.is_object()) {
                result.kind = DapReadResult::Kind::kMessage;
            } else {
                result.error =
                    std::string("the message is a JSON ") + result.message.type_name() + ", not an object";
                // Reset so that only a kMessage result carries a value.
                result.message = nullptr;
            }
        } catch (const nlohmann::json::parse_error& e) {
            result.error = "the message is not valid JSON (at byte " + std::to_string(e.byte) + ")";
            result.message = nullptr;
        } catch (const nlohmann::json::exception&) {
            // A number beyond a double's range, for one.
            result.error = "the message is not valid JSON";
            result.message = nullptr;
        }
    }
    // The body is consumed in every outcome, so a bad message costs only itself and reading goes
    // on at the next header.
    Consume(body_);
    body_ = 0;
    state_ = State::kHeader;
    return result;
}

std::string DapEncode(const nlohmann::json& message) {
    // Compact output with non-ASCII left as UTF-8. Content-Length counts bytes, so a message that
    // dumps to {} is framed as "Content-Length: 2" CR LF CR LF {}.
    const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    framed += body;
    return framed;
}
