// Compact JWS text from outside: the JOSE reader under each format's rules,
// and the formats on it, the status-list token, the SD-JWT presentation and
// the SD-JWT VC, verified under fixed anchors (one Ed25519, one P-256).
//
// Random text almost never carries a signature that holds, so the claim
// checks behind the signature would stay unreached. In the signing mode the
// input gives a header, a payload and what follows the JWT, one per line,
// and the fuzzer signs header and payload with an anchor's own key; in the
// payload, "@0" to "@9" stand for the digests of the disclosures after the
// JWT, so that they can be admitted, and "@I" for the anchor's DID.
//
// Input: the first byte chooses the mode and, when signing, the key and the
// ES256 form; the rest is the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/ed25519.hpp"
#include "base/p256.hpp"
#include "core/credential/credential.hpp"
#include "core/credential/sd_jwt.hpp"
#include "core/credential/sd_jwt_vc.hpp"
#include "core/identity/anchor.hpp"
#include "core/jose/algorithm.hpp"
#include "core/jose/compact.hpp"
#include "core/revocation/revocation.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace orvane;
namespace jose = core::jose;

using fuzz::require;

// The fuzzer's fixed keys, and verify-only anchors read from their did:key.
struct Keys {
    base::ed25519::KeyPair ed25519;
    base::Bytes p256_scalar;
    core::TrustAnchor ed25519_anchor;
    core::TrustAnchor p256_anchor;
};

core::TrustAnchor anchor_of(const core::PublicKey& key) {
    auto anchor = core::TrustAnchor::from_did_key("did:key:" + key.to_multibase());
    require(anchor.has_value());
    return std::move(*anchor);
}

const Keys& keys() {
    static const Keys fixed = [] {
        const std::array<std::uint8_t, base::ed25519::kSeedSize> seed{1, 2, 3};
        auto ed25519 = base::ed25519::KeyPair::from_seed(seed);
        base::Bytes scalar(32, 0x11);
        const auto p256_public = base::p256::public_key_from_scalar(scalar);
        require(p256_public.has_value());
        const core::PublicKey ed_key{base::Bytes(ed25519.public_key().begin(), ed25519.public_key().end()),
                                     core::KeyAlgorithm::Ed25519};
        const core::PublicKey p256_key{*p256_public, core::KeyAlgorithm::P256};
        return Keys{std::move(ed25519), std::move(scalar), anchor_of(ed_key), anchor_of(p256_key)};
    }();
    return fixed;
}

constexpr base::Instant kNow{1'800'000'000, 0};

// Everything a compact text can go through.
void read_everywhere(std::string_view text) {
    const Keys& k = keys();
    const core::TrustAnchor* anchors[] = {&k.ed25519_anchor, &k.p256_anchor};

    // The module itself, under the rules of each format and the strict default.
    const jose::ReadRules rule_sets[] = {
        {},
        {.split = {.surplus = jose::SurplusDots::Refuse, .empty = jose::EmptySegments::Allow},
         .shape = jose::JsonShape::Any},
        {.split = {.surplus = jose::SurplusDots::InPayload, .empty = jose::EmptySegments::Allow},
         .shape = jose::JsonShape::Any},
    };
    for (const auto& rules : rule_sets) {
        const auto jws = jose::read_compact(text, rules);
        if (!jws) continue;
        for (const auto* anchor : anchors) {
            for (const auto form : {jose::Es256Forms::Fixed, jose::Es256Forms::FixedOrDer}) {
                const jose::VerifyRules verify_rules{.accepted = jose::kEveryAlgorithm, .es256 = form};
                (void)jose::verify(*jws, anchor->public_key(), verify_rules);
            }
        }
    }
    if (const auto signed_text = jose::split_signature(text)) {
        if (const auto signature = jose::decode_signature(signed_text->signature)) {
            (void)jose::verify_signature(k.p256_anchor.public_key(), signed_text->signing_input, *signature,
                                         {.accepted = jose::kEveryAlgorithm, .es256 = jose::Es256Forms::FixedOrDer});
        }
    }

    // The status-list token: what is read must be written back readably.
    if (const auto list = core::RevocationList::from_status_list_token(text)) {
        for (const auto* anchor : anchors) (void)list->verify(*anchor);
        (void)list->is_revoked(0);
        (void)list->is_revoked(list->size() == 0 ? 0 : list->size() - 1);
        (void)list->revocation_count();
        (void)list->fingerprint();
        const auto reread = core::RevocationList::from_status_list_token(list->to_status_list_token());
        require(reread.has_value() && reread->to_json() == list->to_json());
        const auto from_json = core::RevocationList::from_json(list->to_json());
        require(from_json.has_value() && from_json->to_json() == list->to_json());
    }

    // The SD-JWT: parsing keeps the compact form; presentations verify.
    if (const auto sd_jwt = core::SdJwt::parse(text)) {
        const auto again = core::SdJwt::parse(sd_jwt->as_str());
        require(again.has_value() && again->jwt() == sd_jwt->jwt() && again->disclosures() == sd_jwt->disclosures());
        if (const auto names = sd_jwt->disclosable_claims()) {
            const std::vector<std::string> some(names->begin(), names->begin() + static_cast<long>(names->size() / 2));
            (void)sd_jwt->present(some);
        }
    }
    for (const auto* anchor : anchors) (void)core::verify_presentation_at(text, *anchor, kNow);

    // The SD-JWT VC, with and without the signature check, and against a
    // credential that claims to be what the text holds.
    (void)core::sd_jwt_reconstruct(text, nullptr);
    for (const auto* anchor : anchors) {
        if (const auto contents = core::sd_jwt_reconstruct(text, anchor)) {
            core::CapabilityCredential credential;
            credential.id = contents->identifier;
            credential.issuer = contents->issuer;
            credential.expiration_date = contents->expires;
            credential.credential_subject = contents->subject;
            credential.credential_status = contents->status;
            credential.format = core::CredentialFormat::SdJwtVc;
            credential.proof.proof_value = std::string(text);
            require(core::verify_sd_jwt_vc(credential, *anchor).has_value());
        }
    }
}

// header "\n" payload "\n" tail: the JWT signed under the chosen key, then the tail.
std::string signed_text(std::string_view input, bool p256, bool der) {
    const std::size_t first = input.find('\n');
    const std::string_view header = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const std::size_t second = rest.find('\n');
    std::string payload(rest.substr(0, second));
    const std::string_view tail = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    std::vector<std::string_view> disclosures;
    for (std::string_view remaining = tail; !remaining.empty();) {
        const std::size_t tilde = remaining.find('~');
        if (const auto segment = remaining.substr(0, tilde); !segment.empty()) disclosures.push_back(segment);
        if (tilde == std::string_view::npos) break;
        remaining.remove_prefix(tilde + 1);
    }
    const Keys& k = keys();
    const std::string& did = (p256 ? k.p256_anchor : k.ed25519_anchor).did();
    for (std::size_t at = payload.find('@'); at != std::string::npos && at + 1 < payload.size();
         at = payload.find('@', at + 1)) {
        const char mark = payload[at + 1];
        std::string replacement;
        if (mark == 'I') {
            replacement = did;
        } else if (mark >= '0' && mark <= '9' && static_cast<std::size_t>(mark - '0') < disclosures.size()) {
            replacement = core::sd_digest(disclosures[static_cast<std::size_t>(mark - '0')]);
        } else {
            continue;
        }
        payload.replace(at, 2, replacement);
        at += replacement.size() - 1;
    }

    const std::string input_text = jose::signing_input(header, payload);
    base::Bytes signature;
    if (p256) {
        const auto fixed = base::p256::sign(k.p256_scalar, base::as_bytes(input_text));
        require(fixed.has_value());
        signature = der ? base::p256::fixed_to_der(*fixed) : base::Bytes(fixed->begin(), fixed->end());
    } else {
        const auto bytes = k.ed25519.sign(base::as_bytes(input_text));
        signature.assign(bytes.begin(), bytes.end());
    }
    return input_text + "." + base::base64url_encode(signature) + std::string(tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint8_t mode = data[0];
    if ((mode & 1) == 0) {
        read_everywhere(text);
    } else {
        read_everywhere(signed_text(text, (mode & 2) != 0, (mode & 4) != 0));
    }
    return 0;
}
