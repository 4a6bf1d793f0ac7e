/*
 * Checks the kind and rendered text of each core Error by comparing built errors with an expected
 * kind and message through the ErrorIs matcher. Table-driven cases cover each factory. Factories
 * with optional arguments are tried in both forms. Other tests pin a few numeric kind values and a
 * kind name, and cover the separate CBOR helpers, which all share one kind. The last test covers
 * how payload bytes that are not valid UTF-8 are escaped, in both fields() and message().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;

TEST(Error, MessagesFillTheirTemplates) {
    // Each case pairs a built error with the kind it must carry and its full rendered message.
    struct Case {
        Error error;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {Error::unsupported_did_method("did:foo"), ErrorKind::UnsupportedDidMethod, "unsupported DID method: did:foo"},
        {Error::resolver_required("indy"), ErrorKind::ResolverRequired, "resolver required for DID method indy"},
        {Error::did_resolution("did:web:x", "not found"), ErrorKind::DidResolution,
         "DID resolution failed for did:web:x: not found"},
        {Error::issuer_mismatch("a", "b"), ErrorKind::IssuerMismatch, "issuer mismatch: expected a, got b"},
        {Error::scope_widening("tool:x"), ErrorKind::ScopeWidening,
         "scope widening attempt: 'tool:x' is not present in parent token"},
        {Error::delegation_depth_exceeded(3, 2), ErrorKind::DelegationDepthExceeded,
         "delegation depth 3 exceeds maximum 2"},
        {Error::token_expired(42), ErrorKind::TokenExpired, "delegation token expired 42s ago"},
        {Error::token_expired(-5), ErrorKind::TokenExpired, "delegation token expired -5s ago"},
        {Error::action_denied("read", "no"), ErrorKind::ActionDenied, "action 'read' denied by policy: no"},
        {Error::token_root_key_mismatch(), ErrorKind::TokenRootKeyMismatch, "token root key mismatch"},
        {Error::principal_mismatch("p", "q"), ErrorKind::PrincipalMismatch,
         "principal mismatch: token bound to 'p', credential authorizes 'q'"},
        {Error::acting_for_mismatch(std::nullopt, "did:b"), ErrorKind::ActingForMismatch,
         "acting-for mismatch: the request asserts principal '<none>', but the token is bound to 'did:b' - "
         "`acting_for` must come from the relying party's own verified session"},
        {Error::acting_for_mismatch("did:a", "did:b"), ErrorKind::ActingForMismatch,
         "acting-for mismatch: the request asserts principal 'did:a', but the token is bound to 'did:b' - "
         "`acting_for` must come from the relying party's own verified session"},
        {Error::revocation_index_out_of_bounds(131072, 1024), ErrorKind::RevocationIndexOutOfBounds,
         "revocation index 131072 out of bounds (list size: 1024)"},
        {Error::revocation_list_signature_invalid(), ErrorKind::RevocationListSignatureInvalid,
         "revocation list signature invalid"},
        {Error::revocation_list_signature_invalid("the list's issuer did:a is not the anchor's DID did:b"),
         ErrorKind::RevocationListSignatureInvalid,
         "revocation list signature invalid: the list's issuer did:a is not the anchor's DID did:b"},
        {Error::revocation_list_stale(7200, "2026-01-01T00:00:00+00:00", 3600), ErrorKind::RevocationListStale,
         "revocation list stale: signed state is 7200s old (updated 2026-01-01T00:00:00+00:00), exceeds "
         "configured max age 3600s"},
        {Error::json("missing field `id`", 1, 12), ErrorKind::Json,
         "JSON error: missing field `id` at line 1 column 12"},
        {Error::json("recursion limit exceeded"), ErrorKind::Json, "JSON error: recursion limit exceeded"},
        {Error::base64(base::Base64Error::InvalidLength), ErrorKind::Base64,
         "base64 decode error: invalid Base64 length"},
        {Error::entropy_unavailable(), ErrorKind::EntropyUnavailable, "entropy source unavailable"},
        {Error::missing_field("issuer"), ErrorKind::MissingField, "missing required field: issuer"},
        {Error::out_of_bounds("bits", "must be 1"), ErrorKind::OutOfBounds,
         "value out of bounds for field 'bits': must be 1"},
        // A payload that looks like a placeholder is inserted verbatim, never expanded.
        {Error::vc_proof("{}"), ErrorKind::VcProof, "VC proof verification failed: {}"},
    };
    // EXPECT rather than ASSERT, so every case is reported even after one fails.
    for (const auto& c : cases) EXPECT_THAT(c.error, ErrorIs(c.kind, c.message));
}

// Casting to int pins the enumerators' values, so inserting or reordering kinds ahead of these
// fails the test; error_kind_name returns the enumerator's own spelling.
TEST(Error, KindNumbersAreFixed) {
    EXPECT_EQ(static_cast<int>(ErrorKind::UnsupportedDidMethod), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::Json), 25);
    EXPECT_EQ(static_cast<int>(ErrorKind::OutOfBounds), 31);
    EXPECT_EQ(error_kind_name(ErrorKind::RevocationListStale), "RevocationListStale");
}

TEST(Error, CborFailureRenderings) {
    // Io text is inserted bare, while Value and Semantic text is quoted, with inner quotes and
    // backslashes escaped; the optional offset of a semantic error renders as Some(n) or None.
    const std::pair<Error, const char*> cases[] = {
        {cbor_encode_io_error("broken pipe"), "CBOR error: Io(broken pipe)"},
        {cbor_encode_value_error("say \"hi\" \\ bye"), "CBOR error: Value(\"say \\\"hi\\\" \\\\ bye\")"},
        {cbor_decode_io_error("unexpected end of input"), "CBOR error: Io(unexpected end of input)"},
        {cbor_decode_syntax_error(17), "CBOR error: Syntax(17)"},
        {cbor_decode_semantic_error(5, "missing field `tool`"),
         "CBOR error: Semantic(Some(5), \"missing field `tool`\")"},
        {cbor_decode_semantic_error(std::nullopt, "bad"), "CBOR error: Semantic(None, \"bad\")"},
        {cbor_decode_recursion_limit(), "CBOR error: RecursionLimitExceeded"},
    };
    // Every helper yields ErrorKind::Cbor, so only the message tells these failures apart.
    for (const auto& [error, message] : cases) EXPECT_THAT(error, ErrorIs(ErrorKind::Cbor, message));
}

// A payload may quote outside input cut inside a character or not UTF-8 at
// all; the fields and the message show such bytes escaped and keep the rest.
TEST(Error, PayloadBytesThatAreNotUtf8AreEscaped) {
    // fields holds the error's payload strings in argument order, after the same escaping the
    // message applies.
    struct Case {
        Error error;
        std::vector<std::string> fields;
        const char* message;
    };
    // A complete multi-byte sequence is kept as it is, while a cut or invalid one is escaped byte
    // by byte as lowercase \x pairs. For json, the single field already includes the position
    // suffix.
    const Case cases[] = {
        {Error::json("syntax error - invalid literal; last read: '\xC3'", 1, 7),
         {"syntax error - invalid literal; last read: '\\xc3' at line 1 column 7"},
         "JSON error: syntax error - invalid literal; last read: '\\xc3' at line 1 column 7"},
        {Error::issuer_mismatch("did:web:caf\xC3\xA9", "did:web:\xFF\x80"),
         {"did:web:caf\xC3\xA9", "did:web:\\xff\\x80"},
         "issuer mismatch: expected did:web:caf\xC3\xA9, got did:web:\\xff\\x80"},
        {Error::acting_for_mismatch("\xE2\x82", "\xF0\x9F\x98\x80"),
         {"\\xe2\\x82", "\xF0\x9F\x98\x80"},
         "acting-for mismatch: the request asserts principal '\\xe2\\x82', but the token is bound to "
         "'\xF0\x9F\x98\x80' - `acting_for` must come from the relying party's own verified session"},
        // The quoting doubles a backslash that was there, so an escape stays
        // told apart from text that merely looks like one.
        {cbor_decode_semantic_error(3, "\\xff \xFF"),
         {"Semantic(Some(3), \"\\\\xff \\xff\")"},
         "CBOR error: Semantic(Some(3), \"\\\\xff \\xff\")"},
    };
    for (const auto& c : cases) {
        // Both the fields and the message are checked, since escaping must agree in each.
        EXPECT_EQ(c.error.fields(), c.fields);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

}  // namespace
}  // namespace orvane::core
