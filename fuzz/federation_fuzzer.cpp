// What federation and accountability read from outside: JWKS documents (of
// an identity provider and of a SPIFFE trust bundle), SPIFFE IDs, ID tokens
// and JWT-SVIDs up to their signature check, audit records, commitments and
// custody lists, and evidence bundles. The first byte chooses the reader.
// Whatever reads must write back to a form that reads to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/rfc3339.hpp"
#include "core/audit/audit_commitment.hpp"
#include "core/audit/audit_compositor.hpp"
#include "core/audit/audit_record.hpp"
#include "core/evidence/evidence_bundle.hpp"
#include "core/oidc/id_token.hpp"
#include "core/oidc/provider.hpp"
#include "core/spiffe/spiffe_id.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace orvane;

using fuzz::require;

// RFC 8037's Ed25519 test key: tokens reach every check before the signature.
constexpr std::string_view kTestKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::int64_t kNow = 1'714'564'800;

void read_provider_jwks(std::string_view text) {
    core::OidcProvider provider{"https://idp.example", "agents", {}};
    (void)provider.add_keys_from_jwks(text);
}

void read_bundle_jwks(std::string_view text) {
    const auto bundle = core::SpiffeTrustBundle::from_jwks(text);
    if (!bundle) return;
    // A key with a kid that is not UTF-8 reads but cannot be written.
    const auto written = bundle->to_jwks();
    if (!written) return;
    const auto reread = core::SpiffeTrustBundle::from_jwks(*written);
    require(reread.has_value());
    const auto rewritten = reread->to_jwks();
    require(rewritten.has_value() && *rewritten == *written);
}

void read_spiffe_id(std::string_view text) {
    const auto id = core::SpiffeId::parse(text);
    if (!id) return;
    const auto reread = core::SpiffeId::parse(id->uri());
    require(reread.has_value() && *reread == *id);
}

void read_id_token(std::string_view text) {
    core::OidcProvider provider{"https://idp.example", "agents", {}};
    const auto key = base::hex_decode(kTestKeyHex);
    require(key.has_value() && provider.add_ed25519_key("k1", *key).has_value());
    (void)core::validate_id_token_at(provider, text, "did:key:agent", "nonce", kNow);
}

void read_svid(std::string_view text) {
    core::SpiffeTrustBundle bundle;
    const auto key = base::hex_decode(kTestKeyHex);
    require(key.has_value() && bundle.add_ed25519_key("k1", *key).has_value());
    (void)bundle.validate_jwt_svid_at(text, std::string("spiffe://example.org/rp"), base::Instant{kNow, 0});
}

void read_commitment_list(std::string_view text) {
    const auto list = core::commitments_from_json(text);
    if (!list) return;
    const auto reread = core::commitments_from_json(core::commitments_to_json(*list));
    require(reread.has_value() && *reread == *list);
}

void read_custody(std::string_view text) {
    const auto entries = core::custody_from_json(text);
    if (!entries) return;
    const auto reread = core::custody_from_json(core::custody_to_json(*entries));
    require(reread.has_value() && *reread == *entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 10) {
    case 0: read_provider_jwks(text); break;
    case 1: read_bundle_jwks(text); break;
    case 2: read_spiffe_id(text); break;
    case 3: read_id_token(text); break;
    case 4: read_svid(text); break;
    case 5: fuzz::json_round_trip<core::AuditRecord>(text); break;
    case 6: fuzz::json_round_trip<core::AuditCommitment>(text); break;
    case 7: read_commitment_list(text); break;
    case 8: read_custody(text); break;
    case 9: fuzz::json_round_trip<core::EvidenceBundle>(text); break;
    }
    return 0;
}
