#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::base {

// A hash for maps keyed by outside text (DIDs, list URLs). It is keyed once
// per process with random bytes, so chosen keys cannot force collisions.
// Transparent: a map using it can be searched with a string_view.
struct KeyedTextHash {
    std::size_t operator()(std::string_view text) const;
    using is_transparent = void;
};

}  // namespace orvane::base
