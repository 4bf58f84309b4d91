// The debug adapter's message reader: any bytes, cut into pieces anywhere.
// Input: a byte choosing the header limit, a byte choosing the body limit,
// a byte seeding where the stream is cut, then the stream. The same stream
// read whole and read in pieces must give the same results; each message
// must be an object that reads back the same once encoded; nothing comes
// after a framing error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dap/dap_reader.h"
#include "fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "dap_fuzz: %s\n", what);
        std::abort();
    }
}

// Everything the reader has ready, checking each result on its own.
void Drain(DapReader& reader, std::vector<DapReadResult>& results) {
    while (true) {
        DapReadResult result = reader.Next();
        if (result.kind == DapReadResult::Kind::kNone) return;
        const bool after_broken = !results.empty() && results.back().kind == DapReadResult::Kind::kBroken;
        Check(!after_broken, "a result after a framing error");
        if (result.kind == DapReadResult::Kind::kMessage) {
            Check(result.message.is_object(), "a message that is not an object");
            DapReader again;
            const std::string framed = DapEncode(result.message);
            again.Feed(framed.data(), framed.size());
            const DapReadResult back = again.Next();
            Check(back.kind == DapReadResult::Kind::kMessage && back.message == result.message,
                  "an encoded message does not read back");
        } else {
            Check(!result.error.empty(), "an error without a text");
        }
        results.push_back(std::move(result));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    DapReaderLimits limits;
    limits.max_header = 8 + in.Byte() * 4u;
    limits.max_body = in.Byte() * 16u;
    uint32_t cuts = in.Byte() * 2654435761u + 1;
    const std::string stream = in.Rest();

    std::vector<DapReadResult> whole_results, piece_results;
    DapReader whole(limits);
    whole.Feed(stream.data(), stream.size());
    Drain(whole, whole_results);

    DapReader pieces(limits);
    for (std::size_t at = 0; at < stream.size();) {
        cuts = cuts * 1103515245u + 12345u;
        std::size_t piece = (cuts >> 16) % 64;
        if (piece > stream.size() - at) piece = stream.size() - at;
        pieces.Feed(stream.data() + at, piece);
        at += piece;
        Drain(pieces, piece_results);
    }
    Drain(pieces, piece_results);

    Check(whole_results.size() == piece_results.size(), "pieces give a different number of results");
    for (std::size_t i = 0; i < whole_results.size(); ++i) {
        Check(whole_results[i].kind == piece_results[i].kind, "pieces give a different result");
        Check(whole_results[i].message == piece_results[i].message, "pieces give a different message");
        Check(whole_results[i].error == piece_results[i].error, "pieces give a different error");
    }
    Check(whole.Broken() == pieces.Broken(), "pieces break the stream differently");
    return 0;
}
