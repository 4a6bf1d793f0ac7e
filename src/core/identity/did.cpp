/*
 * Forms DID text from a method variant, builds the DID documents of identities and anchors, and
 * reads a key back out of a resolved document. document_with is the shared builder: the first
 * method becomes the authentication and assertion entry, and a second method becomes the
 * capability-delegation entry. first_method_key decodes the first method's multibase key, picks
 * the algorithm by the method's type, and strips the two-byte multicodec prefix.
 */
#include "core/identity/did.hpp"

#include "base/record/json_record.hpp"

namespace orvane::core {
namespace {

// Leading and trailing slashes are stripped, then each inner slash becomes a colon. For example,
// "/a/b/" gives first 1 and last 3, so the substring is "a/b" and the result is "a:b". An empty or
// all-slash path gives empty text.
std::string web_path_part(std::string_view path) {
    const auto first = path.find_first_not_of('/');
    std::string trimmed;
    if (first != std::string_view::npos) {
        const auto last = path.find_last_not_of('/');
        trimmed = std::string(path.substr(first, last - first + 1));
    }
    for (char& c : trimmed) {
        if (c == '/') c = ':';
    }
    return trimmed;
}

// The id is the DID followed by the fragment, and the controller is the DID itself.
VerificationMethod method_for(std::string_view did, std::string_view fragment, const PublicKey& key) {
    return VerificationMethod{std::string(did) + std::string(fragment),
                              std::string(verification_method_type(key.algorithm)), std::string(did),
                              key.to_multibase()};
}

// `methods` must not be empty, because front() is read without a check. Both callers pass one or
// two methods.
DidDocument document_with(std::string_view did, std::vector<VerificationMethod> methods, base::Instant now) {
    DidDocument document;
    document.context = {std::string(kDidContext), std::string(kEd25519SuiteContext)};
    document.id = std::string(did);
    document.authentication = {methods.front().id};
    document.assertion_method = {methods.front().id};
    // Only a second method, the delegation key, is listed for capability delegation. With one
    // method the list stays empty.
    if (methods.size() > 1) document.capability_delegation = {methods[1].id};
    // The vector is moved only after the ids above are copied from it.
    document.verification_method = std::move(methods);
    document.created = now;
    document.updated = now;
    return document;
}

}  // namespace

std::string_view cheqd_network_text(CheqdNetwork network) {
    // Any value other than Testnet reads as mainnet.
    return network == CheqdNetwork::Testnet ? "testnet" : "mainnet";
}

std::string derive_did(const DidMethod& method, const PublicKey& key) {
    // The visitor holds the key by reference, and only the did:key branch reads it.
    struct Former {
        const PublicKey& key;
        std::string operator()(const DidKey&) const { return "did:key:" + key.to_multibase(); }
        std::string operator()(const DidWeb& web) const {
            if (!web.path) return "did:web:" + web.host;
            // A path that is present always adds the colon, so a path that trims to nothing gives
            // "did:web:host:".
            return "did:web:" + web.host + ":" + web_path_part(*web.path);
        }
        std::string operator()(const DidCheqd& cheqd) const {
            return "did:cheqd:" + std::string(cheqd_network_text(cheqd.network)) + ":" + cheqd.unique_id;
        }
        std::string operator()(const DidIndy& indy) const {
            return "did:indy:" + indy.namespace_name + ":" + indy.unique_id;
        }
    };
    return std::visit(Former{key}, method);
}

std::string_view verification_method_type(KeyAlgorithm algorithm) {
    // Every algorithm other than P256 maps to the Ed25519 type.
    return algorithm == KeyAlgorithm::P256 ? kP256VerificationKeyType : kEd25519VerificationKeyType;
}

std::string document_to_json(const DidDocument& document) { return base::to_json_text(document); }

nlohmann::json document_to_json_value(const DidDocument& document) { return base::to_json_value(document); }

DidDocument build_document(std::string_view did, const PublicKey& key, base::ByteView delegation_public,
                           base::Instant now) {
    // The delegation bytes are taken as an Ed25519 key without a length check.
    const PublicKey delegation{base::Bytes(delegation_public.begin(), delegation_public.end()), KeyAlgorithm::Ed25519};
    return document_with(did, {method_for(did, "#key-1", key), method_for(did, "#deleg-1", delegation)}, now);
}

DidDocument build_document(std::string_view did, const PublicKey& key, base::ByteView delegation_public) {
    return build_document(did, key, delegation_public, base::now_utc());
}

DidDocument build_anchor_document(std::string_view did, const PublicKey& key, base::Instant now) {
    return document_with(did, {method_for(did, "#key-1", key)}, now);
}

DidDocument build_anchor_document(std::string_view did, const PublicKey& key) {
    return build_anchor_document(did, key, base::now_utc());
}

}  // namespace orvane::core

namespace orvane::core {

std::expected<PublicKey, Error> first_method_key(std::string_view did, const DidDocument& document,
                                                 const DocumentKeyWording& wording) {
    // Every failure built here names the DID that was asked for.
    const auto failure = [did](std::string reason) {
        return Error::did_resolution(std::string(did), std::move(reason));
    };
    if (document.verification_method.empty()) return std::unexpected(failure(std::string(wording.no_method)));
    // Only the first method is read; later ones, such as a delegation key, are ignored.
    const VerificationMethod& method = document.verification_method.front();
    auto decoded = decode_multibase(method.public_key_multibase);
    if (!decoded) return std::unexpected(failure(std::move(decoded.error())));
    KeyAlgorithm algorithm;
    const std::uint8_t* prefix;
    if (method.type == kEd25519VerificationKeyType) {
        algorithm = KeyAlgorithm::Ed25519;
        prefix = kEd25519MulticodecPrefix;
    } else if (method.type == kP256VerificationKeyType) {
        algorithm = KeyAlgorithm::P256;
        prefix = kP256MulticodecPrefix;
    } else {
        return std::unexpected(failure("unsupported verification method type: " + method.type));
    }
    // The size test comes first, so a decoded value shorter than two bytes fails instead of being
    // indexed past its end.
    if (decoded->size() < 2 || (*decoded)[0] != prefix[0] || (*decoded)[1] != prefix[1]) {
        return std::unexpected(failure(std::string(wording.bad_prefix)));
    }
    // The key is the bytes after the prefix.
    PublicKey key{base::Bytes(decoded->begin() + 2, decoded->end()), algorithm};
    // This error is returned as is, not wrapped as DidResolution.
    if (auto sound = check_ed25519_encoding(key); !sound) return std::unexpected(std::move(sound.error()));
    return key;
}

}  // namespace orvane::core
