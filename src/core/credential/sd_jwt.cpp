#include "core/credential/sd_jwt.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "base/base64.hpp"
#include "base/p256.hpp"
#include "base/record/json_record.hpp"
#include "base/utf8.hpp"
#include "core/credential/sd_jwt_vc.hpp"
#include "core/jose/jose.hpp"

namespace orvane::core {
namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::string_view kHeaderType = "sd+jwt";

Error proof_error(std::string detail) { return Error::vc_proof(std::move(detail)); }

std::string compact_json(const nlohmann::json& value) { return base::to_json_text(value); }

// The JSON reader of nlohmann refuses ill-formed UTF-8, so a token carrying
// it could never be verified; it is refused when issued instead.
std::expected<void, Error> require_utf8(std::string_view text) {
    if (base::is_valid_utf8(base::as_bytes(text))) return {};
    return std::unexpected(Error::json("text is not valid UTF-8"));
}

std::expected<std::string, Error> make_disclosure(const std::string& name, const nlohmann::json& value,
                                                  const SaltSource& salts) {
    std::array<std::uint8_t, kSaltSize> salt{};
    if (!salts(salt)) return std::unexpected(Error::entropy_unavailable());
    const std::string array = compact_json(nlohmann::json::array({base::base64url_encode(salt), name, value}));
    if (auto checked = require_utf8(array); !checked) return std::unexpected(std::move(checked.error()));
    return jose::encode_segment(array);
}

// How the reader names a value that is not the array a disclosure must be.
std::string_view json_kind(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
}

std::expected<nlohmann::json, Error> decode_disclosure(std::string_view disclosure) {
    auto value = jose::decode_json_segment(disclosure);
    if (!value) {
        const bool base64 = value.error().stage == jose::SegmentFailure::Stage::Base64;
        const std::string_view stage = base64 ? "disclosure base64url: " : "disclosure JSON: ";
        return std::unexpected(proof_error(std::string(stage) + value.error().text));
    }
    if (!value->is_array()) {
        return std::unexpected(
            proof_error("disclosure JSON: invalid type: " + std::string(json_kind(*value)) + ", expected a sequence"));
    }
    if (value->size() != 3) return std::unexpected(proof_error("disclosure must be [salt, name, value]"));
    return std::move(*value);
}

std::expected<std::string, Error> disclosure_name(std::string_view disclosure) {
    auto array = decode_disclosure(disclosure);
    if (!array) return std::unexpected(std::move(array.error()));
    if (!(*array)[1].is_string()) return std::unexpected(proof_error("disclosure missing claim name"));
    return (*array)[1].get<std::string>();
}

std::expected<nlohmann::json, Error> decode_json(std::string_view segment) {
    auto value = jose::decode_json_segment(segment);
    if (value) return std::move(*value);
    const bool base64 = value.error().stage == jose::SegmentFailure::Stage::Base64;
    return std::unexpected(proof_error((base64 ? "base64url: " : "JSON: ") + value.error().text));
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::expected<std::string, Error> string_claim(const nlohmann::json& payload, std::string_view name) {
    const nlohmann::json* value = member(payload, name);
    if (value == nullptr || !value->is_string()) {
        return std::unexpected(proof_error("missing '" + std::string(name) + "' claim"));
    }
    return value->get<std::string>();
}

std::expected<base::Instant, Error> time_claim(const nlohmann::json& payload, std::string_view name) {
    const nlohmann::json* value = member(payload, name);
    std::optional<std::int64_t> seconds;
    if (value != nullptr && value->is_number_unsigned()) {
        const auto wide = value->get<std::uint64_t>();
        if (wide <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            seconds = static_cast<std::int64_t>(wide);
        }
    } else if (value != nullptr && value->is_number_integer()) {
        seconds = value->get<std::int64_t>();
    }
    if (!seconds) return std::unexpected(proof_error("missing numeric '" + std::string(name) + "' claim"));
    if (!jose::is_representable_date(*seconds)) {
        return std::unexpected(proof_error("'" + std::string(name) + "' is not a valid timestamp"));
    }
    return base::Instant{*seconds, 0};
}

// The signature over the signing input under the anchor's key, by the
// header's "alg"; an algorithm that does not fit the key fails closed.
std::expected<void, Error> jose_verify(const PublicKey& key, std::string_view alg, std::string_view signing_input,
                                       base::ByteView signature) {
    const base::ByteView message = base::as_bytes(signing_input);
    if (alg == "EdDSA" && key.algorithm == KeyAlgorithm::Ed25519) return key.verify(message, signature);
    if (alg == "ES256" && key.algorithm == KeyAlgorithm::P256) {
        if (signature.size() != base::p256::kFixedSignatureSize) {
            return std::unexpected(proof_error("P-256 signature: expected " +
                                               std::to_string(base::p256::kFixedSignatureSize) + " bytes, got " +
                                               std::to_string(signature.size())));
        }
        const auto verdict = base::p256::verify_fixed(key.bytes, message, signature);
        if (verdict) return {};
        if (verdict.error() == base::p256::VerifyFailure::InvalidKey) {
            return std::unexpected(proof_error("P-256 key: not a SEC1 point on the curve"));
        }
        return std::unexpected(proof_error("signature does not verify: signature error"));
    }
    return std::unexpected(proof_error("alg '" + std::string(alg) + "' does not match the anchor key algorithm " +
                                       std::string(key_algorithm_text(key.algorithm))));
}

// The later "~"-separated segments that are not empty, in order.
std::vector<std::string_view> disclosure_segments(std::string_view rest) {
    std::vector<std::string_view> segments;
    while (!rest.empty()) {
        const std::size_t tilde = rest.find('~');
        const std::string_view segment = rest.substr(0, tilde);
        if (!segment.empty()) segments.push_back(segment);
        if (tilde == std::string_view::npos) break;
        rest.remove_prefix(tilde + 1);
    }
    return segments;
}

std::string_view jwt_part(std::string_view compact) { return compact.substr(0, compact.find('~')); }

std::string_view after_jwt(std::string_view compact) {
    const std::size_t tilde = compact.find('~');
    return tilde == std::string_view::npos ? std::string_view() : compact.substr(tilde + 1);
}

}  // namespace

std::expected<SdJwt, Error> SdJwt::from_capability(const TrustAnchor& anchor, std::string_view subject,
                                                   const CapabilityClaims& claims, std::uint64_t valid_for_secs) {
    SdJwtClaims disclosable;
    if (claims.artifact_hash) disclosable["artifact_hash"] = *claims.artifact_hash;
    if (claims.authorized_by) disclosable["authorized_by"] = *claims.authorized_by;
    disclosable["autonomy_level"] = claims.autonomy_level;
    if (claims.budget_usd) disclosable["budget_usd"] = *claims.budget_usd;
    disclosable["max_delegation_depth"] = claims.max_delegation_depth;
    if (claims.model_version) disclosable["model_version"] = *claims.model_version;
    disclosable["tools"] = claims.tools;
    return issue(anchor, subject, disclosable, valid_for_secs);
}

std::expected<SdJwt, Error> SdJwt::issue(const TrustAnchor& anchor, std::string_view subject, const SdJwtClaims& claims,
                                         std::uint64_t valid_for_secs) {
    return issue_at(anchor, subject, claims, valid_for_secs, base::now_utc(), base::fill_random);
}

std::expected<SdJwt, Error> SdJwt::issue_at(const TrustAnchor& anchor, std::string_view subject,
                                            const SdJwtClaims& claims, std::uint64_t valid_for_secs, base::Instant now,
                                            const SaltSource& salts) {
    const std::int64_t issued = now.unix_seconds;
    std::int64_t expires = 0;
    const bool fits = valid_for_secs <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                      !__builtin_add_overflow(issued, static_cast<std::int64_t>(valid_for_secs), &expires);
    if (!fits || !jose::is_representable_date(expires)) {
        return std::unexpected(
            Error::out_of_bounds("valid_for_secs", "the expiry falls outside the representable dates"));
    }

    std::vector<std::string> disclosures;
    std::vector<std::string> digests;
    disclosures.reserve(claims.size());
    digests.reserve(claims.size());
    for (const auto& [name, value] : claims) {
        auto disclosure = make_disclosure(name, value, salts);
        if (!disclosure) return std::unexpected(std::move(disclosure.error()));
        digests.push_back(sd_digest(*disclosure));
        disclosures.push_back(std::move(*disclosure));
    }
    std::sort(digests.begin(), digests.end());

    const KeyAlgorithm algorithm = anchor.algorithm();
    nlohmann::json header = nlohmann::json::object();
    header["alg"] = std::string(jose::algorithm_name(algorithm));
    header["kid"] = anchor.did() + "#key-1";
    header["typ"] = std::string(kHeaderType);
    nlohmann::json payload = nlohmann::json::object();
    payload["_sd"] = digests;
    payload["_sd_alg"] = "sha-256";
    payload["exp"] = expires;
    payload["iat"] = issued;
    payload["iss"] = anchor.did();
    payload["sub"] = std::string(subject);
    payload["vct"] = std::string(kSdJwtDefaultVct);
    const std::string header_text = compact_json(header);
    const std::string payload_text = compact_json(payload);
    if (auto checked = require_utf8(header_text); !checked) return std::unexpected(std::move(checked.error()));
    if (auto checked = require_utf8(payload_text); !checked) return std::unexpected(std::move(checked.error()));
    const std::string signing_input = jose::encode_segment(header_text) + "." + jose::encode_segment(payload_text);

    auto signature = anchor.sign(base::as_bytes(signing_input));
    if (!signature) return std::unexpected(std::move(signature.error()));
    const auto jose_signature = jose::signature_from_signer(algorithm, *signature);
    if (!jose_signature) return std::unexpected(proof_error("P-256 signature encoding: signature error"));

    return SdJwt(signing_input + "." + base::base64url_encode(*jose_signature), std::move(disclosures));
}

std::expected<SdJwt, Error> SdJwt::parse(std::string_view compact) {
    const std::string_view jwt = jwt_part(compact);
    if (std::count(jwt.begin(), jwt.end(), '.') != 2) {
        return std::unexpected(proof_error("malformed SD-JWT: missing JWT"));
    }
    std::vector<std::string> disclosures;
    for (const std::string_view segment : disclosure_segments(after_jwt(compact))) disclosures.emplace_back(segment);
    return SdJwt(std::string(jwt), std::move(disclosures));
}

std::string SdJwt::as_str() const {
    std::string out = jwt_ + "~";
    for (const std::string& disclosure : disclosures_) out += disclosure + "~";
    return out;
}

std::expected<std::string, Error> SdJwt::present(std::span<const std::string> names) const {
    std::string out = jwt_ + "~";
    for (const std::string& disclosure : disclosures_) {
        auto name = disclosure_name(disclosure);
        if (!name) return std::unexpected(std::move(name.error()));
        if (std::find(names.begin(), names.end(), *name) != names.end()) out += disclosure + "~";
    }
    return out;
}

std::expected<std::vector<std::string>, Error> SdJwt::disclosable_claims() const {
    std::vector<std::string> names;
    names.reserve(disclosures_.size());
    for (const std::string& disclosure : disclosures_) {
        auto name = disclosure_name(disclosure);
        if (!name) return std::unexpected(std::move(name.error()));
        names.push_back(std::move(*name));
    }
    return names;
}

std::expected<DisclosedCredential, Error> verify_presentation(std::string_view presentation,
                                                              const TrustAnchor& anchor) {
    return verify_presentation_at(presentation, anchor, base::now_utc());
}

std::expected<DisclosedCredential, Error> verify_presentation_at(std::string_view presentation,
                                                                 const TrustAnchor& anchor, base::Instant at) {
    const std::string_view jwt = jwt_part(presentation);
    // A key-binding JWT after the disclosures is not skipped: this format has
    // none, so it is a disclosure the issuer never signed.
    const std::vector<std::string_view> disclosures = disclosure_segments(after_jwt(presentation));

    const std::size_t first_dot = jwt.find('.');
    const std::size_t second_dot = first_dot == std::string_view::npos ? first_dot : jwt.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || jwt.find('.', second_dot + 1) != std::string_view::npos) {
        return std::unexpected(proof_error("JWT must have three parts"));
    }
    const std::string_view signing_input = jwt.substr(0, second_dot);

    auto header = decode_json(jwt.substr(0, first_dot));
    if (!header) return std::unexpected(std::move(header.error()));
    auto payload = decode_json(jwt.substr(first_dot + 1, second_dot - first_dot - 1));
    if (!payload) return std::unexpected(std::move(payload.error()));
    const auto signature = base::base64url_decode(jwt.substr(second_dot + 1));
    if (!signature) {
        return std::unexpected(
            proof_error("signature base64url: " + std::string(base::base64_error_text(signature.error()))));
    }

    const nlohmann::json* alg = member(*header, "alg");
    if (alg == nullptr || !alg->is_string()) return std::unexpected(proof_error("header missing alg"));
    if (auto verified = jose_verify(anchor.public_key(), alg->get_ref<const std::string&>(), signing_input, *signature);
        !verified) {
        return std::unexpected(std::move(verified.error()));
    }

    auto issuer = string_claim(*payload, "iss");
    if (!issuer) return std::unexpected(std::move(issuer.error()));
    if (*issuer != anchor.did()) return std::unexpected(Error::issuer_mismatch(anchor.did(), *issuer));

    const auto expires = time_claim(*payload, "exp");
    if (!expires) return std::unexpected(expires.error());
    if (at > *expires) return std::unexpected(Error::credential_expired(base::format_rfc3339_offset(*expires)));

    std::vector<std::string_view> permitted;
    if (const nlohmann::json* sd = member(*payload, "_sd"); sd != nullptr && sd->is_array()) {
        for (const nlohmann::json& digest : *sd) {
            if (digest.is_string()) permitted.push_back(digest.get_ref<const std::string&>());
        }
    }
    std::sort(permitted.begin(), permitted.end());

    DisclosedCredential result;
    for (const std::string_view disclosure : disclosures) {
        if (!std::binary_search(permitted.begin(), permitted.end(), sd_digest(disclosure))) {
            return std::unexpected(proof_error("presented disclosure is not in the signed _sd set"));
        }
        auto array = decode_disclosure(disclosure);
        if (!array) return std::unexpected(std::move(array.error()));
        if (!(*array)[1].is_string()) return std::unexpected(proof_error("disclosure name not a string"));
        result.disclosed[(*array)[1].get<std::string>()] = std::move((*array)[2]);
    }

    auto subject = string_claim(*payload, "sub");
    if (!subject) return std::unexpected(std::move(subject.error()));
    const auto issued = time_claim(*payload, "iat");
    if (!issued) return std::unexpected(issued.error());
    const nlohmann::json* vct = member(*payload, "vct");

    result.issuer = std::move(*issuer);
    result.subject = std::move(*subject);
    result.vct = vct != nullptr && vct->is_string() ? vct->get<std::string>() : std::string(kSdJwtDefaultVct);
    result.issued_at = *issued;
    result.expires_at = *expires;
    return result;
}

}  // namespace orvane::core
