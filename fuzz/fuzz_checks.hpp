#pragma once

// What the core fuzz targets check of a reader: a broken property aborts, so
// libFuzzer keeps the input that broke it.

#include <cstdlib>
#include <string_view>

namespace orvane::fuzz {

inline void require(bool holds) {
    if (!holds) std::abort();
}

// A record read from JSON writes back to a text that reads to the same record.
template <class T>
void json_round_trip(std::string_view text) {
    const auto record = T::from_json(text);
    if (!record) return;
    const auto reread = T::from_json(record->to_json());
    require(reread.has_value() && *reread == *record);
}

}  // namespace orvane::fuzz
