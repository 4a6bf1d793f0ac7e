#pragma once

// What the trust tests share: entries with fixed fields, credentials issued
// by an anchor, and key histories rotated through fresh did:key anchors.
// Anything that cannot be built throws, and GoogleTest fails the test.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/identity/anchor.hpp"
#include "core/trust/key_history.hpp"
#include "core/trust/rotation_statement.hpp"
#include "core/trust/trust_entry.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::fixtures {

template <class T>
T built_or_throw(std::expected<T, core::Error> made, const char* what) {
    if (!made) throw std::runtime_error(std::string("cannot build ") + what + ": " + made.error().message());
    return std::move(*made);
}

// An entry with every field given, registered at the second given.
inline core::TrustEntry trust_entry(std::string did, std::string org_name, core::PublicKey key, core::TrustLevel level,
                                    std::int64_t registered_at = kNoon) {
    core::TrustEntry entry = core::TrustEntry::create(std::move(did), std::move(org_name), std::move(key), level);
    entry.registered_at = base::Instant{registered_at, 0};
    return entry;
}

// The anchor's own entry at the level.
inline core::TrustEntry anchor_entry(const core::TrustAnchor& anchor, std::string org_name, core::TrustLevel level) {
    return core::TrustEntry::create(anchor.did(), std::move(org_name), anchor.public_key(), level);
}

// A credential for the subject, valid for an hour from now.
inline core::CapabilityCredential issued_credential(const core::TrustAnchor& anchor,
                                                    std::string subject = "did:key:zAgent") {
    return built_or_throw(core::issue_credential(anchor, std::move(subject), capability_claims(), std::nullopt),
                          "a credential");
}

inline core::RotationStatement rotation(const core::TrustAnchor& old, const core::TrustAnchor& next) {
    return built_or_throw(core::RotationStatement::issue(old, next), "a rotation statement");
}

// A history rooted at keys[0] and rotated through every later key in order,
// unsealed.
inline core::KeyHistory rotated_history(const std::vector<const core::TrustAnchor*>& keys) {
    core::KeyHistory history = core::KeyHistory::genesis(*keys.front());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (auto pushed = history.push(rotation(*keys[i - 1], *keys[i])); !pushed) {
            throw std::runtime_error("cannot push a rotation: " + pushed.error().message());
        }
    }
    return history;
}

}  // namespace orvane::fixtures
