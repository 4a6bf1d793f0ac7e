#pragma once

// What the core tests build again and again: keys and DIDs with known
// values, trust anchors and agent identities, claims, principals and
// credentials, and compact JWS texts signed by an anchor. The matchers for
// core results come with them (core_matchers.hpp).
//
// Anchors and identities get fresh keys from the random source (the core
// makes no key from a given seed); tests that need fixed key bytes use the
// RFC 8032 key below. A fixture that cannot be built (no entropy) throws, and
// GoogleTest reports the test as failed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ed25519.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/claims.hpp"
#include "core/credential/credential.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/did.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/key.hpp"
#include "core/principal/principal_authorization.hpp"
#include "support/core_matchers.hpp"

namespace orvane::fixtures {

// ---------------------------------------------------------------- fixed keys

// RFC 8032 section 7.1, TEST 1: the seed, its public key and its did:key.
inline constexpr char kTest1Seed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kTest1PublicHex[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr char kTest1Multibase[] = "z6MktwupdmLXVVqTzCw4i46r4uGyosGXRnR3XjN4Zq7oMMsw";
inline constexpr char kTest1Did[] = "did:key:z6MktwupdmLXVVqTzCw4i46r4uGyosGXRnR3XjN4Zq7oMMsw";

base::ed25519::KeyPair test1_key_pair();
core::PublicKey test1_public_key();

// ---------------------------------------------------------------- anchors and identities

// The organisation anchor of the credential tests.
inline constexpr char kWebAnchorDid[] = "did:web:org.example:trust";

// A did:key anchor with a fresh key.
core::TrustAnchor did_key_anchor(core::KeyAlgorithm algorithm = core::KeyAlgorithm::Ed25519);
// did:web:org.example:trust with a fresh key.
core::TrustAnchor web_anchor(core::KeyAlgorithm algorithm = core::KeyAlgorithm::Ed25519);
// An agent identity with fresh identity and delegation keys.
core::AgentIdentity agent_identity(const core::DidMethod& method, core::KeyAlgorithm algorithm);

// ---------------------------------------------------------------- claims and principals

// Claims that pass validation: the tools, a delegation depth of 2, an hour's
// lifetime and the autonomy level; every optional claim absent.
core::CapabilityClaims capability_claims(std::vector<std::string> tools = {"search"}, std::uint8_t autonomy_level = 0);

// Alice at https://idp.example (did:web:idp.example:u:z1), authorised at
// 2023-11-14T22:13:20.000000005Z with the given consented scope.
inline constexpr base::Instant kHumanAuthorizedAt{1'700'000'000, 5};
core::PrincipalAuthorization human_principal(std::vector<std::string> consented = {},
                                             base::Instant expires_at = base::Instant{1'700'003'600, 0});

// A workload of prod.example with every member set and sub-second instants.
core::PrincipalAuthorization workload_principal();

// ---------------------------------------------------------------- credentials

inline constexpr std::int64_t kNoon = 1'714'564'800;  // 2024-05-01T12:00:00Z

// The smallest credential: no status, the default format, a stand-in proof.
core::CapabilityCredential sample_credential();
// Every optional member present, texts that need escaping, and integers and
// dates of every width.
core::CapabilityCredential full_credential();

// ---------------------------------------------------------------- compact JWS

// Base64url without padding of the text's bytes.
std::string base64url_text(std::string_view text);

enum class JwsSignature : std::uint8_t {
    Jose,    // JOSE's form: Ed25519 as signed, P-256 as r||s
    Native,  // the anchor's own signature: P-256 in DER
};

// header.payload.signature over the given texts, signed by the anchor.
std::string signed_compact_jws(const core::TrustAnchor& anchor, std::string_view header, std::string_view payload,
                               JwsSignature form = JwsSignature::Jose);

}  // namespace orvane::fixtures
