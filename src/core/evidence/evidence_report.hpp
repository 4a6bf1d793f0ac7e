#pragma once

// What a bundle that verified holds, in counts.

#include <cstdint>
#include <string>
#include <vector>

#include "core/decision/vocabulary.hpp"

namespace orvane::core {

struct EvidenceReport {
    std::string correlation_id;
    std::uint64_t decisions = 0;
    std::uint64_t allowed = 0;
    std::uint64_t denied = 0;          // every record not allowed
    std::vector<Signal> signals;       // each value once, in order of first occurrence
    bool checkpoint_verified = false;  // a checkpoint was carried, and it verified
    std::uint64_t custody_entries = 0;

    friend bool operator==(const EvidenceReport&, const EvidenceReport&) = default;
};

}  // namespace orvane::core
