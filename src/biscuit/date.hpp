#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace biscuit {

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since the Unix epoch, in UTC.
std::string format_date(std::uint64_t seconds);

// An RFC 3339 date-time ("Z" or a numeric offset, optional fraction, which is
// dropped) as seconds since the Unix epoch. nullopt for malformed text, an
// impossible date or an instant before the epoch. `consumed` receives the
// length of the accepted prefix, so that the Datalog lexer can call it on the
// rest of its input.
std::optional<std::uint64_t> parse_date(std::string_view text, std::size_t* consumed = nullptr);

}  // namespace biscuit
