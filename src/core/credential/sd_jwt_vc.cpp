#include "core/credential/sd_jwt_vc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/p256.hpp"
#include "base/sha256.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/identity/key.hpp"
#include "core/jose/jose.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

Error vc_failure(std::string_view detail) { return Error::vc_proof(std::string(detail)); }

// The member `key` of an object, or null when absent or when `value` is no object.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::string text_or_empty(const nlohmann::json& payload, const char* key) {
    const auto* value = member(payload, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A NumericDate: seconds since the epoch, an integer or a finite number with
// a fraction (kept to the nanosecond, rounded down).
std::optional<base::Instant> numeric_date(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto seconds = value->get<std::uint64_t>();
        if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return base::Instant{static_cast<std::int64_t>(seconds), 0};
    }
    if (value->is_number_integer()) return base::Instant{value->get<std::int64_t>(), 0};
    if (value->is_number_float()) {
        const double seconds = value->get<double>();
        // 2^63 bounds what an Instant holds; the bounds are exact doubles.
        if (!std::isfinite(seconds) || seconds < -9.2233720368547758e18 || seconds >= 9.2233720368547758e18) {
            return std::nullopt;
        }
        const double whole = std::floor(seconds);
        const auto nanos = static_cast<std::uint32_t>(std::min((seconds - whole) * 1e9, 999'999'999.0));
        return base::Instant{static_cast<std::int64_t>(whole), nanos};
    }
    return std::nullopt;
}

// A payload or disclosure segment; its failures as this branch reports them.
std::expected<nlohmann::json, Error> decode_json_segment(std::string_view segment) {
    auto value = jose::decode_json_segment(segment);
    if (value) return std::move(*value);
    if (value.error().stage == jose::SegmentFailure::Stage::Base64) {
        return std::unexpected(Error::vc_proof("SD-JWT base64url: " + value.error().text));
    }
    return std::unexpected(Error::json(value.error().text));
}

// JOSE writes ES256 signatures as r||s (64 bytes); DER is still read, for
// what was written before. A DER signature can be 64 bytes long too, so a
// 64-byte value that fails as r||s is tried as DER when it parses as DER.
std::expected<void, Error> verify_jwt_signature(const PublicKey& key, base::ByteView signing_input,
                                                base::ByteView signature) {
    if (key.algorithm != KeyAlgorithm::P256 || signature.size() != base::p256::kFixedSignatureSize) {
        return key.verify(signing_input, signature);
    }
    base::p256::FixedSignature fixed{};
    std::copy(signature.begin(), signature.end(), fixed.begin());
    auto as_fixed = key.verify(signing_input, base::p256::fixed_to_der(fixed));
    if (as_fixed || !base::p256::der_to_fixed(signature)) return as_fixed;
    return key.verify(signing_input, signature);
}

std::expected<std::optional<CredentialStatus>, Error> read_status(const nlohmann::json& payload) {
    const auto* status = member(payload, "status");
    if (status == nullptr || status->is_null()) return std::nullopt;
    const auto* list = member(*status, "status_list");
    if (list == nullptr) return std::unexpected(vc_failure("SD-JWT VC status missing status_list"));
    const auto* index = member(*list, "idx");
    // The parser gives every non-negative integer the unsigned form.
    if (index == nullptr || !index->is_number_unsigned()) {
        return std::unexpected(vc_failure("SD-JWT VC status_list missing idx"));
    }
    const auto* uri = member(*list, "uri");
    if (uri == nullptr || !uri->is_string()) return std::unexpected(vc_failure("SD-JWT VC status_list missing uri"));
    return CredentialStatus::make(uri->get<std::string>(), index->get<std::uint64_t>());
}

// Applies one disclosure to the subject when its digest was signed.
std::expected<void, Error> apply_disclosure(std::string_view disclosure,
                                            const std::unordered_set<std::string>& permitted, nlohmann::json& subject) {
    if (!permitted.contains(sd_digest(disclosure))) {
        return std::unexpected(vc_failure("SD-JWT disclosure is not in the signed _sd set"));
    }
    auto decoded = decode_json_segment(disclosure);
    if (!decoded) return std::unexpected(decoded.error());
    if (!decoded->is_array() || decoded->size() < 2 || !(*decoded)[1].is_string()) {
        return std::unexpected(vc_failure("malformed SD-JWT disclosure"));
    }
    auto& entries = *decoded;
    subject[entries[1].get<std::string>()] = entries.size() > 2 ? std::move(entries[2]) : nlohmann::json(nullptr);
    return {};
}

}  // namespace

std::expected<base::Bytes, Error> sd_b64url_decode(std::string_view text) {
    auto bytes = base::base64url_decode(text);
    if (!bytes) {
        return std::unexpected(
            Error::vc_proof("SD-JWT base64url: " + std::string(base::base64_error_text(bytes.error()))));
    }
    return std::move(*bytes);
}

std::string sd_digest(std::string_view disclosure) {
    return base::base64url_encode(base::sha256(base::as_bytes(disclosure)));
}

std::expected<SdJwtVcContents, Error> sd_jwt_reconstruct(std::string_view compact, const TrustAnchor* anchor) {
    const auto jwt_end = compact.find('~');
    const auto jwt = compact.substr(0, jwt_end);
    const auto last_dot = jwt.rfind('.');
    if (last_dot == std::string_view::npos) return std::unexpected(vc_failure("malformed SD-JWT VC (no signature)"));
    const auto signing_input = jwt.substr(0, last_dot);

    // The signature comes before anything signed is decoded; the header's
    // "alg" is never trusted, the anchor's key decides.
    if (anchor != nullptr) {
        const auto signature = sd_b64url_decode(jwt.substr(last_dot + 1));
        if (!signature) return std::unexpected(signature.error());
        if (auto verified = verify_jwt_signature(anchor->public_key(), base::as_bytes(signing_input), *signature);
            !verified) {
            return std::unexpected(Error::vc_proof(verified.error().message()));
        }
    }

    const auto first_dot = signing_input.find('.');
    if (first_dot == std::string_view::npos) return std::unexpected(vc_failure("malformed SD-JWT VC (no payload)"));
    const auto payload = decode_json_segment(signing_input.substr(first_dot + 1));
    if (!payload) return std::unexpected(payload.error());

    SdJwtVcContents contents;
    contents.issuer = text_or_empty(*payload, "iss");
    contents.identifier = text_or_empty(*payload, "jti");
    const auto expires = numeric_date(member(*payload, "exp"));
    if (!expires) return std::unexpected(vc_failure("SD-JWT VC missing exp"));
    contents.expires = *expires;

    auto status = read_status(*payload);
    if (!status) return std::unexpected(status.error());
    contents.status = std::move(*status);

    const auto* signed_subject = member(*payload, "credentialSubject");
    if (signed_subject == nullptr || !signed_subject->is_object()) {
        return std::unexpected(vc_failure("SD-JWT VC missing credentialSubject"));
    }
    nlohmann::json subject = *signed_subject;
    std::unordered_set<std::string> permitted;
    if (const auto sd = subject.find("_sd"); sd != subject.end()) {
        if (sd->is_array()) {
            for (const auto& digest : *sd) {
                if (digest.is_string()) permitted.insert(digest.get<std::string>());
            }
        }
        subject.erase(sd);
    }

    // After the JWT: disclosures; an empty segment (the trailing "~") and a
    // key-binding JWT (it holds ".") are passed over.
    if (jwt_end != std::string_view::npos) {
        auto rest = compact.substr(jwt_end + 1);
        for (;;) {
            const auto end = rest.find('~');
            const auto segment = rest.substr(0, end);
            if (!segment.empty() && segment.find('.') == std::string_view::npos) {
                if (auto applied = apply_disclosure(segment, permitted, subject); !applied) {
                    return std::unexpected(applied.error());
                }
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }

    auto read = subject_from_json_value(subject);
    if (!read) return std::unexpected(json_error(read.error()));
    contents.subject = std::move(*read);
    return contents;
}

std::expected<void, Error> verify_sd_jwt_vc(const CapabilityCredential& credential, const TrustAnchor& anchor) {
    const auto contents = sd_jwt_reconstruct(credential.proof.proof_value, &anchor);
    if (!contents) return std::unexpected(contents.error());
    if (contents->issuer != credential.issuer || contents->identifier != credential.id) {
        return std::unexpected(vc_failure("SD-JWT VC iss/jti do not match the credential"));
    }
    // The document's expiration date is unsigned: it may say less than the
    // signed "exp", never more.
    if (contents->expires < credential.expiration_date) {
        return std::unexpected(vc_failure("SD-JWT VC expiration_date is later than the signed exp"));
    }
    if (subject_to_json_value(credential.credential_subject) != subject_to_json_value(contents->subject)) {
        return std::unexpected(vc_failure("SD-JWT VC claims do not match the signed and disclosed credential"));
    }
    const auto& own = credential.credential_status;
    const auto& signed_status = contents->status;
    const bool same_status = own.has_value() == signed_status.has_value() &&
                             (!own || (own->status_list_credential == signed_status->status_list_credential &&
                                       own->status_list_index == signed_status->status_list_index));
    if (!same_status) return std::unexpected(vc_failure("SD-JWT VC status reference does not match the signed status"));
    return {};
}

}  // namespace orvane::core
