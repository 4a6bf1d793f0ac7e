#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {

enum class CheqdNetwork : std::uint8_t { Mainnet, Testnet };

// "mainnet" or "testnet".
std::string_view cheqd_network_text(CheqdNetwork network);

// How a DID is formed. Only did:key depends on the key; the other methods are
// fully given by their fields, which are inserted unchanged (no escaping, no
// case change, no check of their characters).
struct DidKey {};
struct DidWeb {
    std::string host;
    std::optional<std::string> path;
};
struct DidCheqd {
    CheqdNetwork network = CheqdNetwork::Mainnet;
    std::string unique_id;
};
struct DidIndy {
    std::string namespace_name;
    std::string unique_id;
};
using DidMethod = std::variant<DidKey, DidWeb, DidCheqd, DidIndy>;

// did:key:{multibase}, did:web:{host}[:{path with its end slashes removed and
// inner slashes as colons}], did:cheqd:{network}:{id}, did:indy:{namespace}:{id}.
std::string derive_did(const DidMethod& method, const PublicKey& key);

inline constexpr std::string_view kEd25519VerificationKeyType = "Ed25519VerificationKey2020";
inline constexpr std::string_view kP256VerificationKeyType = "EcdsaSecp256r1VerificationKey2019";
inline constexpr std::string_view kDidContext = "https://www.w3.org/ns/did/v1";
inline constexpr std::string_view kEd25519SuiteContext = "https://w3id.org/security/suites/ed25519-2020/v1";

// The verification-method type of a key algorithm.
std::string_view verification_method_type(KeyAlgorithm algorithm);

struct VerificationMethod {
    std::string id;  // the DID and "#key-1" or "#deleg-1"
    std::string type;
    std::string controller;  // the DID
    std::string public_key_multibase;

    friend bool operator==(const VerificationMethod&, const VerificationMethod&) = default;
};

// A DID document as this system builds it. The relationship lists hold
// verification-method ids, not embedded methods.
struct DidDocument {
    std::vector<std::string> context;
    std::string id;
    std::vector<VerificationMethod> verification_method;
    std::vector<std::string> authentication;
    std::vector<std::string> assertion_method;
    std::vector<std::string> capability_delegation;
    base::Instant created;
    base::Instant updated;

    friend bool operator==(const DidDocument&, const DidDocument&) = default;
};

// The JSON form: the record's members in field order, compact. No reader of
// it exists in the system.
std::string document_to_json(const DidDocument& document);
// The same form as a value tree, whose objects order their members by key.
nlohmann::json document_to_json_value(const DidDocument& document);

// The identity document: "#key-1" for the identity key and "#deleg-1" for
// the Ed25519 delegation key; created and updated are `now`.
DidDocument build_document(std::string_view did, const PublicKey& key, base::ByteView delegation_public,
                           base::Instant now);
DidDocument build_document(std::string_view did, const PublicKey& key, base::ByteView delegation_public);

// A verify-only anchor's document: "#key-1" alone, no delegation.
DidDocument build_anchor_document(std::string_view did, const PublicKey& key, base::Instant now);
DidDocument build_anchor_document(std::string_view did, const PublicKey& key);

// How a caller words the two failures of reading a resolved document's key
// (identity verification and trust resolution word them differently).
struct DocumentKeyWording {
    std::string_view no_method;   // the document lists no verification method
    std::string_view bad_prefix;  // the decoded key lacks its algorithm's multicodec prefix
};

// The key of a resolved document's first verification method, by its type;
// DidResolution for `did` otherwise, and InvalidKey from
// check_ed25519_encoding. A key of the wrong length is kept as it is: it
// fails when a signature is verified under it.
std::expected<PublicKey, Error> first_method_key(std::string_view did, const DidDocument& document,
                                                 const DocumentKeyWording& wording);

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::VerificationMethod> {
    using M = core::VerificationMethod;
    static constexpr std::string_view name = "VerificationMethod";
    static constexpr auto fields =
        std::make_tuple(required("id", &M::id), required("type", &M::type), required("controller", &M::controller),
                        required("public_key_multibase", &M::public_key_multibase));
};

template <>
struct Record<core::DidDocument> {
    using D = core::DidDocument;
    static constexpr std::string_view name = "DidDocument";
    static constexpr auto fields = std::make_tuple(required("@context", &D::context), required("id", &D::id),
                                                   required("verification_method", &D::verification_method),
                                                   required("authentication", &D::authentication),
                                                   required("assertion_method", &D::assertion_method),
                                                   required("capability_delegation", &D::capability_delegation),
                                                   required("created", &D::created), required("updated", &D::updated));
};

}  // namespace orvane::base
