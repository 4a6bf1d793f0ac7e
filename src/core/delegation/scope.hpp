#pragma once

// The authority an agent asks for when it mints or attenuates a token, and
// the one containment rule that minting, attenuation and verification share.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/credential/gate.hpp"

namespace orvane::core {

// A plain value: builders take it by value and return the changed scope.
// Nothing is checked here; an empty tool set or a zero depth is judged by
// the operation that uses the scope.
struct Scope {
    std::vector<Gate> gates;  // in the order added; duplicates kept
    std::optional<std::uint32_t> budget_usd;
    std::optional<std::uint32_t> max_action_cost;
    // Ordered sets compare members as byte strings, so every place that
    // writes them out sees them already sorted.
    std::set<std::string> tools;
    std::set<std::string> resources;
    std::uint32_t max_depth = 0;

    // The base builder: no gates, no resources, no action-cost limit.
    static Scope with_budget_and_depth(const std::vector<std::string>& tools, std::optional<std::uint32_t> budget_usd,
                                       std::uint32_t max_depth);

    // Replaces the resource set (the previous resources are dropped).
    Scope with_resources(const std::vector<std::string>& replacement) &&;
    // Appends the gates in their order, keeping duplicates.
    Scope with_gates(const std::vector<Gate>& added) &&;
    // Appends one "approval" gate for the tool.
    Scope require_approval(std::string tool) &&;

    // True when this scope grants nothing beyond `parent`: tools, budget,
    // depth and action cost. Resources and gates are not compared.
    bool is_subset_of(const Scope& parent) const;
    // A tool of this scope that `parent` lacks (the smallest in byte order),
    // or nothing. Budget, depth and cost play no part, so this can be empty
    // although is_subset_of is false.
    std::optional<std::string> first_widening_capability(const Scope& parent) const;

    friend bool operator==(const Scope&, const Scope&) = default;
};

}  // namespace orvane::core
