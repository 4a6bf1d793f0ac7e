#include "core/credential/sd_jwt_vc.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/jose/algorithm.hpp"
#include "core/jose/compact.hpp"
#include "core/jose/numeric_date.hpp"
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

// The signature is found after the last "." and checked before anything
// else is read; the anchor's key decides the algorithm. So that a text with
// surplus dots fails as it always has, on its payload, the payload takes the
// dots between the first and the last.
constexpr jose::SplitRules kJwtSplit{.surplus = jose::SurplusDots::InPayload, .empty = jose::EmptySegments::Allow};
constexpr jose::VerifyRules kVerifyRules{.accepted = jose::kEveryAlgorithm, .es256 = jose::Es256Forms::FixedOrDer};
// "exp" is read as a NumericDate with a fraction, to the nanosecond.
constexpr jose::NumericDateRules kExpiryRules{.numbers = jose::DateNumbers::Fractions,
                                              .range = jose::DateRange::Instant,
                                              .presence = jose::DatePresence::Required};

// A payload or disclosure segment; its failures as this branch reports them.
std::expected<nlohmann::json, Error> decode_segment(std::string_view segment, jose::Part part) {
    auto value = jose::decode_json_segment(segment, part);
    if (value) return std::move(*value);
    if (value.error().cause == jose::Cause::Base64) {
        return std::unexpected(Error::vc_proof("SD-JWT base64url: " + value.error().detail));
    }
    return std::unexpected(Error::json(value.error().detail));
}

// The key's verdict in this format's words.
Error signature_error(const jose::Failure& failure) {
    if (failure.key_error) return Error::vc_proof(failure.key_error->message());
    return Error::vc_proof("alg '" + failure.detail + "' is not accepted");
}

// Of the header only "crit" is read: the anchor's key decides the
// algorithm. It is still read in full, like the payload, as one JSON object:
// a header that does not read could name an extension in a way another
// reader understands (a second "crit", text after the object), so it is no
// header that names none.
std::expected<void, Error> check_header(std::string_view segment) {
    const auto header = decode_segment(segment, jose::Part::Header);
    if (!header) return std::unexpected(header.error());
    if (!header->is_object()) return std::unexpected(vc_failure("SD-JWT VC header is not a JSON object"));
    if (jose::names_critical_extensions(*header)) {
        return std::unexpected(vc_failure("SD-JWT VC header names critical extensions ('crit'); none is understood"));
    }
    return {};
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

// Applies one disclosure to the subject when its digest was signed. Each
// claim has one value, the issuer's: a name the signed subject holds in the
// clear, or one an earlier disclosure set, would let the holder choose among
// values (RFC 9901 section 7.1). A reserved name is no claim at all.
std::expected<void, Error> apply_disclosure(std::string_view disclosure,
                                            const std::unordered_set<std::string>& permitted,
                                            const nlohmann::json& signed_subject, nlohmann::json& subject) {
    if (!permitted.contains(sd_digest(disclosure))) {
        return std::unexpected(vc_failure("SD-JWT disclosure is not in the signed _sd set"));
    }
    auto decoded = decode_segment(disclosure, jose::Part::Segment);
    if (!decoded) return std::unexpected(decoded.error());
    if (!is_member_disclosure(*decoded) || !(*decoded)[1].is_string()) {
        return std::unexpected(vc_failure("malformed SD-JWT disclosure"));
    }
    auto& entries = *decoded;
    const std::string& name = entries[1].get_ref<const std::string&>();
    if (is_reserved_claim_name(name)) {
        return std::unexpected(Error::vc_proof("SD-JWT disclosed claim '" + name + "' is a reserved name"));
    }
    if (signed_subject.contains(name)) {
        return std::unexpected(
            Error::vc_proof("SD-JWT disclosed claim '" + name + "' is already in the signed credentialSubject"));
    }
    if (subject.contains(name)) {
        return std::unexpected(Error::vc_proof("SD-JWT claim '" + name + "' is disclosed more than once"));
    }
    subject[name] = std::move(entries[2]);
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

bool digests_are_sha256(const nlohmann::json& payload) {
    const auto* named = member(payload, "_sd_alg");
    return named == nullptr || (named->is_string() && named->get_ref<const std::string&>() == "sha-256");
}

bool is_member_disclosure(const nlohmann::json& disclosure) {
    return disclosure.is_array() && disclosure.size() == 3 && disclosure[0].is_string();
}

bool is_reserved_claim_name(std::string_view name) { return name == "..."; }

std::expected<SdJwtVcContents, Error> sd_jwt_reconstruct(std::string_view compact, const TrustAnchor* anchor) {
    const auto jwt_end = compact.find('~');
    const auto jwt = compact.substr(0, jwt_end);
    const auto signed_text = jose::split_signature(jwt);
    if (!signed_text) return std::unexpected(vc_failure("malformed SD-JWT VC (no signature)"));

    // The signature comes before anything signed is decoded.
    if (anchor != nullptr) {
        const auto signature = jose::decode_signature(signed_text->signature);
        if (!signature) return std::unexpected(Error::vc_proof("SD-JWT base64url: " + signature.error().detail));
        if (auto verified =
                jose::verify_signature(anchor->public_key(), signed_text->signing_input, *signature, kVerifyRules);
            !verified) {
            return std::unexpected(signature_error(verified.error()));
        }
    }

    const auto segments = jose::split_compact(jwt, kJwtSplit);
    if (!segments) return std::unexpected(vc_failure("malformed SD-JWT VC (no payload)"));
    if (auto header = check_header(segments->header); !header) return std::unexpected(header.error());
    const auto payload = decode_segment(segments->payload, jose::Part::Payload);
    if (!payload) return std::unexpected(payload.error());

    SdJwtVcContents contents;
    contents.issuer = text_or_empty(*payload, "iss");
    contents.identifier = text_or_empty(*payload, "jti");
    const auto expires = jose::read_numeric_date(*payload, "exp", kExpiryRules);
    if (!expires) return std::unexpected(vc_failure("SD-JWT VC missing exp"));
    contents.expires = **expires;

    auto status = read_status(*payload);
    if (!status) return std::unexpected(status.error());
    contents.status = std::move(*status);

    const auto* signed_subject = member(*payload, "credentialSubject");
    if (signed_subject == nullptr || !signed_subject->is_object()) {
        return std::unexpected(vc_failure("SD-JWT VC missing credentialSubject"));
    }
    if (!digests_are_sha256(*payload)) return std::unexpected(vc_failure("SD-JWT VC _sd_alg must be 'sha-256'"));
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
                if (auto applied = apply_disclosure(segment, permitted, *signed_subject, subject); !applied) {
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
