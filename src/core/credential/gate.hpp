#pragma once

// A tool that needs human-approval evidence before it runs, with the kind of
// evidence it needs. Claims, scopes and tokens carry gates; approval checks
// match them against evidence.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/record/record.hpp"

namespace orvane::core {

// The kinds the approval checks know. The record itself stores any kind text
// unchecked, so a gate of a kind this build does not know survives a round
// trip through every form and is refused where evidence is checked.
inline constexpr std::string_view kGateKindApproval = "approval";         // signed by the trust anchor
inline constexpr std::string_view kGateKindApprovalKey = "approval-key";  // signed by a listed approver

struct Gate {
    std::string kind;
    std::string tool;

    static Gate approval(std::string tool) { return Gate{std::string(kGateKindApproval), std::move(tool)}; }
    static Gate approval_key(std::string tool) { return Gate{std::string(kGateKindApprovalKey), std::move(tool)}; }

    friend bool operator==(const Gate&, const Gate&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

// {"kind": ..., "tool": ...}; CBOR a two-entry map in the same order.
template <>
struct Record<core::Gate> {
    static constexpr std::string_view name = "Gate";
    static constexpr auto fields =
        std::make_tuple(required("kind", &core::Gate::kind), required("tool", &core::Gate::tool));
};

}  // namespace orvane::base
