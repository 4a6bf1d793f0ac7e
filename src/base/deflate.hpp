#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "base/bytes.hpp"

// Raw DEFLATE (RFC 1951: no zlib header, no checksum) over zlib.
namespace orvane::base {

enum class DeflateMatches {
    // Any earlier string in a 32 KiB window: the general case.
    Anywhere,
    // Only repeats of the byte before (zlib's run-length strategy), with the
    // smallest window and tables: for bitstrings, whose redundancy is runs.
    // A few KiB of state instead of about 256 KiB, which zlib would otherwise
    // zero on every call.
    Runs,
};

// Compresses the whole input into one finished stream at `level` (0 to 9);
// the failure is zlib's message. Any inflater reads either kind of stream.
std::expected<Bytes, std::string> deflate_raw(ByteView input, int level,
                                              DeflateMatches matches = DeflateMatches::Anywhere);

enum class InflateFailure {
    Corrupt,   // malformed, truncated, or followed by bytes the stream does not use
    TooLarge,  // the stream inflates to more than the caller's bound
    Internal,  // zlib could not start (out of memory)
};

// Inflates one whole stream. Output beyond `max_output` bytes is never held:
// a stream that would grow past it fails as TooLarge, so a small input cannot
// claim more memory than the caller allows.
std::expected<Bytes, InflateFailure> inflate_raw(ByteView input, std::size_t max_output);

}  // namespace orvane::base
