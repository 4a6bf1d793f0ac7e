/*
 * Reads JWKS documents into key entries. read_jwks parses the JSON and walks "keys" in order,
 * handing each element to element_key, which dispatches on "kty" to ec_key, okp_key or rsa_jwk.
 * Those read members through string_member and jwk_coord and build keys with p256_key, ed25519_key
 * and rsa_key. JwksRules decides whether "crv" is checked and whether RSA keys are imported. A
 * skipped element adds nothing; the first failing element stops the walk with its text.
 */
#include "core/jose/jwk.hpp"

#include <string>
#include <utility>

#include "base/base64.hpp"
#include "base/record/json_record.hpp"

namespace orvane::core::jose {
namespace {

// Joins prefix, name and suffix: ("JWK missing '", "n", "'") gives JWK missing 'n'.
std::string quoted(std::string_view template_start, std::string_view name, std::string_view template_end) {
    std::string text(template_start);
    text += name;
    text += template_end;
    return text;
}

// The member `name` when it is a JSON string.
const std::string* string_member(const nlohmann::json& object, std::string_view name) {
    // Null for a non-object, an absent member or a non-string one, so callers treat all three
    // alike. The pointer aims into `object` and is valid only while that object lives unchanged.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Where the element named its curve as P-256, coordinates of another size
// are most likely a writer's that dropped leading zero bytes: the refusal
// says so rather than leaving it to the point decoder's bare failure. Where
// "crv" is not read, such coordinates may be another curve's, and the
// decoder's failure stands.
std::expected<JwsKey, std::string> ec_key(const nlohmann::json& jwk, const JwksRules& rules) {
    constexpr std::size_t kCoordinateSize = 32;
    auto x = jwk_coord(jwk, "x");
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = jwk_coord(jwk, "y");
    if (!y) return std::unexpected(std::move(y.error()));
    // The size test runs only after both members decode, so a missing or malformed "y" is reported
    // before any size complaint. For example, an x of 31 bytes and a y of 32 gives "'x' has 31,
    // 'y' has 32".
    if (rules.curves == JwkCurves::Checked && (x->size() != kCoordinateSize || y->size() != kCoordinateSize)) {
        return std::unexpected("invalid P-256 key: JWK coordinates must be 32 bytes each, leading zero bytes kept; "
                               "'x' has " + std::to_string(x->size()) + ", 'y' has " + std::to_string(y->size()));
    }
    // Uncompressed SEC1 form: tag 0x04, then x, then y. Two 32-byte coordinates make the 65-byte
    // point p256_key parses.
    base::Bytes sec1{0x04};
    sec1.insert(sec1.end(), x->begin(), x->end());
    sec1.insert(sec1.end(), y->begin(), y->end());
    auto key = p256_key(sec1);
    if (!key) return std::unexpected(std::move(key.error()));
    return JwsKey{std::move(*key)};
}

std::expected<JwsKey, std::string> okp_key(const nlohmann::json& jwk) {
    auto x = jwk_coord(jwk, "x");
    if (!x) return std::unexpected(std::move(x.error()));
    auto key = ed25519_key(*x);
    if (!key) return std::unexpected(std::move(key.error()));
    return JwsKey{*key};
}

// Unlike the EC and OKP paths, "n" and "e" are passed as text and decoded inside rsa_key, so their
// errors read "RSA 'n' base64url" rather than "JWK 'n' base64url".
std::expected<JwsKey, std::string> rsa_jwk(const nlohmann::json& jwk) {
    const std::string* n = string_member(jwk, "n");
    if (n == nullptr) return std::unexpected(quoted("JWK missing '", "n", "'"));
    const std::string* e = string_member(jwk, "e");
    if (e == nullptr) return std::unexpected(quoted("JWK missing '", "e", "'"));
    auto key = rsa_key(*n, *e);
    if (!key) return std::unexpected(std::move(key.error()));
    return JwsKey{std::move(*key)};
}

bool names_curve(const nlohmann::json& jwk, std::string_view curve, const JwksRules& rules) {
    // Under Unread any curve passes and the coordinates' parse decides. Under Checked, a missing
    // or non-string "crv" skips the element.
    if (rules.curves == JwkCurves::Unread) return true;
    const std::string* crv = string_member(jwk, "crv");
    return crv != nullptr && *crv == curve;
}

// The key of one element; nothing when the element is skipped.
std::expected<std::optional<JwsKey>, std::string> element_key(const nlohmann::json& jwk, const JwksRules& rules) {
    const std::string* kty = string_member(jwk, "kty");
    // A missing "kty", an unknown type, or RSA under JwkRsa::Skip all mean skip rather than
    // failure, so unrelated keys in a set do not stop the read.
    if (kty == nullptr) return std::nullopt;
    std::expected<JwsKey, std::string> key;
    if (*kty == "EC") {
        if (!names_curve(jwk, "P-256", rules)) return std::nullopt;
        key = ec_key(jwk, rules);
    } else if (*kty == "OKP") {
        if (!names_curve(jwk, "Ed25519", rules)) return std::nullopt;
        key = okp_key(jwk);
    } else if (*kty == "RSA" && rules.rsa == JwkRsa::Import) {
        key = rsa_jwk(jwk);
    } else {
        return std::nullopt;
    }
    if (!key) return std::unexpected(std::move(key.error()));
    return std::move(*key);
}

}  // namespace

std::expected<base::Bytes, std::string> jwk_coord(const nlohmann::json& jwk, std::string_view name) {
    const std::string* text = string_member(jwk, name);
    if (text == nullptr) return std::unexpected(quoted("JWK missing '", name, "'"));
    auto bytes = base::base64url_decode(*text);
    if (!bytes) {
        return std::unexpected(quoted("JWK '", name, "' base64url: ") +
                               std::string(base::base64_error_text(bytes.error())));
    }
    return std::move(*bytes);
}

std::expected<RsaPublicKey, std::string> rsa_key(std::string_view n, std::string_view e) {
    const auto modulus = base::base64url_decode(n);
    if (!modulus) return std::unexpected("RSA 'n' base64url: " + std::string(base::base64_error_text(modulus.error())));
    const auto exponent = base::base64url_decode(e);
    if (!exponent) {
        return std::unexpected("RSA 'e' base64url: " + std::string(base::base64_error_text(exponent.error())));
    }
    auto key = RsaPublicKey::from_components(*modulus, *exponent);
    if (!key) return std::unexpected("invalid RSA public key: " + std::string(rsa_key_fault_text(key.error())));
    return std::move(*key);
}

JwksRead read_jwks(std::string_view text, const JwksRules& rules) {
    JwksRead read;
    const auto document = base::parse_json_value(text);
    if (!document) {
        read.failure = "JWKS JSON: " + document.error().to_string();
        return read;
    }
    // find is called only on an object. Otherwise end() stands for "not found", so the one test
    // below covers both a non-object and a missing "keys".
    const auto keys = document->is_object() ? document->find("keys") : document->end();
    if (!document->is_object() || keys == document->end() || !keys->is_array()) {
        read.failure = "JWKS missing 'keys' array";
        return read;
    }
    for (const nlohmann::json& jwk : *keys) {
        auto key = element_key(jwk, rules);
        if (!key) {
            // Elements after a failing one are never examined; the entries already read go back
            // alongside the failure.
            read.failure = std::move(key.error());
            return read;
        }
        if (!*key) continue;
        const std::string* kid = string_member(jwk, "kid");
        // A missing or non-string "kid" becomes nullopt. verify_with_keys then tries such an entry
        // only when the token gives no kid.
        read.entries.push_back(KeyEntry{kid ? std::optional<std::string>(*kid) : std::nullopt, std::move(**key)});
    }
    return read;
}

}  // namespace orvane::core::jose
