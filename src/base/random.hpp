#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace orvane::base {

// The operating system's random source could not deliver.
struct EntropyUnavailable {};

// Fills the whole buffer from getrandom(2), or fails; never returns a partly
// filled or zeroed buffer as success.
std::expected<void, EntropyUnavailable> fill_random(std::span<std::uint8_t> out);

}  // namespace orvane::base
