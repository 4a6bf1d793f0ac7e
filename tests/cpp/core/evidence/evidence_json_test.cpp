/*
 * Round-trips sealed evidence bundles through their JSON text. The fixture builds a full bundle
 * and a bare one, both sealed by the same did:key anchor. The full bundle has two decisions, a
 * subject, a signed stream checkpoint and custody taken from an audit compositor; the bare one has
 * nothing added. The tests pin the exact key order of the written object and read back both the
 * object form and the thirteen-element array form. They also require that editing any signed field
 * in the text breaks verification, and they give the error prefix for each malformed input. Most
 * cases are made by splicing one substring of known-good output with `with`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/audit/audit_compositor.hpp"
#include "core/audit/audit_log.hpp"
#include "core/decision/adr_stream.hpp"
#include "core/decision/decision_fixtures.hpp"
#include "core/evidence/evidence_builder.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::made;
using fixtures::Succeeds;
using ::testing::StartsWith;

// Correlation id given to the builder, the audit log and the compositor; the expected texts and
// the tampering edits spell out this exact value, so changing it means changing them too.
constexpr char kFlow[] = "urn:vc:orvane:flow";

// Replaces only the first occurrence of `from`, so an edit lands on the first matching key in the
// text (for nested fields such as a commitment, that is the first custody entry); a substring that
// is absent is recorded as a failure naming it.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

class EvidenceJson : public ::testing::Test {
protected:
    // Both records go through one AdrStream before its checkpoint is signed, so the checkpoint
    // reflects those two records (the tampering test edits its count of 2); the audit log's
    // commitments are ingested before custody_from reads the compositor.
    EvidenceJson() {
        AdrStream stream;
        std::vector<AuthzDecision> records = {stream.record(fixtures::sparse_record()),
                                              stream.record(fixtures::full_record())};
        AuditLog log(kFlow, anchor_.did());
        made(log.record("did:key:z6MkA", "search", "ok"));
        AuditCompositor compositor(kFlow);
        // Ingest has to succeed here, because the tampering test reads full_.custody[0] and so
        // needs at least one custody entry.
        EXPECT_THAT(compositor.ingest(made(log.export_commitments(anchor_)), anchor_), Succeeds());
        full_ = made(EvidenceBundleBuilder(kFlow)
                         .decisions(records)
                         .subject_did("did:key:z6MkSubject")
                         .stream_checkpoint(made(stream.sign_checkpoint(anchor_)))
                         .custody_from(compositor)
                         .seal(anchor_));
        // A builder given only the correlation id leaves every optional field null and both lists
        // empty, which the exact-text expectation below depends on.
        bare_ = made(EvidenceBundleBuilder(kFlow).seal(anchor_));
    }
    // One anchor seals and verifies every bundle in this fixture; it is initialised before the
    // constructor body runs, and that body already needs it.
    const TrustAnchor anchor_ = did_key_anchor();
    EvidenceBundle full_;
    EvidenceBundle bare_;
};

TEST_F(EvidenceJson, WritesAllThirteenKeysInOrder) {
    const EvidenceBundle& b = bare_;
    // For the bare bundle the whole text is fixed: thirteen keys in this order, absent optionals
    // as null, empty lists as [], and generated_at in the form format_rfc3339 produces.
    EXPECT_EQ(b.to_json(), "{\"bundle_id\":\"" + b.bundle_id + "\",\"generated_at\":\"" +
                               base::format_rfc3339(b.generated_at) + "\",\"issuer_did\":\"" + b.issuer_did +
                               "\",\"correlation_id\":\"" + kFlow +
                               "\",\"subject_did\":null,\"window_start\":null,\"window_end\":null,\"decisions\":[],"
                               "\"decisions_head\":\"" +
                               b.decisions_head +
                               "\",\"stream_checkpoint\":null,\"custody\":[],\"custody_root\":null,\"signature\":\"" +
                               b.signature + "\"}");
    // Nested values of the full bundle come from their own writers, so only the presence of each
    // fragment, exactly as to_json or custody_to_json writes it, is checked.
    const std::string full = full_.to_json();
    for (const std::string& part : std::vector<std::string>{
             "\"subject_did\":\"did:key:z6MkSubject\"",
             "\"decisions\":[" + full_.decisions[0].to_json() + "," + full_.decisions[1].to_json() + "]",
             "\"stream_checkpoint\":" + full_.stream_checkpoint->to_json(),
             "\"custody\":" + custody_to_json(full_.custody), "\"custody_root\":\"" + *full_.custody_root + "\""}) {
        EXPECT_NE(full.find(part), std::string::npos) << part;
    }
}

TEST_F(EvidenceJson, ReadsBackWhatItWroteAndVerifies) {
    // A round trip must be exact: an equal value, a byte-identical rewrite, and the same
    // verification result for the copy as for the original.
    for (const EvidenceBundle* b : {&bare_, &full_}) {
        const EvidenceBundle read = made(EvidenceBundle::from_json(b->to_json()));
        EXPECT_EQ(read, *b);
        EXPECT_EQ(read.to_json(), b->to_json());
        EXPECT_EQ(made(read.verify(anchor_)), made(b->verify(anchor_)));
    }
    // Unknown keys are skipped, missing optional keys are absent.
    const std::string extra = with(with(bare_.to_json(), "{", "{\"note\":[1,{\"x\":null}],"),
                                   "\"subject_did\":null,\"window_start\":null,\"window_end\":null,", "");
    EXPECT_EQ(made(EvidenceBundle::from_json(extra)), bare_);
    EXPECT_THAT(made(EvidenceBundle::from_json(extra)).verify(anchor_), Succeeds());
}

TEST_F(EvidenceJson, ReadsTheArrayFormAndOtherOffsets) {
    const EvidenceBundle& b = bare_;
    // The positional form gives the same thirteen values in key order, with nulls and empty lists
    // in place.
    const std::string array = "[\"" + b.bundle_id + "\",\"" + base::format_rfc3339(b.generated_at) + "\",\"" +
                              b.issuer_did + "\",\"" + kFlow + "\",null,null,null,[],\"" + b.decisions_head +
                              "\",null,[],null,\"" + b.signature + "\"]";
    EXPECT_EQ(made(EvidenceBundle::from_json(array)), b);
    // An offset is converted to UTC, the fraction kept.
    const std::string shifted = with(b.to_json(), "\"generated_at\":\"" + base::format_rfc3339(b.generated_at) + "\"",
                                     "\"generated_at\":\"1970-01-01T01:00:00.5+01:00\"");
    EXPECT_EQ(made(EvidenceBundle::from_json(shifted)).generated_at, (base::Instant{0, 500'000'000}));
}

// Window bounds only come in from JSON; they are kept, written back and
// covered by the digest.
TEST_F(EvidenceJson, CarriesWindowBounds) {
    // Only the window keys change, so the rewritten text must match this one byte for byte,
    // including the three-digit .250 fraction.
    const std::string text =
        with(bare_.to_json(), "\"window_start\":null,\"window_end\":null",
             "\"window_start\":\"2024-05-01T00:00:00Z\",\"window_end\":\"2024-05-02T00:00:00.250Z\"");
    const EvidenceBundle read = made(EvidenceBundle::from_json(text));
    // Expected instants as whole epoch seconds plus nanoseconds; the end bound carries a quarter
    // second as 250000000.
    EXPECT_EQ(read.window_start, (base::Instant{1'714'521'600, 0}));
    EXPECT_EQ(read.window_end, (base::Instant{1'714'608'000, 250'000'000}));
    EXPECT_EQ(read.to_json(), text);
    // The window bounds enter the digest, and the signature was made over the bare bundle's
    // digest, so the bundle that was read no longer verifies.
    EXPECT_NE(read.digest(), bare_.digest());
    EXPECT_THAT(read.verify(anchor_),
                ErrorIs(ErrorKind::VcProof, "VC proof verification failed: evidence bundle signature does not verify"));
}

TEST_F(EvidenceJson, TamperingThroughTheJsonFailsVerification) {
    const std::string text = full_.to_json();
    // Each edit changes one signed field: correlation id, subject, the first decision outcome,
    // custody root, the first commitment, checkpoint count, and a window bound that was null.
    // Every edited text must still parse, so any failure comes from the signature and not from the
    // reader.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"\"correlation_id\":\"urn:vc:orvane:flow\"", "\"correlation_id\":\"urn:vc:orvane:other\""},
        {"\"subject_did\":\"did:key:z6MkSubject\"", "\"subject_did\":\"did:key:z6MkOther\""},
        {"\"decision\":\"allow\"", "\"decision\":\"deny\""},
        {"\"custody_root\":\"" + *full_.custody_root, "\"custody_root\":\"" + std::string(64, '0')},
        {"\"commitment\":\"" + full_.custody[0].commitment, "\"commitment\":\"" + std::string(64, '1')},
        {"\"stream_checkpoint\":{\"count\":2", "\"stream_checkpoint\":{\"count\":3"},
        {"\"window_end\":null", "\"window_end\":\"2030-01-01T00:00:00Z\""},
    };
    for (const auto& [from, to] : edits) {
        const EvidenceBundle changed = made(EvidenceBundle::from_json(with(text, from, to)));
        EXPECT_THAT(
            changed.verify(anchor_),
            ErrorIs(ErrorKind::VcProof, "VC proof verification failed: evidence bundle signature does not verify"))
            << to;
    }
}

TEST_F(EvidenceJson, RefusesMalformedBundles) {
    const std::string good = bare_.to_json();
    // Each pair is an input and the prefix its Json error must start with. The cases are missing
    // keys, a duplicate key placed ahead of the real one, a one-element array, a boolean, an empty
    // nested decision, a short custody entry array, an empty checkpoint, trailing text after a
    // valid bundle, and 200 nested arrays under an unknown key. That last one must hit the
    // recursion limit even though the key itself would be skipped.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {with(good, "\"custody\":[],", ""), "JSON error: missing field `custody`"},
        {with(good, "\"decisions\":[],", ""), "JSON error: missing field `decisions`"},
        {with(good, "{\"bundle_id\":\"" + bare_.bundle_id + "\",", "{"), "JSON error: missing field `bundle_id`"},
        {with(good, "{", "{\"signature\":\"x\","), "JSON error: duplicate field `signature`"},
        {"[\"urn:evidence:00\"]", "JSON error: invalid length 1, expected struct EvidenceBundle with 13 elements"},
        {"true", "JSON error: invalid type: boolean `true`, expected struct EvidenceBundle"},
        {with(good, "\"decisions\":[]", "\"decisions\":[{}]"), "JSON error: missing field `id`"},
        {with(good, "\"custody\":[]", "\"custody\":[[\"did:key:z\",0]]"),
         "JSON error: invalid length 2, expected struct CompositeEntry with 4 elements"},
        {with(good, "\"stream_checkpoint\":null", "\"stream_checkpoint\":{}"), "JSON error: missing field `count`"},
        {good + " {}", "JSON error: trailing characters"},
        {with(good, "{", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + ","),
         "JSON error: recursion limit exceeded"},
    };
    for (const auto& [text, message] : refusals) {
        // Only the prefix is compared, so any position detail after the message is free to vary.
        EXPECT_THAT(EvidenceBundle::from_json(text), ErrorIs(ErrorKind::Json, StartsWith(message))) << text;
    }
}

}  // namespace
}  // namespace orvane::core
