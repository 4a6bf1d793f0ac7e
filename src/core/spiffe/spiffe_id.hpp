#pragma once

// A workload's name: "spiffe://" followed by its trust domain and an
// optional path. Parsing keeps to a small, fixed grammar (the prefix, a
// non-empty domain up to the first "/", the rest verbatim) so that a name
// always reads back as the text it came from; it does not check the
// characters, case or segments that the SPIFFE ID format restricts.

#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvane::core {

inline constexpr std::string_view kSpiffeScheme = "spiffe://";

struct SpiffeId {
    std::string trust_domain;  // never empty, holds no "/"
    std::string path;          // empty, or "/" and everything after it

    // Fails with SvidValidation "not a SPIFFE ID: {text}" without the exact
    // lower-case prefix, "SPIFFE ID has an empty trust domain" without a domain.
    static std::expected<SpiffeId, Error> parse(std::string_view text);

    // "spiffe://" + trust_domain + path: the parsed text, byte for byte.
    std::string uri() const;

    friend bool operator==(const SpiffeId&, const SpiffeId&) = default;
};

}  // namespace orvane::core
