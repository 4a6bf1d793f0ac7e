#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/bytes.hpp"
#include "base/keyed_hash.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

inline constexpr std::uint64_t kDefaultRevocationListSize = 131'072;

// The most entries a list may have: 16 MiB of bits. Nothing beyond it is
// built, and no encoded list is inflated beyond it, so a few bytes of
// DEFLATE cannot claim unbounded memory.
inline constexpr std::uint64_t kMaxRevocationListEntries = std::uint64_t{1} << 27;

// What a list publishes, in the order of its JSON form. `size` is not signed;
// every other field is covered by the signature (`updated` to the second).
struct RevocationListFields {
    std::string id;            // the URL the list is published under, which status references name
    std::string issuer;        // DID of the anchor that last signed the list
    std::string alg;           // "EdDSA" or "ES256", from that anchor's key
    base::Instant updated;     // when the bits were last written
    std::uint64_t size = 0;    // entries admitted
    std::uint8_t bits = 1;     // bits per entry as published; queries read one bit per entry
    std::string encoded_list;  // raw DEFLATE of the bitstring, URL-safe Base64 without padding
    std::string signature;     // URL-safe Base64 without padding
};

// A signed revocation status list: entry i is bit i of the bitstring, most
// significant bit of each byte first, and a set bit means revoked.
//
// The inflated bitstring is kept beside `encoded_list` and replaced with it on
// every change, so queries do not inflate. A list read from outside keeps the
// reason its `encoded_list` could not be inflated and every query reports it.
// Inflating is bounded by the declared size (rounded up to whole bytes) and by
// kMaxRevocationListEntries.
class RevocationList {
public:
    // A zero list of `size` entries (default 131072), stamped now and signed.
    // A size above kMaxRevocationListEntries is OutOfBounds; a signing
    // failure is returned and no list results.
    static std::expected<RevocationList, Error> create(std::string id, const TrustAnchor& anchor,
                                                       std::optional<std::uint64_t> size = std::nullopt);
    static std::expected<RevocationList, Error> create(std::string id, std::string issuer, const AnchorSigner& signer,
                                                       std::optional<std::uint64_t> size = std::nullopt);

    // The JSON object of the eight fields, or the positional array form. Only
    // forms are checked: a bad `encoded_list` or signature surfaces later.
    static std::expected<RevocationList, Error> from_json(std::string_view text);
    // A status-list token (typ "statuslist+jwt"), unverified: call verify().
    // A malformed token is RevocationListSignatureInvalid. The signature is
    // kept as the text after the second "." (so it may hold more dots, and
    // then never verifies); it must be UTF-8.
    static std::expected<RevocationList, Error> from_status_list_token(std::string_view token);

    const RevocationListFields& fields() const { return fields_; }
    const std::string& id() const { return fields_.id; }
    const std::string& issuer() const { return fields_.issuer; }
    const std::string& alg() const { return fields_.alg; }
    base::Instant updated() const { return fields_.updated; }
    std::uint64_t size() const { return fields_.size; }
    std::uint8_t bits() const { return fields_.bits; }
    const std::string& encoded_list() const { return fields_.encoded_list; }
    const std::string& signature() const { return fields_.signature; }

    // False for an index below `size` that the bitstring does not reach.
    std::expected<bool, Error> is_revoked(std::uint64_t index) const;

    // Set or clear one entry, restamp and re-sign. The list changes only when
    // every step succeeded: a refused signature leaves it exactly as it was.
    // Under an anchor the list moves to that anchor: its issuer becomes the
    // anchor's DID and its alg that of the anchor's key, so an issuer that
    // rotated to a new key (a did:key changes DID with it) keeps its lists,
    // and each verifies under the anchor that last signed it and no other.
    // A signer alone signs under the issuer and alg the list already names.
    std::expected<void, Error> revoke(std::uint64_t index, const TrustAnchor& anchor);
    std::expected<void, Error> revoke(std::uint64_t index, const AnchorSigner& signer);
    std::expected<void, Error> unrevoke(std::uint64_t index, const TrustAnchor& anchor);
    std::expected<void, Error> unrevoke(std::uint64_t index, const AnchorSigner& signer);

    // Checks the signature over the signing input rebuilt from the fields,
    // then that the issuer is the anchor's DID, byte for byte; either failure
    // is RevocationListSignatureInvalid, the second naming both DIDs. Neither
    // the alg nor the size is compared with the anchor. ES256 signatures are
    // read in the JOSE r||s form and in DER.
    std::expected<void, Error> verify(const TrustAnchor& anchor) const;

    // Set bits over the whole bitstring, beyond `size` too.
    std::expected<std::uint64_t, Error> revocation_count() const;

    // SHA-256 over id, the whole seconds of `updated` (8 bytes, little-endian)
    // and the `encoded_list` text, as 64 lowercase hex digits.
    std::string fingerprint() const;

    std::string to_json() const;
    // The signing input, "." and the stored signature; nothing is signed anew.
    std::string to_status_list_token() const;
    // The token's header and payload, each compact JSON with sorted keys in
    // URL-safe Base64, joined by ".".
    std::string signing_input() const;

    // What `encoded_list` inflates to, or why it could not be inflated.
    const std::expected<base::Bytes, Error>& bitstring() const { return bitstring_; }

private:
    // Inflates `encoded_list` within the bound of the declared size.
    explicit RevocationList(RevocationListFields fields);
    // The bitstring is already known: it is what `encoded_list` inflates to.
    RevocationList(RevocationListFields fields, base::Bytes bitstring)
        : fields_(std::move(fields)), bitstring_(std::move(bitstring)) {}

    std::expected<void, Error> set_entry(std::uint64_t index, bool revoked, std::string issuer, std::string alg,
                                         const AnchorSigner& signer);

    RevocationListFields fields_;
    // `encoded_list` inflated, or why it could not be.
    std::expected<base::Bytes, Error> bitstring_;
};

// Lists by their exact `id`, at most one per id. Keys are hashed with a
// per-process secret key, so chosen ids cannot force collisions.
class RevocationRegistry {
public:
    // Stores the list under its id, whatever its issuer. A list already
    // registered there is replaced by one signed at a later second, and by
    // one of the same second only when it revokes every entry the held one
    // revokes. An older list, or a list of the same second that drops a
    // revocation, is OutOfBounds on `updated`; at the same second, bits
    // either list cannot read are refused with that fault. A refusal leaves
    // the registry as it was. The list's signature is the caller's to verify
    // first, with the anchor of the issuer whose credentials name this
    // address: verify() holds the issuer to that anchor, and the registry
    // files the list under the address the list itself names.
    std::expected<void, Error> register_list(RevocationList list);
    const RevocationList* get(std::string_view list_id) const;
    RevocationList* get_mut(std::string_view list_id);

    // Nothing when the entry is clear; CredentialRevoked naming
    // `credential_id` when set; DidResolution for an unknown list id;
    // RevocationIndexOutOfBounds at or beyond the list's size. An index the
    // bitstring does not reach counts as not revoked.
    std::expected<void, Error> is_revoked(std::string_view list_id, std::uint64_t index,
                                          std::string_view credential_id) const;

private:
    std::unordered_map<std::string, RevocationList, base::KeyedTextHash, std::equal_to<>> lists_;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::RevocationListFields> {
    using F = core::RevocationListFields;
    static constexpr std::string_view name = "RevocationList";
    static constexpr auto fields =
        std::make_tuple(required("id", &F::id), required("issuer", &F::issuer), required("alg", &F::alg),
                        required("updated", &F::updated), required("size", &F::size), required("bits", &F::bits),
                        required("encoded_list", &F::encoded_list), required("signature", &F::signature));
};

}  // namespace orvane::base
