#include "base/record/source.hpp"

namespace orvane::base {

namespace {

// Out of line: moving a failure along would otherwise weigh on every token.
[[gnu::cold]] [[gnu::noinline]] ReadResult<const Token*> failed(ReadStatus& status) {
    return std::unexpected(std::move(status.error()));
}

}  // namespace

ReadResult<const Token*> Source::read_token() {
    token_ = Token{};
    if (ReadStatus status = produce(token_); !status) return failed(status);
    peeked_ = true;
    return &token_;
}

}  // namespace orvane::base
