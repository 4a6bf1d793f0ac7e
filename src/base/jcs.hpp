#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::base::jcs {

// RFC 8785 canonical JSON under the "orvane-jcs-v1" profile: integers are
// written exactly, digit for digit; floating numbers follow ECMAScript's
// Number-to-String. Input is the generic value tree (finite numbers only).
inline constexpr std::string_view kProfile = "orvane-jcs-v1";
inline constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

std::string canonicalize(const nlohmann::json& value);
void write_value(const nlohmann::json& value, std::string& out);
void write_string(std::string_view text, std::string& out);
void append_unsigned(std::uint64_t x, std::string& out);
void append_signed(std::int64_t x, std::string& out);

// The order of member names: by UTF-16 code units, given their UTF-8 texts.
bool utf16_less(std::string_view a, std::string_view b);

// ECMAScript Number::toString of a finite double.
std::string es_number_to_string(double x);
void append_es_number(double x, std::string& out);

// An integer that a peer parsing numbers as doubles would change: the RFC 6901
// pointer to it and its exact decimal text.
struct Hazard {
    std::string pointer;
    std::string integer;
};

std::vector<Hazard> precision_hazards(const nlohmann::json& value);

}  // namespace orvane::base::jcs
