#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::core {

// Which root vouched for a principal: an identity provider (a human) or a
// SPIFFE trust domain (a workload).
enum class PrincipalKind : std::uint8_t { Human, Workload };

// "human" or "workload".
constexpr std::string_view principal_kind_text(PrincipalKind kind) {
    return kind == PrincipalKind::Workload ? "workload" : "human";
}

}  // namespace orvane::core
