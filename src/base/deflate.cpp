#include "base/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace orvane::base {
namespace {

// Raw streams: a negative window size tells zlib to write and expect no header.
constexpr int kRawWindowBits = -15;
constexpr int kDefaultMemLevel = 8;
// Runs look back one byte, so the smallest window zlib accepts for raw
// streams loses nothing; a small memory level still leaves room for long
// blocks, so the stream carries few block headers.
constexpr int kRunsWindowBits = -9;
constexpr int kRunsMemLevel = 3;
constexpr std::size_t kFirstOutputChunk = 16 * 1024;

// zlib counts in `uInt`; longer buffers are handed over in pieces.
uInt piece(std::size_t remaining) {
    return static_cast<uInt>(std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max()));
}

// A z_stream that is ended however its user leaves; `End` is deflateEnd or inflateEnd.
template <int (*End)(z_streamp)>
class ZStream {
public:
    ZStream() = default;
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    ~ZStream() {
        if (started_) End(&stream_);
    }
    // Takes the init call's result; only a started stream is ended.
    int started(int rc) {
        started_ = rc == Z_OK;
        return rc;
    }
    z_stream& get() { return stream_; }

private:
    z_stream stream_{};
    bool started_ = false;
};

// Hands zlib the next piece of input once it has used up the last.
void refill(z_stream& stream, ByteView input, std::size_t& consumed) {
    if (stream.avail_in != 0 || consumed == input.size()) return;
    stream.next_in = const_cast<Bytef*>(input.data() + consumed);
    stream.avail_in = piece(input.size() - consumed);
    consumed += stream.avail_in;
}

std::string zlib_message(const z_stream& stream, int rc) {
    if (stream.msg != nullptr) return stream.msg;
    return std::string("zlib error ") + std::to_string(rc);
}

}  // namespace

std::expected<Bytes, std::string> deflate_raw(ByteView input, int level, DeflateMatches matches) {
    ZStream<deflateEnd> holder;
    z_stream& stream = holder.get();
    const bool runs = matches == DeflateMatches::Runs;
    const int init = holder.started(deflateInit2(&stream, level, Z_DEFLATED, runs ? kRunsWindowBits : kRawWindowBits,
                                                 runs ? kRunsMemLevel : kDefaultMemLevel,
                                                 runs ? Z_RLE : Z_DEFAULT_STRATEGY));
    if (init != Z_OK) return std::unexpected(zlib_message(stream, init));

    Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())) + 16);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        refill(stream, input, consumed);
        if (produced == out.size()) out.resize(out.size() * 2);
        stream.next_out = out.data() + produced;
        const uInt room = piece(out.size() - produced);
        stream.avail_out = room;
        const int flush = consumed == input.size() ? Z_FINISH : Z_NO_FLUSH;
        const int rc = deflate(&stream, flush);
        produced += room - stream.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(zlib_message(stream, rc));
    }
    out.resize(produced);
    return out;
}

std::expected<Bytes, InflateFailure> inflate_raw(ByteView input, std::size_t max_output) {
    ZStream<inflateEnd> holder;
    z_stream& stream = holder.get();
    if (holder.started(inflateInit2(&stream, kRawWindowBits)) != Z_OK) {
        return std::unexpected(InflateFailure::Internal);
    }

    // Room for one byte past the bound, so that a stream which goes on is seen.
    const std::size_t limit = max_output == std::numeric_limits<std::size_t>::max() ? max_output : max_output + 1;
    Bytes out;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        refill(stream, input, consumed);
        if (produced == out.size()) {
            if (out.size() >= limit) return std::unexpected(InflateFailure::TooLarge);
            out.resize(std::min(limit, std::max(kFirstOutputChunk, out.size() * 2)));
        }
        stream.next_out = out.data() + produced;
        const uInt room = piece(out.size() - produced);
        stream.avail_out = room;
        // Once all input is handed over, Z_FINISH lets zlib skip its 32 KiB
        // window when the output fits; if it does not, zlib makes the window
        // then and goes on as with Z_NO_FLUSH.
        const int rc = inflate(&stream, consumed == input.size() ? Z_FINISH : Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (produced > max_output) return std::unexpected(InflateFailure::TooLarge);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_MEM_ERROR) return std::unexpected(InflateFailure::Internal);
        if (rc == Z_BUF_ERROR) {
            // No progress was possible: with output room left, the input ran out mid-stream.
            if (stream.avail_out != 0 && stream.avail_in == 0 && consumed == input.size()) {
                return std::unexpected(InflateFailure::Corrupt);
            }
            continue;
        }
        if (rc != Z_OK) return std::unexpected(InflateFailure::Corrupt);
    }
    if (stream.avail_in != 0 || consumed != input.size()) return std::unexpected(InflateFailure::Corrupt);
    out.resize(produced);
    return out;
}

}  // namespace orvane::base
