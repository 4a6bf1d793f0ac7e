#include "core/revocation/revocation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "base/base64.hpp"
#include "base/deflate.hpp"
#include "base/hex.hpp"
#include "base/record/json_record.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "core/jose/algorithm.hpp"
#include "core/jose/compact.hpp"
#include "core/jose/numeric_date.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

constexpr int kDeflateLevel = 6;
constexpr std::uint64_t kMaxBitstringBytes = kMaxRevocationListEntries / 8;
constexpr std::string_view kTokenType = "statuslist+jwt";

std::uint64_t bytes_for_entries(std::uint64_t entries) { return entries / 8 + (entries % 8 != 0 ? 1 : 0); }

// What an encoded list may inflate to: its declared entries at their
// published width, and never more than the absolute bound.
std::uint64_t inflate_bound(std::uint64_t size, std::uint8_t bits) {
    const std::uint64_t width = std::max<std::uint64_t>(bits, 1);
    if (size > kMaxRevocationListEntries) return kMaxBitstringBytes;  // and the product below cannot overflow
    return std::min(bytes_for_entries(size * width), kMaxBitstringBytes);
}

std::expected<std::string, Error> compress_and_encode(base::ByteView bits) {
    auto compressed = base::deflate_raw(bits, kDeflateLevel, base::DeflateMatches::Runs);
    if (!compressed) return std::unexpected(Error::crypto(std::move(compressed.error())));
    return base::base64url_encode(*compressed);
}

std::expected<base::Bytes, Error> decode_and_decompress(std::string_view text, std::uint64_t max_bytes) {
    const auto compressed = base::base64url_decode(text);
    if (!compressed) return std::unexpected(Error::revocation_list_signature_invalid());
    auto bits = base::inflate_raw(*compressed, static_cast<std::size_t>(max_bytes));
    if (bits) return std::move(*bits);
    switch (bits.error()) {
    case base::InflateFailure::TooLarge:
        return std::unexpected(
            Error::out_of_bounds("encoded_list", "inflates to more than " + std::to_string(max_bytes) + " bytes"));
    case base::InflateFailure::Internal: return std::unexpected(Error::crypto("the inflater could not start"));
    case base::InflateFailure::Corrupt: break;
    }
    return std::unexpected(Error::crypto("corrupt deflate stream"));
}

bool bit_at(const base::Bytes& bitstring, std::uint64_t index) {
    return (bitstring[index / 8] & (0x80u >> (index % 8))) != 0;
}

std::string signing_input_of(const RevocationListFields& fields) {
    std::string header = "{\"alg\":";
    base::append_json_string(header, fields.alg);
    header += ",\"kid\":";
    base::append_json_string(header, fields.issuer);
    header += ",\"typ\":";
    base::append_json_string(header, kTokenType);
    header += '}';

    std::string payload = "{\"iat\":" + std::to_string(fields.updated.unix_seconds) +
                          ",\"status_list\":{\"bits\":" + std::to_string(fields.bits) + ",\"lst\":";
    base::append_json_string(payload, fields.encoded_list);
    payload += "},\"sub\":";
    base::append_json_string(payload, fields.id);
    payload += '}';

    return jose::signing_input(header, payload);
}

// The JOSE name of the signer's key, which is what the signature is made with.
std::string alg_of(const AnchorSigner& signer) {
    return std::string(jose::algorithm_name(signer.public_key().algorithm));
}

// JOSE writes ES256 signatures as the fixed 64-byte r||s (RFC 7518), not the
// DER form the signer returns.
std::expected<std::string, Error> sign_fields(const RevocationListFields& fields, const AnchorSigner& signer) {
    const std::string input = signing_input_of(fields);
    auto signature = signer.sign(base::as_bytes(input));
    if (!signature) return std::unexpected(std::move(signature.error()));
    const auto jose_form = jose::signature_from_signer(signer.algorithm(), *signature);
    if (!jose_form) return std::unexpected(Error::crypto("the signer returned a malformed P-256 signature"));
    return base::base64url_encode(*jose_form);
}

}  // namespace

RevocationList::RevocationList(RevocationListFields fields)
    : fields_(std::move(fields)),
      bitstring_(decode_and_decompress(fields_.encoded_list, inflate_bound(fields_.size, fields_.bits))) {}

std::expected<RevocationList, Error> RevocationList::create(std::string id, const TrustAnchor& anchor,
                                                            std::optional<std::uint64_t> size) {
    return create(std::move(id), anchor.did(), anchor.signer(), size);
}

std::expected<RevocationList, Error> RevocationList::create(std::string id, std::string issuer,
                                                            const AnchorSigner& signer,
                                                            std::optional<std::uint64_t> size) {
    const std::uint64_t entries = size.value_or(kDefaultRevocationListSize);
    if (entries > kMaxRevocationListEntries) {
        return std::unexpected(
            Error::out_of_bounds("size", "must be at most " + std::to_string(kMaxRevocationListEntries)));
    }
    base::Bytes bitstring(static_cast<std::size_t>(bytes_for_entries(entries)), 0);
    auto encoded = compress_and_encode(bitstring);
    if (!encoded) return std::unexpected(std::move(encoded.error()));

    RevocationListFields fields;
    fields.id = std::move(id);
    fields.issuer = std::move(issuer);
    fields.alg = alg_of(signer);
    fields.updated = base::now_utc();
    fields.size = entries;
    fields.bits = 1;
    fields.encoded_list = std::move(*encoded);
    auto signature = sign_fields(fields, signer);
    if (!signature) return std::unexpected(std::move(signature.error()));
    fields.signature = std::move(*signature);

    return RevocationList(std::move(fields), std::move(bitstring));
}

std::expected<RevocationList, Error> RevocationList::from_json(std::string_view text) {
    auto fields = base::from_json_text<RevocationListFields>(text);
    if (!fields) return std::unexpected(json_error(fields.error()));
    return RevocationList(std::move(*fields));
}

std::expected<bool, Error> RevocationList::is_revoked(std::uint64_t index) const {
    if (index >= fields_.size) return std::unexpected(Error::revocation_index_out_of_bounds(index, fields_.size));
    if (!bitstring_) return std::unexpected(bitstring_.error());
    if (index / 8 >= bitstring_->size()) return false;
    return bit_at(*bitstring_, index);
}

// The signed header names the issuer and alg, so a list re-signed under
// another anchor carries that anchor's: under the old ones it would verify
// under no anchor at all.
std::expected<void, Error> RevocationList::revoke(std::uint64_t index, const TrustAnchor& anchor) {
    return set_entry(index, true, anchor.did(), alg_of(anchor.signer()), anchor.signer());
}

std::expected<void, Error> RevocationList::revoke(std::uint64_t index, const AnchorSigner& signer) {
    return set_entry(index, true, fields_.issuer, fields_.alg, signer);
}

std::expected<void, Error> RevocationList::unrevoke(std::uint64_t index, const TrustAnchor& anchor) {
    return set_entry(index, false, anchor.did(), alg_of(anchor.signer()), anchor.signer());
}

std::expected<void, Error> RevocationList::unrevoke(std::uint64_t index, const AnchorSigner& signer) {
    return set_entry(index, false, fields_.issuer, fields_.alg, signer);
}

// Everything is computed on copies and committed at the end, so a failure at
// any step, signing included, leaves the list as it was.
std::expected<void, Error> RevocationList::set_entry(std::uint64_t index, bool revoked, std::string issuer,
                                                     std::string alg, const AnchorSigner& signer) {
    if (index >= fields_.size) return std::unexpected(Error::revocation_index_out_of_bounds(index, fields_.size));
    if (!bitstring_) return std::unexpected(bitstring_.error());
    if (index / 8 >= bitstring_->size()) {
        return std::unexpected(Error::revocation_index_out_of_bounds(index, fields_.size));
    }
    base::Bytes bitstring = *bitstring_;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (index % 8));
    auto& byte = bitstring[static_cast<std::size_t>(index / 8)];
    byte = revoked ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);

    auto encoded = compress_and_encode(bitstring);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    RevocationListFields fields = fields_;
    fields.issuer = std::move(issuer);
    fields.alg = std::move(alg);
    fields.encoded_list = std::move(*encoded);
    fields.updated = base::now_utc();
    auto signature = sign_fields(fields, signer);
    if (!signature) return std::unexpected(std::move(signature.error()));
    fields.signature = std::move(*signature);

    fields_ = std::move(fields);
    bitstring_ = std::move(bitstring);
    return {};
}

// The anchor's key decides the algorithm; the list's own `alg` plays no part.
// ES256 is read as r||s and, as lists signed before the JOSE form was
// adopted carry, as DER.
//
// A key signs whatever issuer text its holder writes: a list is its issuer's
// only when the anchor that verified it is that issuer. The issuer is
// compared after the signature, so a refusal names only text the anchor's
// key signed.
std::expected<void, Error> RevocationList::verify(const TrustAnchor& anchor) const {
    const auto signature = jose::decode_signature(fields_.signature);
    if (!signature) return std::unexpected(Error::revocation_list_signature_invalid());
    const jose::VerifyRules rules{.es256 = jose::Es256Forms::FixedOrDer};
    if (!jose::verify_signature(anchor.public_key(), signing_input(), *signature, rules)) {
        return std::unexpected(Error::revocation_list_signature_invalid());
    }
    if (fields_.issuer != anchor.did()) {
        return std::unexpected(Error::revocation_list_signature_invalid("the list's issuer " + fields_.issuer +
                                                                        " is not the anchor's DID " + anchor.did()));
    }
    return {};
}

std::expected<std::uint64_t, Error> RevocationList::revocation_count() const {
    if (!bitstring_) return std::unexpected(bitstring_.error());
    // Eight bytes at a time: the count is per word, whatever the byte order.
    const base::Bytes& bits = *bitstring_;
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= bits.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bits.data() + i, sizeof word);
        count += static_cast<std::uint64_t>(std::popcount(word));
    }
    for (; i < bits.size(); ++i) count += static_cast<std::uint64_t>(std::popcount(bits[i]));
    return count;
}

std::string RevocationList::fingerprint() const {
    std::array<std::uint8_t, 8> seconds{};
    const auto value = static_cast<std::uint64_t>(fields_.updated.unix_seconds);
    for (std::size_t i = 0; i < seconds.size(); ++i) seconds[i] = static_cast<std::uint8_t>(value >> (8 * i));
    base::Sha256 hash;
    hash.update(base::as_bytes(fields_.id)).update(seconds).update(base::as_bytes(fields_.encoded_list));
    return base::hex_encode(hash.finish());
}

std::string RevocationList::to_json() const { return base::to_json_text(fields_); }

std::string RevocationList::signing_input() const { return signing_input_of(fields_); }

std::string RevocationList::to_status_list_token() const { return signing_input() + "." + fields_.signature; }

namespace {

// A signature with more than one "." stays text here, as it always has; it
// cannot decode, so such a list never verifies.
constexpr jose::SplitRules kTokenSplit{.surplus = jose::SurplusDots::InSignature, .empty = jose::EmptySegments::Refuse};
constexpr jose::NumericDateRules kIssuedAt{.numbers = jose::DateNumbers::Integers,
                                           .range = jose::DateRange::Representable,
                                           .presence = jose::DatePresence::Required};

const std::string* text_member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// A non-negative integer gives its low eight bits; anything else means 1.
std::uint8_t published_bits(const nlohmann::json& status_list) {
    const auto found = status_list.find("bits");
    if (found != status_list.end()) {
        if (found->is_number_unsigned()) return static_cast<std::uint8_t>(found->get<std::uint64_t>() & 0xff);
        if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
            return static_cast<std::uint8_t>(found->get<std::int64_t>() & 0xff);
        }
    }
    return 1;
}

}  // namespace

// Every fault of the token's form is the one malformed-token error.
std::expected<RevocationList, Error> RevocationList::from_status_list_token(std::string_view token) {
    const auto malformed = [] { return std::unexpected(Error::revocation_list_signature_invalid()); };
    const auto segments = jose::split_compact(token, kTokenSplit);
    if (!segments) return malformed();
    // The signature is kept as text unread, and the JSON form writes it as a
    // string: bytes that are not UTF-8 would make that form unreadable.
    if (!base::is_valid_utf8(base::as_bytes(segments->signature))) return malformed();
    const auto header = jose::decode_json_segment(segments->header, jose::Part::Header, jose::JsonShape::Object);
    if (!header) return malformed();
    const auto payload = jose::decode_json_segment(segments->payload, jose::Part::Payload, jose::JsonShape::Object);
    if (!payload) return malformed();

    const std::string* type = text_member(*header, "typ");
    if (type == nullptr || *type != kTokenType) return malformed();
    const std::string* kid = text_member(*header, "kid");
    const std::string* alg = text_member(*header, "alg");
    const std::string* sub = text_member(*payload, "sub");
    if (kid == nullptr || alg == nullptr || sub == nullptr) return malformed();
    const auto issued = jose::read_numeric_date(*payload, "iat", kIssuedAt);
    if (!issued) return malformed();
    const auto status_list = payload->find("status_list");
    if (status_list == payload->end() || !status_list->is_object()) return malformed();
    const std::string* lst = text_member(*status_list, "lst");
    if (lst == nullptr) return malformed();

    RevocationListFields fields;
    fields.id = *sub;
    fields.issuer = *kid;
    fields.alg = *alg;
    fields.updated = **issued;
    fields.bits = published_bits(*status_list);
    fields.encoded_list = *lst;
    fields.signature = std::string(segments->signature);

    auto bitstring = decode_and_decompress(fields.encoded_list, kMaxBitstringBytes);
    if (!bitstring) return std::unexpected(std::move(bitstring.error()));
    const std::uint64_t bit_count = static_cast<std::uint64_t>(bitstring->size()) * 8;
    fields.size = bit_count / (fields.bits <= 1 ? 1 : fields.bits);
    return RevocationList(std::move(fields), std::move(*bitstring));
}

}  // namespace orvane::core
