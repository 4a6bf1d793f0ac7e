/*
 * Issues, splits, presents and checks selective-disclosure JWTs. issue_at turns each claim into a
 * salted, base64url-encoded [salt, name, value] disclosure. It then signs a JWT whose "_sd" array
 * holds the sorted sd_digest of every disclosure, and keeps the JWT and its disclosures together.
 * parse only cuts the compact text apart. present and disclosable_claims decode each stored
 * disclosure to learn its name. verify_presentation_at reads and verifies the JWT first, then
 * admits each presented disclosure only if its digest is in the signed set, and last builds a
 * DisclosedCredential; the helpers above it reword jose failures as VcProof errors.
 */
#include "core/credential/sd_jwt.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/base64.hpp"
#include "base/keyed_hash.hpp"
#include "base/record/json_record.hpp"
#include "base/utf8.hpp"
#include "core/credential/sd_jwt_vc.hpp"
#include "core/jose/algorithm.hpp"
#include "core/jose/compact.hpp"
#include "core/jose/numeric_date.hpp"

namespace orvane::core {
namespace {

// Each disclosure gets its own fresh salt of this many bytes, so two equal name/value pairs still
// produce different texts and different digests; 16 bytes encode to 22 unpadded base64url
// characters.
constexpr std::size_t kSaltSize = 16;
// Written as "typ" into every issued header; verify_presentation_at never reads it back.
constexpr std::string_view kHeaderType = "sd+jwt";

// Exactly three segments, empty ones decoded like any other; the header and
// payload may be any JSON value, and what is missing from them is reported
// by name later.
constexpr jose::ReadRules kJwtRules{
    .split = {.surplus = jose::SurplusDots::Refuse, .empty = jose::EmptySegments::Allow},
    .shape = jose::JsonShape::Any};
// Any algorithm in the table passes this filter, but jose::verify checks the header's "alg"
// against the anchor's key; ES256 signatures are taken only in the fixed 64-byte r||s form, unlike
// the VC branch, which also takes DER.
constexpr jose::VerifyRules kVerifyRules{.accepted = jose::kEveryAlgorithm, .es256 = jose::Es256Forms::Fixed};
// "iat" and "exp" must be present, whole integers and representable as instants; time_claim turns
// the unrepresentable case into its own message.
constexpr jose::NumericDateRules kDateRules{.numbers = jose::DateNumbers::Integers,
                                            .range = jose::DateRange::Representable,
                                            .presence = jose::DatePresence::Required};

// Every format failure of this file is VcProof, so callers distinguish them only by the detail
// text.
Error proof_error(std::string detail) { return Error::vc_proof(std::move(detail)); }

std::string compact_json(const nlohmann::json& value) { return base::to_json_text(value); }

// The JSON reader of nlohmann refuses ill-formed UTF-8, so a token carrying
// it could never be verified; it is refused when issued instead.
std::expected<void, Error> require_utf8(std::string_view text) {
    if (base::is_valid_utf8(base::as_bytes(text))) return {};
    return std::unexpected(Error::json("text is not valid UTF-8"));
}

// Fails with EntropyUnavailable when the salt source reports failure, before any JSON is built; a
// UTF-8 check on the serialised array precedes encoding, so a claim value that cannot be read back
// is refused here.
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

// The error prefix tells a base64url failure from a JSON one; a decoded value must then be an
// array of exactly three entries with a text salt, but the name's type is left to the callers.
std::expected<nlohmann::json, Error> decode_disclosure(std::string_view disclosure) {
    auto value = jose::decode_json_segment(disclosure, jose::Part::Segment);
    if (!value) {
        const bool base64 = value.error().cause == jose::Cause::Base64;
        const std::string_view stage = base64 ? "disclosure base64url: " : "disclosure JSON: ";
        return std::unexpected(proof_error(std::string(stage) + value.error().detail));
    }
    if (!value->is_array()) {
        return std::unexpected(
            proof_error("disclosure JSON: invalid type: " + std::string(json_kind(*value)) + ", expected a sequence"));
    }
    if (!is_member_disclosure(*value)) return std::unexpected(proof_error("disclosure must be [salt, name, value]"));
    return std::move(*value);
}

// Indexing [1] is safe because decode_disclosure has already ensured three entries.
std::expected<std::string, Error> disclosure_name(std::string_view disclosure) {
    auto array = decode_disclosure(disclosure);
    if (!array) return std::unexpected(std::move(array.error()));
    if (!(*array)[1].is_string()) return std::unexpected(proof_error("disclosure missing claim name"));
    return (*array)[1].get<std::string>();
}

// The JWT's failures to read, in this format's words.
Error read_error(const jose::Failure& failure) {
    switch (failure.cause) {
    case jose::Cause::SegmentCount: return proof_error("JWT must have three parts");
    case jose::Cause::Base64:
        return proof_error((failure.part == jose::Part::Signature ? "signature base64url: " : "base64url: ") +
                           failure.detail);
    default: return proof_error("JSON: " + failure.detail);
    }
}

// The signature's failures: Ed25519's are the key's own; the others are
// worded here.
Error signature_error(const jose::Failure& failure, const PublicKey& key) {
    switch (failure.cause) {
    case jose::Cause::AlgorithmMissing: return proof_error("header missing alg");
    case jose::Cause::AlgorithmMismatch:
        return proof_error("alg '" + failure.detail + "' does not match the anchor key algorithm " +
                           std::string(key_algorithm_text(key.algorithm)));
    case jose::Cause::AlgorithmRefused: return proof_error("alg '" + failure.detail + "' is not accepted");
    case jose::Cause::SignatureLength: return proof_error("P-256 signature: expected 64 bytes, got " + failure.detail);
    default: break;
    }
    if (key.algorithm == KeyAlgorithm::Ed25519 && failure.key_error) return *failure.key_error;
    if (failure.cause == jose::Cause::KeyInvalid) return proof_error("P-256 key: not a SEC1 point on the curve");
    return proof_error("signature does not verify: signature error");
}

// Returns null for a non-object, so a header or payload read under JsonShape::Any that is an array
// or scalar ends in "missing claim" errors rather than an exception.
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

// An unrepresentable date gets its own message; every other failure, absent or non-integer alike,
// is reported as missing.
std::expected<base::Instant, Error> time_claim(const nlohmann::json& payload, std::string_view name) {
    const auto date = jose::read_numeric_date(payload, name, kDateRules);
    if (date) return **date;
    if (date.error().cause == jose::Cause::DateNotRepresentable) {
        return std::unexpected(proof_error("'" + std::string(name) + "' is not a valid timestamp"));
    }
    return std::unexpected(proof_error("missing numeric '" + std::string(name) + "' claim"));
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

// With no "~" the whole text is the JWT, and after_jwt then returns an empty view, which yields no
// disclosures.
std::string_view jwt_part(std::string_view compact) { return compact.substr(0, compact.find('~')); }

std::string_view after_jwt(std::string_view compact) {
    const std::size_t tilde = compact.find('~');
    return tilde == std::string_view::npos ? std::string_view() : compact.substr(tilde + 1);
}

}  // namespace

// autonomy_level, max_delegation_depth and tools are always disclosable, the four optional claims
// only when set; std::map orders the names, so stored disclosures follow byte order, not this code
// order.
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

// The expiry is checked before any salt is drawn or anything signed, so an out-of-range validity
// consumes no randomness.
std::expected<SdJwt, Error> SdJwt::issue_at(const TrustAnchor& anchor, std::string_view subject,
                                            const SdJwtClaims& claims, std::uint64_t valid_for_secs, base::Instant now,
                                            const SaltSource& salts) {
    const std::int64_t issued = now.unix_seconds;
    std::int64_t expires = 0;
    // The range test must come first, since casting a larger value such as 2^63 would wrap
    // negative; the builtin then reports int64 overflow of the sum, e.g. iat 1000 plus 3600 gives
    // exp 4600.
    const bool fits = valid_for_secs <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                      !__builtin_add_overflow(issued, static_cast<std::int64_t>(valid_for_secs), &expires);
    if (!fits || !base::is_representable_instant(expires)) {
        return std::unexpected(
            Error::out_of_bounds("valid_for_secs", "the expiry falls outside the representable dates"));
    }

    std::vector<std::string> disclosures;
    std::vector<std::string> digests;
    disclosures.reserve(claims.size());
    digests.reserve(claims.size());
    // A failing salt or UTF-8 check aborts the whole issue; no partial credential is returned.
    for (const auto& [name, value] : claims) {
        auto disclosure = make_disclosure(name, value, salts);
        if (!disclosure) return std::unexpected(std::move(disclosure.error()));
        digests.push_back(sd_digest(*disclosure));
        disclosures.push_back(std::move(*disclosure));
    }
    // Sorting makes the order of "_sd" depend only on the digests, not on the claim names; the
    // verifier sorts its own copy and does not rely on this.
    std::sort(digests.begin(), digests.end());

    const KeyAlgorithm algorithm = anchor.algorithm();
    nlohmann::json header = nlohmann::json::object();
    header["alg"] = std::string(jose::algorithm_name(algorithm));
    // "kid" is the issuer DID with a fixed fragment; the verifier never reads it and checks the
    // anchor key directly.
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
    // Both texts are checked before signing, since a token that cannot be read back could not be
    // verified.
    if (auto checked = require_utf8(header_text); !checked) return std::unexpected(std::move(checked.error()));
    if (auto checked = require_utf8(payload_text); !checked) return std::unexpected(std::move(checked.error()));
    const std::string signing_input = jose::signing_input(header_text, payload_text);

    auto signature = anchor.sign(base::as_bytes(signing_input));
    if (!signature) return std::unexpected(std::move(signature.error()));
    // Converts the signer's output into the JOSE signature form; a failed conversion is reported
    // with a P-256 wording whatever the algorithm.
    const auto jose_signature = jose::signature_from_signer(algorithm, *signature);
    if (!jose_signature) return std::unexpected(proof_error("P-256 signature encoding: signature error"));

    // The stored JWT is the signing input, a ".", then the base64url signature; disclosures are
    // kept in claim-name order.
    return SdJwt(signing_input + "." + base::base64url_encode(*jose_signature), std::move(disclosures));
}

// Empty disclosure segments are dropped, so as_str normalises: "h.p.s~d1~~d2" parses to JWT
// "h.p.s" with d1 and d2 and prints as "h.p.s~d1~d2~".
std::expected<SdJwt, Error> SdJwt::parse(std::string_view compact) {
    const std::string_view jwt = jwt_part(compact);
    if (!jose::split_compact(jwt, kJwtRules.split))
        return std::unexpected(proof_error("malformed SD-JWT: missing JWT"));
    std::vector<std::string> disclosures;
    for (const std::string_view segment : disclosure_segments(after_jwt(compact))) disclosures.emplace_back(segment);
    return SdJwt(std::string(jwt), std::move(disclosures));
}

std::string SdJwt::as_str() const {
    std::string out = jwt_ + "~";
    for (const std::string& disclosure : disclosures_) out += disclosure + "~";
    return out;
}

// Disclosures are included in stored order, not in the order of `names`; a duplicate in `names`
// still includes a disclosure once.
std::expected<std::string, Error> SdJwt::present(std::span<const std::string> names) const {
    // One look-up per disclosure, so that a long list of names (known or
    // not) costs time in proportion to its length, not to it times the
    // disclosures. The hash is keyed: a chosen list cannot force collisions.
    const std::unordered_set<std::string_view, base::KeyedTextHash> wanted(names.begin(), names.end());
    // With nothing chosen the result is just the JWT and "~", which verifies with no disclosed
    // claims.
    std::string out = jwt_ + "~";
    for (const std::string& disclosure : disclosures_) {
        auto name = disclosure_name(disclosure);
        if (!name) return std::unexpected(std::move(name.error()));
        if (wanted.contains(*name)) {
            out += disclosure;
            out += '~';
        }
    }
    return out;
}

// Fails on the first disclosure that does not decode; no partial list is returned.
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
    // The JWT is read and its signature checked before any disclosure is decoded, so unsigned
    // input is never interpreted.
    const std::string_view jwt = jwt_part(presentation);
    // A key-binding JWT after the disclosures is not skipped: this format has
    // none, so it is a disclosure the issuer never signed.
    const std::vector<std::string_view> disclosures = disclosure_segments(after_jwt(presentation));

    const auto read = jose::read_compact(jwt, kJwtRules);
    if (!read) return std::unexpected(read_error(read.error()));
    const nlohmann::json& payload = read->payload;
    if (auto verified = jose::verify(*read, anchor.public_key(), kVerifyRules); !verified) {
        return std::unexpected(signature_error(verified.error(), anchor.public_key()));
    }
    // Checked after the signature, so an unsigned header cannot choose which error is reported.
    if (jose::names_critical_extensions(read->header)) {
        return std::unexpected(proof_error("header names critical extensions ('crit'); none is understood"));
    }

    auto issuer = string_claim(payload, "iss");
    if (!issuer) return std::unexpected(std::move(issuer.error()));
    if (*issuer != anchor.did()) return std::unexpected(Error::issuer_mismatch(anchor.did(), *issuer));

    const auto expires = time_claim(payload, "exp");
    if (!expires) return std::unexpected(expires.error());
    // Equality passes: with exp 4600, at 4600 is valid and at 4601 is expired.
    if (at > *expires) return std::unexpected(Error::credential_expired(base::format_rfc3339_offset(*expires)));

    if (!digests_are_sha256(payload)) return std::unexpected(proof_error("'_sd_alg' must be 'sha-256'"));
    std::vector<std::string_view> permitted;
    // A missing or non-array "_sd", or non-text entries in it, leave the permitted set smaller or
    // empty; with it empty any presented disclosure fails, while none presented still verifies.
    if (const nlohmann::json* sd = member(payload, "_sd"); sd != nullptr && sd->is_array()) {
        for (const nlohmann::json& digest : *sd) {
            if (digest.is_string()) permitted.push_back(digest.get_ref<const std::string&>());
        }
    }
    // The views point into the payload owned by `read`, which outlives this loop; sorting enables
    // the binary search below.
    std::sort(permitted.begin(), permitted.end());

    DisclosedCredential result;
    for (const std::string_view disclosure : disclosures) {
        // The digest is taken over the disclosure text exactly as presented, so any re-encoding of
        // a signed disclosure no longer matches.
        if (!std::binary_search(permitted.begin(), permitted.end(), sd_digest(disclosure))) {
            return std::unexpected(proof_error("presented disclosure is not in the signed _sd set"));
        }
        auto array = decode_disclosure(disclosure);
        if (!array) return std::unexpected(std::move(array.error()));
        if (!(*array)[1].is_string()) return std::unexpected(proof_error("disclosure name not a string"));
        // Each claim has one value, the issuer's: a second disclosure of a
        // name, or one of a name signed in the clear, would let the holder
        // choose among values (RFC 9901 section 7.1).
        const std::string& name = (*array)[1].get_ref<const std::string&>();
        if (is_reserved_claim_name(name)) {
            return std::unexpected(proof_error("disclosed claim '" + name + "' is a reserved name"));
        }
        // Only top-level payload names are checked, so "iss", "_sd" and the like cannot be
        // disclosed over the signed values.
        if (member(payload, name) != nullptr) {
            return std::unexpected(proof_error("disclosed claim '" + name + "' is already in the signed payload"));
        }
        if (result.disclosed.contains(name)) {
            return std::unexpected(proof_error("claim '" + name + "' is disclosed more than once"));
        }
        // The value is moved out of the local array, which is discarded after this step.
        result.disclosed[name] = std::move((*array)[2]);
    }

    // "sub" and "iat" are read only after the disclosures, so a bad disclosure is reported before
    // a missing subject or issue date.
    auto subject = string_claim(payload, "sub");
    if (!subject) return std::unexpected(std::move(subject.error()));
    const auto issued = time_claim(payload, "iat");
    if (!issued) return std::unexpected(issued.error());
    const nlohmann::json* vct = member(payload, "vct");

    result.issuer = std::move(*issuer);
    result.subject = std::move(*subject);
    // A "vct" that is absent or not text falls back to the default rather than failing.
    result.vct = vct != nullptr && vct->is_string() ? vct->get<std::string>() : std::string(kSdJwtDefaultVct);
    result.issued_at = *issued;
    result.expires_at = *expires;
    return result;
}

}  // namespace orvane::core
