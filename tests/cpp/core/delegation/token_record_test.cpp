// The token record: its CBOR form written and read (what the reader refuses
// and what it tolerates), the fields hydration derives from the Biscuit, the
// audit view, and the token's expiry and depth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using base::Bytes;
using core::DelegationToken;
using core::ErrorKind;
using core::Gate;
using core::Hop;
using core::Scope;
using fixtures::action_for;
using fixtures::attenuated;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::Succeeds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace fixtures::wire;

// The ten fields hydration derives.
auto derived(const DelegationToken& t) {
    // Returns a tuple of references to the ten fields hydration fills from the Biscuit, so two
    // tokens' derived state can be compared in one EXPECT_EQ without copying.
    return std::tie(t.vc_id, t.issuer, t.subject, t.root_tools, t.root_resources, t.gates, t.principal, t.budget,
                    t.max_action_cost, t.max_depth);
}

// ---------------------------------------------------------------- a chain with every member set

core::CapabilityClaims rich_claims() {
    // The claims grant three tools, a budget of 1000, a principal and a required approval gate on
    // "delete". Hydration therefore has a principal and a claim gate to derive, which a default
    // setup lacks.
    core::CapabilityClaims claims = fixtures::capability_claims({"read", "write", "delete"});
    claims.budget_usd = 1000;
    claims.on_behalf_of = fixtures::live_principal({"db/*"});
    claims.required_gates = {Gate::approval("delete")};
    return claims;
}

// Three hops that narrow step by step: tools go from three to two to one, budget from 100 to 50 to
// 10, depth from 2 to 1 to 0, and cost limit from 20 to 20 to 5. Resources and gates are set on
// the first two hops.
DelegationToken rich_token(const DelegationSetup& s) {
    Scope root = Scope::with_budget_and_depth({"read", "write", "delete"}, 100, 2)
                     .with_resources({"db/b", "db/a"})
                     .require_approval("write");
    // The second hop repeats this limit of 20: leaving out a limit the parent states counts as
    // widening, as the containment rows in the scope tests show.
    root.max_action_cost = 20;
    Scope second = Scope::with_budget_and_depth({"read", "write"}, 50, 1)
                       .with_resources({"db/a"})
                       .with_gates({Gate::approval("read"), Gate::approval("write"), Gate::approval("read")});
    second.max_action_cost = 20;
    // A cost limit of 5 sits under both the second hop's limit of 20 and its budget of 50.
    Scope third = Scope::with_budget_and_depth({"read"}, 10, 0);
    third.max_action_cost = 5;
    return attenuated(attenuated(s.mint(root), second, s.second), third, s.third);
}

// The action is "read" on "db/a" at a cost of 5. That fits every hop: the third hop keeps only
// "read", and its cost limit is exactly 5.
core::Action allowed_action() { return action_for("read", "db/a", "did:web:idp.example:u:z1", 5); }

// Runs on a rich three-hop token and on a plain one-hop token with no budget, covering both set
// and absent optional members.
TEST(DelegationTokenRecord, RoundTripKeepsEveryFieldAndTheBytes) {
    const DelegationSetup s(rich_claims());
    const DelegationSetup plain;
    for (const DelegationToken& token :
         {rich_token(s), plain.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 0))}) {
        const Bytes written = token.to_cbor();
        const auto back = DelegationToken::from_cbor(written);
        ASSERT_THAT(back, Succeeds());
        EXPECT_EQ(back->biscuit, token.biscuit);
        EXPECT_EQ(back->hops, token.hops);
        EXPECT_EQ(derived(*back), derived(token));
        // Writing the decoded token again must give the same bytes, so reading and writing lose
        // nothing and the writer adds no variation.
        EXPECT_EQ(back->to_cbor(), written);
    }
    // The decoded rich token must still verify against the setup's credential and anchor, not just
    // compare equal field by field.
    EXPECT_THAT(DelegationToken::from_cbor(rich_token(s).to_cbor())->verify_rooted(allowed_action(), s.vc, s.anchor),
                Succeeds());
}

TEST(DelegationTokenRecord, TokensOfEveryShapeReadBackAndVerify) {
    // Every combination of the optional statements the two templates write,
    // in the authority block and in a hop block: each follows its template,
    // so each reads back to the same bytes and allows what it grants.
    const DelegationSetup s(rich_claims());
    // Seven flags give 128 shapes. Bits 0 to 3 shape the authority block; bits 4 to 6 add a hop
    // and its options.
    enum : unsigned { kBudget = 1, kCost = 2, kResources = 4, kGates = 8, kHop = 16, kHopCost = 32, kHopExtras = 64 };
    for (unsigned shape = 0; shape < 128; ++shape) {
        // The hop options mean nothing without a hop, so those 48 shapes are skipped. That leaves
        // 16 shapes without a hop and 64 with one.
        if ((shape & kHop) == 0 && (shape & (kHopCost | kHopExtras)) != 0) continue;
        Scope root = Scope::with_budget_and_depth({"read", "write"}, (shape & kBudget) ? std::optional(100u)
                                                                                         : std::nullopt, 1);
        if (shape & kCost) root.max_action_cost = 20;
        if (shape & kResources) root = std::move(root).with_resources({"db/a", "db/b"});
        if (shape & kGates) root = std::move(root).require_approval("write");
        DelegationToken token = s.mint(root);
        if (shape & kHop) {
            // Never wider than the root: a budget and a cost where it has them.
            Scope narrow = Scope::with_budget_and_depth({"read"}, root.budget_usd, 0);
            // With kHopCost the hop sets 5, which is under the root's 20 and its 100 budget, and
            // fits when the root has neither. Otherwise it restates the root's limit, because
            // dropping a limit the root states would widen.
            narrow.max_action_cost = (shape & kHopCost) ? std::optional(5u) : root.max_action_cost;
            // Only combined with kHop: the hop adds one resource and its own approval gate, so a
            // hop block carries these optional statements.
            if (shape & kHopExtras) narrow = std::move(narrow).with_resources({"db/a"}).require_approval("read");
            token = attenuated(token, narrow, s.second);
        }
        const Bytes written = token.to_cbor();
        const auto back = DelegationToken::from_cbor(written);
        ASSERT_THAT(back, Succeeds()) << shape;
        EXPECT_EQ(derived(*back), derived(token)) << shape;
        EXPECT_EQ(back->to_cbor(), written) << shape;
        // Every shape must still allow the same read action, so none of the optional statements
        // breaks the checks the templates write.
        EXPECT_THAT(back->verify_rooted(allowed_action(), s.vc, s.anchor), Succeeds()) << shape;
    }
}

TEST(DelegationTokenRecord, DerivedFieldsOfARichChain) {
    const DelegationSetup s(rich_claims());
    const DelegationToken token = rich_token(s);
    // The vc id, issuer and subject come from the authority block's facts and match the
    // credential, anchor and root agent the setup minted with.
    EXPECT_EQ(token.vc_id, s.vc.id);
    EXPECT_EQ(token.issuer, s.anchor.did());
    EXPECT_EQ(token.subject, s.root.did());
    EXPECT_THAT(token.root_tools, ElementsAre("delete", "read", "write"));
    EXPECT_THAT(token.root_resources, ElementsAre("db/a", "db/b"));
    // The authority block's (scope's and claims'), then the second hop's.
    EXPECT_THAT(token.gates, ElementsAre(Gate::approval("delete"), Gate::approval("read"), Gate::approval("write")));
    // authority_gates keeps only the authority block's gates: the claim's "delete" and the root
    // scope's "write". The second hop's "read" appears in gates, listed once although it was given
    // twice.
    EXPECT_THAT(token.authority_gates, ElementsAre(Gate::approval("delete"), Gate::approval("write")));
    EXPECT_EQ(token.principal, "did:web:idp.example:u:z1");
    // The budget is the root scope's 100, not the claims' 1000 or a later hop's smaller value.
    EXPECT_EQ(token.budget, 100u);
    EXPECT_EQ(token.max_action_cost, 20u);
    // The cost limit and depth come from the root scope (20 and 2), not from later hops.
    EXPECT_EQ(token.max_depth, 2u);
}

TEST(DelegationTokenRecord, WriterLaysOutTheWireForm) {
    const DelegationSetup s(rich_claims());
    DelegationToken token = rich_token(s);
    // Instants of every fraction width (hop records are values; these are
    // not what attenuation would write, which does not matter to the writer).
    token.hops[0].issued_at = base::Instant{fixtures::kNoon, 0};
    token.hops[0].expires_at = base::Instant{fixtures::kNoon, 1'000'000};
    token.hops[1].issued_at = base::Instant{fixtures::kNoon, 1'000};
    token.hops[1].expires_at = base::Instant{fixtures::kNoon, 1};
    // An absent budget must be written as null, which is checked below. The cost limit is the
    // largest 32-bit value, the top of its range.
    token.hops[2].budget_usd = std::nullopt;
    token.hops[2].max_action_cost = 4'294'967'295u;
    // The fixture's entries are kept except for the four instants. Those are given as literal
    // text, so the expected bytes state the timestamp format directly rather than reusing the
    // writer's own formatting.
    auto entries = all_hop_entries(token);
    entries[0] = replaced(entries[0], "issued_at", item(std::string("2024-05-01T12:00:00Z")));
    entries[0] = replaced(entries[0], "expires_at", item(std::string("2024-05-01T12:00:00.001Z")));
    entries[1] = replaced(entries[1], "issued_at", item(std::string("2024-05-01T12:00:00.000001Z")));
    entries[1] = replaced(entries[1], "expires_at", item(std::string("2024-05-01T12:00:00.000000001Z")));
    EXPECT_EQ(base::hex_encode(token.to_cbor()), base::hex_encode(token_bytes(biscuit_item(token), entries)));
    // Keys as text, hexadecimal in lower case, null for an absent number.
    const std::string hex = base::hex_encode(token.to_cbor());
    // hex_encode gives two lower-case digits per byte, so these 16 digits cover the first eight
    // bytes of the form.
    EXPECT_EQ(hex.substr(0, 16), "a267626973637569");  // map(2), text(7) "biscui..."
    // f6 is CBOR null, and it must follow the "budget_usd" key directly for the hop whose budget
    // was cleared.
    EXPECT_THAT(hex, HasSubstr(base::hex_encode(item(std::string("budget_usd"))) + "f6"));
    const Bytes written = token.to_cbor();
    // The Biscuit and the delegation keys are written as text items of hexadecimal. Their
    // encodings therefore appear literally when the raw bytes are viewed as characters.
    const std::string text(written.begin(), written.end());
    EXPECT_THAT(text, HasSubstr(base::hex_encode(token.biscuit)));
    EXPECT_THAT(text, HasSubstr(base::hex_encode(s.second.delegation_public())));
}

// ---------------------------------------------------------------- reading: failures

TEST(DelegationTokenRecord, EmptyHopListIsRefusedAsAnEmptyChain) {
    const DelegationSetup s;
    const DelegationToken token = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    // The same empty-chain message comes out of every entry point. from_cbor wraps it as a CBOR
    // error with a Semantic(None, ...) body, while from_wire and hydrate report it as
    // BiscuitSignature.
    const std::string expected = R"(CBOR error: Semantic(None, "biscuit signature invalid: empty token chain"))";
    EXPECT_THAT(DelegationToken::from_cbor(token_bytes(biscuit_item(token), {})), ErrorIs(ErrorKind::Cbor, expected));
    // A byte string stands for an array of small integers: an empty one is
    // an empty hop list.
    EXPECT_THAT(DelegationToken::from_cbor(map_of({{"biscuit", biscuit_item(token)}, {"hops", byte_string(Bytes{})}})),
                ErrorIs(ErrorKind::Cbor, expected));
    // from_wire starts from the biscuit bytes and an already decoded hop list, skipping CBOR
    // entirely.
    EXPECT_THAT(DelegationToken::from_wire(core::DelegationTokenWire{token.biscuit, {}}),
                ErrorIs(ErrorKind::BiscuitSignature, "biscuit signature invalid: empty token chain"));
    // hydrate on a token built directly with no hops fails before any action or credential is
    // involved.
    EXPECT_THAT(core::hydrate(fixtures::unhydrated(token.biscuit, {})),
                ErrorIs(ErrorKind::BiscuitSignature, "biscuit signature invalid: empty token chain"));
}

TEST(DelegationTokenRecord, ReaderRefusesMalformedRecords) {
    const DelegationSetup s;
    const DelegationToken token = attenuated(s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1)),
                                             Scope::with_budget_and_depth({"read"}, std::nullopt, 0), s.second);
    const Bytes good_biscuit = biscuit_item(token);
    const auto hops = all_hop_entries(token);
    // Keeps the valid first hop and substitutes the given second record, so each case differs from
    // a good token only where it states.
    auto hops_with_second = [&](std::vector<Entry> second) { return std::vector{hops[0], std::move(second)}; };
    const std::string hex = base::hex_encode(token.biscuit);
    // Dropping the first digit leaves an odd number of hexadecimal digits, which cannot be decoded
    // into whole bytes.
    const std::string upper_odd = hex.substr(1);
    std::string non_hex = hex;
    // 'g' is outside 0-9 and a-f, so the tenth digit can no longer be decoded.
    non_hex[10] = 'g';
    Bytes truncated = token.to_cbor();
    // Dropping the last byte leaves the final item incomplete. The reader then runs out of input,
    // which it reports as an Io error.
    truncated.pop_back();
    // The second hop's map with one entry more, whose key is the integer 1.
    Bytes integer_keyed = map_of(hops[1]);
    // A map of fewer than 24 entries keeps its count in the head byte, so adding 1 to that byte
    // turns a ten-entry map into eleven. The two bytes pushed next are that entry: the integer key
    // 1 and the value 0.
    integer_keyed[0] += 1;
    integer_keyed.push_back(0x01);
    integer_keyed.push_back(0x00);
    struct Case {
        std::string name;
        Bytes input;
        std::string message_part;
    };
    // Each message is matched as a substring. Several cases pin only the "Semantic(None, " prefix,
    // because the details after it are not fixed here.
    const std::vector<Case> cases = {
        {"no hops", map_of({{"biscuit", good_biscuit}}), "missing field `hops`"},
        {"no biscuit", map_of({{"hops", array_of({map_of(hops[0])})}}), "missing field `biscuit`"},
        {"hop without depth", token_bytes(good_biscuit, hops_with_second(without(hops[1], "depth"))),
         "missing field `depth`"},
        {"hop without tools", token_bytes(good_biscuit, hops_with_second(without(hops[1], "tools"))),
         "missing field `tools`"},
        {"hop without attestation", token_bytes(good_biscuit, hops_with_second(without(hops[1], "attestation"))),
         "missing field `attestation`"},
        {"key given twice", token_bytes(good_biscuit, hops_with_second(with(hops[1], {"tools", hops[1][3].value}))),
         "duplicate field `tools`"},
        {"token key given twice",
         map_of({{"biscuit", good_biscuit}, {"biscuit", good_biscuit}, {"hops", array_of({map_of(hops[0])})}}),
         "duplicate field `biscuit`"},
        {"odd-length hexadecimal", token_bytes(item(upper_odd), {hops[0], hops[1]}), "Semantic(None, "},
        {"non-hexadecimal digit", token_bytes(item(non_hex), {hops[0], hops[1]}), "Semantic(None, "},
        {"biscuit as bytes", token_bytes(byte_string(token.biscuit), {hops[0], hops[1]}), "invalid type: "},
        {"hops as a byte string", map_of({{"biscuit", good_biscuit}, {"hops", byte_string(Bytes{7})}}),
         "invalid type: integer `7`, expected struct Hop"},
        {"a hop that is no map", map_of({{"biscuit", good_biscuit}, {"hops", array_of({item(std::uint64_t{7})})}}),
         "invalid type: integer `7`, expected map"},
        {"depth as text",
         token_bytes(good_biscuit, hops_with_second(replaced(hops[1], "depth", item(std::string("1"))))),
         "invalid type: string"},
        {"depth above 32 bits",
         token_bytes(good_biscuit, hops_with_second(replaced(hops[1], "depth", item(std::uint64_t{1} << 32)))),
         "Semantic(None, "},
        {"budget below zero",
         token_bytes(good_biscuit, hops_with_second(replaced(hops[1], "budget_usd", item(std::int64_t{-1})))),
         "Semantic(None, "},
        {"date without offset",
         token_bytes(good_biscuit,
                     hops_with_second(replaced(hops[1], "issued_at", item(std::string("2024-05-01T12:00:00"))))),
         "Semantic(None, "},
        {"integer key", map_of({{"biscuit", good_biscuit}, {"hops", array_of({map_of(hops[0]), integer_keyed})}}),
         "invalid type: integer `1`, expected str or bytes"},
        {"not a map", item(std::string("token")), "invalid type: string"},
        {"truncated", truncated, "Io("},
    };
    // Every malformed input must fail as ErrorKind::Cbor, whether the fault is in the structure, a
    // type, a value's range or the hexadecimal.
    for (const Case& c : cases) {
        const Bytes& input = c.input;
        EXPECT_THAT(DelegationToken::from_cbor(input), ErrorIs(ErrorKind::Cbor, HasSubstr(c.message_part))) << c.name;
    }
}

// ---------------------------------------------------------------- reading: what is tolerated

TEST(DelegationTokenRecord, ReaderToleratesWhatTheFormAllows) {
    const DelegationSetup s;
    // The second hop has two tools, and no resources: its block lists none.
    const DelegationToken token =
        attenuated(s.mint(Scope::with_budget_and_depth({"read", "write"}, 30, 1).with_resources({"r"})),
                   Scope::with_budget_and_depth({"read", "write"}, 20, 0), s.second);
    const Bytes good_biscuit = biscuit_item(token);
    const auto hops = all_hop_entries(token);
    // The whole Biscuit encoding is upper-cased, which the reader must accept as the same bytes.
    std::string upper = base::hex_encode(token.biscuit);
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // 0xFF and 0x00 follow the complete token map. The reader stops after the first top-level item
    // and ignores them.
    Bytes trailing = token.to_cbor();
    trailing.push_back(0xFF);
    trailing.push_back(0x00);
    // 0xD8 0x18 is a one-byte-argument tag head carrying 24. The reader skips the tag and reads
    // the map it marks.
    Bytes tagged = {0xD8, 0x18};  // tag 24 ahead of the token's map
    const Bytes plain = token.to_cbor();
    tagged.insert(tagged.end(), plain.begin(), plain.end());
    // A nested value holding a map, an array, null and a byte string. It shows that an unknown
    // key's value is skipped whatever its structure.
    const Bytes any_value =
        map_of({{"n", item(std::string("x"))}, {"a", array_of({null_item(), byte_string(Bytes{1})})}});
    // A byte-string key with a key's bytes.
    Bytes byte_key = token_bytes(good_biscuit, hops);
    const Bytes depth_key = item(std::string("depth"));
    // find_end locates the last "depth" key, the one in the second hop. Subtracting 0x20 from its
    // head turns text (major type 3) into bytes (major type 2) of the same length.
    const auto last_depth = std::find_end(byte_key.begin(), byte_key.end(), depth_key.begin(), depth_key.end());
    *last_depth = static_cast<std::uint8_t>(*last_depth - 0x20);  // text(5) 0x65 -> bytes(5) 0x45

    struct Case {
        std::string name;
        Bytes input;
        std::function<void(const DelegationToken&)> expect;
    };
    // Compares the hop records and Biscuit bytes only. The loop below separately checks that the
    // derived fields match.
    const auto same_as_token = [&](const DelegationToken& read) {
        EXPECT_EQ(read.hops, token.hops);
        EXPECT_EQ(read.biscuit, token.biscuit);
    };
    const std::vector<Case> cases = {
        {"upper-case hexadecimal", token_bytes(item(upper), hops),
         [&](const DelegationToken& read) {
             same_as_token(read);
             // Writing back after upper-case input gives the original lower-case form, so the
             // reader does not keep the input's letter case.
             EXPECT_EQ(read.to_cbor(), token.to_cbor());
         }},
        {"trailing bytes", trailing, same_as_token},
        {"a tag ahead", tagged, same_as_token},
        {"a byte-string key", byte_key, same_as_token},
        {"hop without resources", token_bytes(good_biscuit, {hops[0], without(hops[1], "resources")}),
         [&](const DelegationToken& read) {
             same_as_token(read);
             // A missing resources entry reads as an empty list, matching a hop whose block lists
             // none.
             EXPECT_TRUE(read.hops[1].resources.empty());
         }},
        {"hop without budget", token_bytes(good_biscuit, {hops[0], without(hops[1], "budget_usd")}),
         [](const DelegationToken& read) { EXPECT_EQ(read.hops[1].budget_usd, std::nullopt); }},
        {"budget undefined", token_bytes(good_biscuit, {hops[0], replaced(hops[1], "budget_usd", Bytes{0xF7})}),
         [](const DelegationToken& read) { EXPECT_EQ(read.hops[1].budget_usd, std::nullopt); }},
        {"hop without cost", token_bytes(good_biscuit, {hops[0], without(hops[1], "max_action_cost")}),
         [](const DelegationToken& read) { EXPECT_EQ(read.hops[1].max_action_cost, std::nullopt); }},
        {"unknown key with a map", token_bytes(good_biscuit, {hops[0], with(hops[1], {"extra", any_value})}),
         same_as_token},
        {"unknown key with a tagged value",
         token_bytes(good_biscuit, {hops[0], with(hops[1], {"z", Bytes{0xC1, 0x1A, 0, 0, 0, 1}})}), same_as_token},
        {"unknown token key", map_of({{"v", item(std::uint64_t{2})}, {"biscuit", good_biscuit},
                                      {"hops", array_of({map_of(hops[0]), map_of(hops[1])})}}),
         same_as_token},
        {"keys in another order",
         token_bytes(good_biscuit, {hops[0], [&] {
                                        // Reverses the order of the second hop's entries. Keys are
                                        // matched by name, so the record reads the same.
                                        auto e = hops[1];
                                        std::ranges::reverse(e);
                                        return e;
                                    }()}),
         same_as_token},
        {"tools not re-sorted",
         token_bytes(good_biscuit,
                     {hops[0], replaced(hops[1], "tools", item(std::vector<std::string>{"write", "read"}))}),
         [](const DelegationToken& read) { EXPECT_THAT(read.hops[1].tools, ElementsAre("write", "read")); }},
        {"date with an offset",
         token_bytes(good_biscuit,
                     {hops[0], replaced(hops[1], "issued_at", item(std::string("2024-05-01T14:00:00.5+02:00")))}),
         [](const DelegationToken& read) {
             // The +02:00 offset is subtracted, giving the same second as kNoon, and ".5" becomes
             // 500'000'000 nanoseconds.
             EXPECT_EQ(read.hops[1].issued_at, (base::Instant{fixtures::kNoon, 500'000'000}));
         }},
    };
    // Every tolerated input must also keep all derived fields. They come from the Biscuit, which
    // no case changes in value.
    for (const Case& c : cases) {
        const auto read = DelegationToken::from_cbor(c.input);
        ASSERT_THAT(read, Succeeds()) << c.name;
        c.expect(*read);
        EXPECT_EQ(derived(*read), derived(token)) << c.name;
    }
}

// The reader takes later hops' keys and attestations as given, with no check of length or
// signature. The refusal comes only when verify runs.
TEST(DelegationTokenRecord, LaterHopKeysAndAttestationsAreLeftToVerification) {
    const DelegationSetup s;
    const DelegationToken token = attenuated(s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1)),
                                             Scope::with_budget_and_depth({"read"}, std::nullopt, 0), s.second);
    struct Case {
        std::string name;
        Bytes delegation_public;
        Bytes attestation;
    };
    const std::vector<Case> cases = {
        {"short key", Bytes(31, 1), s.second.delegation_attestation()},
        {"no key", Bytes{}, s.second.delegation_attestation()},
        {"empty attestation", s.second.delegation_public(), Bytes{}},
        {"another agent's attestation", s.second.delegation_public(), s.third.delegation_attestation()},
    };
    for (const Case& c : cases) {
        auto entries = all_hop_entries(token);
        entries[1] = replaced(entries[1], "delegation_public", item(base::hex_encode(c.delegation_public)));
        entries[1] = replaced(entries[1], "attestation", item(base::hex_encode(c.attestation)));
        const auto read = DelegationToken::from_cbor(token_bytes(biscuit_item(token), entries));
        ASSERT_THAT(read, Succeeds()) << c.name;
        EXPECT_EQ(read->hops[1].delegation_public, c.delegation_public);
        // Reading succeeded with the altered key stored as given, yet verification must refuse
        // every case.
        EXPECT_THAT(read->verify(action_for("read")), ::testing::Not(Succeeds())) << c.name;
    }
}

// Unlike later hops, the first hop's key is checked while reading: hydration runs inside from_cbor
// and compares it with the authority block's signer.
TEST(DelegationTokenRecord, FirstHopMustCarryTheRootKey) {
    const DelegationSetup s;
    const DelegationToken token = attenuated(s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1)),
                                             Scope::with_budget_and_depth({"read"}, std::nullopt, 0), s.second);
    auto entries = all_hop_entries(token);
    // Another agent's complete, valid hop in place of the first.
    auto replaced_first = entries;
    // A complete, valid hop of the third agent at position 0. Its key did not sign the authority
    // block.
    replaced_first[0] = hop_entries(DelegationSetup::hop_of(s.third, 0));
    EXPECT_THAT(DelegationToken::from_cbor(token_bytes(biscuit_item(token), replaced_first)),
                ErrorIs(ErrorKind::Cbor, StartsWith(R"(CBOR error: Semantic(None, "biscuit signature invalid: )")));
    // The second hop's record first: its key did not sign the authority block.
    EXPECT_THAT(DelegationToken::from_cbor(token_bytes(biscuit_item(token), {entries[1], entries[0]})),
                ErrorIs(ErrorKind::Cbor, StartsWith(R"(CBOR error: Semantic(None, "biscuit signature invalid: )")));
    // Key bytes that are no key at all.
    auto short_key = entries;
    // 62 hexadecimal digits decode to 31 bytes, too short for a key. The error names invalid key
    // material rather than a failed signature.
    short_key[0] = replaced(short_key[0], "delegation_public", item(std::string(62, 'a')));
    EXPECT_THAT(DelegationToken::from_cbor(token_bytes(biscuit_item(token), short_key)),
                ErrorIs(ErrorKind::Cbor, StartsWith(R"(CBOR error: Semantic(None, "invalid key material: )"
                                                    R"(delegation public key invalid: )")));
    // Calling hydrate directly gives the same fault as ErrorKind::InvalidKey, not wrapped in a
    // CBOR error.
    DelegationToken direct = fixtures::unhydrated(token.biscuit, token.hops);
    direct.hops[0].delegation_public = Bytes(31, 0);
    EXPECT_THAT(core::hydrate(direct),
                ErrorIs(ErrorKind::InvalidKey, StartsWith("invalid key material: delegation public key invalid: ")));
    // 32 bytes, but y = 2 has no x on the curve: a key that is no key, not a
    // signature that fails.
    direct.hops[0].delegation_public = Bytes(32, 0);
    // Ed25519 stores y little-endian, so a first byte of 2 with all other bytes zero encodes y =
    // 2.
    direct.hops[0].delegation_public[0] = 2;
    EXPECT_THAT(core::hydrate(direct), ErrorIs(ErrorKind::InvalidKey,
                                               "invalid key material: delegation public key invalid: "
                                               "invalid key: Ed25519 public key is not a curve point"));
    // A well-formed key that is the wrong one gets past key parsing and fails as a signature
    // mismatch.
    direct.hops[0] = DelegationSetup::hop_of(s.third, 0);
    EXPECT_THAT(core::hydrate(direct), ErrorIs(ErrorKind::BiscuitSignature));
}

// Reading a vector of tokens hydrates each element as it goes, so one token with an empty hop list
// fails the whole read.
TEST(DelegationTokenRecord, EmbeddedTokensFailTheEnclosingRead) {
    const DelegationSetup s;
    const DelegationToken token = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    const Bytes good = token.to_cbor();
    const Bytes empty = token_bytes(biscuit_item(token), {});
    const auto both = base::from_cbor<std::vector<DelegationToken>>(array_of({good, good}));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->at(1).vc_id, token.vc_id);
    const auto refused = base::from_cbor<std::vector<DelegationToken>>(array_of({good, empty}));
    ASSERT_FALSE(refused.has_value());
    // Read through base::from_cbor, the error message is the hydration message alone, without the
    // CBOR error text that from_cbor adds.
    EXPECT_EQ(refused.error().message, "biscuit signature invalid: empty token chain");
}

// ---------------------------------------------------------------- derived fields

TEST(DelegationTokenRecord, ToolsAndResourcesAreOrderedByBytes) {
    // The claims grant the same three tools, so minting is allowed to use them.
    const DelegationSetup s(fixtures::capability_claims({"alpha", "Zeta", "beta"}));
    const DelegationToken token = s.mint(Scope::with_budget_and_depth({"beta", "alpha", "Zeta"}, std::nullopt, 1)
                                             .with_resources({"db/x", "Db/y", "db/X"}));
    // Byte order puts 'Z' (0x5A) ahead of 'a' (0x61). Among resources, "Db/y" comes first ('D' <
    // 'd'), then "db/X" before "db/x".
    EXPECT_THAT(token.root_tools, ElementsAre("Zeta", "alpha", "beta"));
    EXPECT_THAT(token.hops[0].tools, ElementsAre("Zeta", "alpha", "beta"));
    EXPECT_THAT(token.root_resources, ElementsAre("Db/y", "db/X", "db/x"));
    EXPECT_THAT(token.hops[0].resources, ElementsAre("Db/y", "db/X", "db/x"));
}

TEST(DelegationTokenRecord, GatesOfEveryBlockAreMergedSortedAndListedOnce) {
    core::CapabilityClaims claims = fixtures::capability_claims({"read", "write", "deploy"});
    // "deploy" is required both by the claims and by the scope, yet appears once in minted.gates.
    claims.required_gates = {Gate::approval("deploy")};
    const DelegationSetup s(claims);
    const DelegationToken minted = s.mint(Scope::with_budget_and_depth({"read", "write", "deploy"}, std::nullopt, 2)
                                              .with_gates({Gate::approval_key("write"), Gate::approval("deploy")}));
    EXPECT_THAT(minted.gates, ElementsAre(Gate::approval("deploy"), Gate::approval_key("write")));
    const DelegationToken next = attenuated(minted,
                                            Scope::with_budget_and_depth({"read", "deploy"}, std::nullopt, 1)
                                                .with_gates({Gate::approval("read"), Gate::approval("deploy"),
                                                             Gate{"a-first", "z"}, Gate::approval("read")}),
                                            s.second);
    // The union of the minted gates and the hop's three distinct gates, sorted by Gate's ordering,
    // with each gate listed once.
    const std::vector<Gate> expected = {Gate{"a-first", "z"}, Gate::approval("deploy"), Gate::approval("read"),
                                        Gate::approval_key("write")};
    EXPECT_EQ(next.gates, expected);
    // Reading the written form derives the same merged list again from the Biscuit's blocks.
    const auto back = DelegationToken::from_cbor(next.to_cbor());
    ASSERT_THAT(back, Succeeds());
    EXPECT_EQ(back->gates, expected);
    // The new block holds the gates as given, duplicates included.
    const auto lines = fixtures::statement_lines(s.opened(next).block(1).decoded.content);
    EXPECT_EQ(std::ranges::count(lines, std::string(R"(gate("approval", "read"))")), 2);
}

TEST(DelegationTokenRecord, GatesAreReadOnlyFromBlocksSignedByAHopKey) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    const DelegationToken next =
        attenuated(minted, Scope::with_budget_and_depth({"read"}, std::nullopt, 0).require_approval("read"), s.second);
    ASSERT_THAT(next.gates, ElementsAre(Gate::approval("read")));
    // The same block under a hop record naming another key: its facts are not
    // trusted, and verification refuses the token anyway.
    DelegationToken relabelled = fixtures::unhydrated(next.biscuit, next.hops);
    // The hop record now names the third agent, while block 1 stays signed by the second agent's
    // key.
    relabelled.hops[1] = DelegationSetup::hop_of(s.third, 1);
    // Hydration still succeeds but leaves out that block's gate facts. The signer mismatch is
    // reported only by verify.
    const auto hydrated = core::hydrate(relabelled);
    ASSERT_THAT(hydrated, Succeeds());
    EXPECT_TRUE(hydrated->gates.empty());
    EXPECT_THAT(hydrated->verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature,
                        "biscuit signature invalid: block 1 signer does not match the hop delegation key"));
}

TEST(DelegationTokenRecord, RequiredFactsMustBeInTheAuthorityBlock) {
    const DelegationSetup s;
    // The credential id wrapped in double quotes, so it forms a Datalog string term inside the
    // block text.
    const std::string vc = "\"" + s.vc.id + "\"";
    struct Case {
        std::string block;
        std::string missing;
    };
    // Each block leaves out one of vc_id, issuer and subject. The message names the rule that
    // queries the missing fact.
    const std::vector<Case> cases = {
        {"issuer(\"i\"); subject(\"s\"); max_depth(1);", "data($x) <- vc_id($x)"},
        {"vc_id(" + vc + "); subject(\"s\"); max_depth(1);", "data($x) <- issuer($x)"},
        {"vc_id(" + vc + "); issuer(\"i\"); max_depth(1);", "data($x) <- subject($x)"},
    };
    for (const Case& c : cases) {
        auto block = biscuit::parse_block(c.block);
        ASSERT_TRUE(block.has_value()) << c.block;
        // forged makes a token whose authority block is the parsed block, so only the block's
        // content decides the outcome.
        const DelegationToken forged = s.forged(*block);
        EXPECT_THAT(core::hydrate(forged), ErrorIs(ErrorKind::BiscuitSignature,
                                                   "biscuit signature invalid: missing required fact: " + c.missing))
            << c.block;
        // Read from its CBOR form, the same token fails with the same message inside the CBOR
        // error.
        EXPECT_THAT(DelegationToken::from_cbor(forged.to_cbor()),
                    ErrorIs(ErrorKind::Cbor, HasSubstr("missing required fact: " + c.missing)))
            << c.block;
    }
    // A vc_id of another type is not the template's fact; a later block
    // stating one is not the hop template's.
    auto typed = biscuit::parse_block("vc_id(1); issuer(\"i\"); subject(\"s\");");
    EXPECT_THAT(core::hydrate(s.forged(*typed)),
                ErrorIs(ErrorKind::BiscuitSignature,
                        "biscuit signature invalid: block 0 states a fact its template does not write: vc_id"));
    // The authority block lacks vc_id, and a later block signed by the second agent states it.
    // Hydration refuses that, so required facts count only from block 0.
    auto bare = biscuit::parse_block("issuer(\"i\"); subject(\"s\");");
    auto later = biscuit::parse_block("vc_id(" + vc + ");");
    DelegationToken two = s.forged(*bare);
    two.biscuit = s.with_block_signed_by(two, *later, s.second);
    two.hops.push_back(DelegationSetup::hop_of(s.second, 1));
    EXPECT_THAT(core::hydrate(two),
                ErrorIs(ErrorKind::BiscuitSignature,
                        "biscuit signature invalid: block 1 states a fact its template does not write: vc_id"));
}

TEST(DelegationTokenRecord, OptionalFactsAndTheirDefaults) {
    const DelegationSetup s;
    // No max_depth: 0.
    const auto hydrated = core::hydrate(s.forged(s.authority("root_tool(\"read\"); max_action_cost(20);")));
    ASSERT_THAT(hydrated, Succeeds());
    EXPECT_EQ(hydrated->max_depth, 0u);
    EXPECT_EQ(hydrated->max_action_cost, 20u);
    EXPECT_EQ(hydrated->budget, std::nullopt);
    EXPECT_EQ(hydrated->principal, std::nullopt);
    EXPECT_TRUE(hydrated->root_resources.empty());
    EXPECT_TRUE(hydrated->gates.empty());
    // Hop blocks' max_action_cost facts are never read back.
    const DelegationToken minted = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    Scope narrow = Scope::with_budget_and_depth({"read"}, std::nullopt, 0);
    narrow.max_action_cost = 3;
    EXPECT_EQ(attenuated(minted, narrow, s.second).max_action_cost, std::nullopt);
}

// ---------------------------------------------------------------- expiry, depth, audit view

TEST(DelegationTokenRecord, ExpiryIsTheEarliestHopsAndDepthCountsLinks) {
    const DelegationSetup s;
    // The mint lifetime of 600 and the hop lifetime of 60 make the second hop expire before the
    // first.
    const DelegationToken minted = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1), 600);
    // depth counts links between hops: one hop gives 0, two hops give 1.
    EXPECT_EQ(minted.depth(), 0u);
    EXPECT_EQ(minted.expires_at(), minted.hops[0].expires_at);
    const DelegationToken two =
        attenuated(minted, Scope::with_budget_and_depth({"read"}, std::nullopt, 0), s.second, 60);
    EXPECT_EQ(two.depth(), 1u);
    EXPECT_LT(two.hops[1].expires_at, two.hops[0].expires_at);
    // expires_at is the earliest expiry over all hops, here the second hop's.
    EXPECT_EQ(two.expires_at(), two.hops[1].expires_at);
    // Whichever hop holds it.
    DelegationToken edited = two;
    // Moving the first hop's expiry earlier makes it the result. Giving both hops the same instant
    // still returns that instant.
    edited.hops[0].expires_at = base::Instant{fixtures::kNoon, 3};
    EXPECT_EQ(edited.expires_at(), (base::Instant{fixtures::kNoon, 3}));
    edited.hops[1].expires_at = base::Instant{fixtures::kNoon, 3};
    EXPECT_EQ(edited.expires_at(), (base::Instant{fixtures::kNoon, 3}));

    // A default token has no hops, so depth is 0 and there is no expiry.
    const DelegationToken none;
    EXPECT_EQ(none.depth(), 0u);
    EXPECT_EQ(none.expires_at(), std::nullopt);
}

TEST(DelegationTokenRecord, ChainCopiesEachHopWithoutKeys) {
    const DelegationSetup s(rich_claims());
    const DelegationToken token = rich_token(s);
    // chain copies the vc id, the issuer, the principal and one entry per hop. Each entry holds
    // the hop's agent, tools, resources, numbers, instants and depth, but no key or attestation.
    const core::DelegationChain chain = token.chain();
    EXPECT_EQ(chain.vc_id, s.vc.id);
    EXPECT_EQ(chain.issuer_did, s.anchor.did());
    EXPECT_EQ(chain.principal_did, "did:web:idp.example:u:z1");
    ASSERT_EQ(chain.entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Hop& hop = token.hops[i];
        EXPECT_EQ(chain.entries[i], (core::ChainEntry{hop.agent_did, hop.tools, hop.resources, hop.budget_usd,
                                                      hop.max_action_cost, hop.issued_at, hop.expires_at, hop.depth}));
        // Each entry's depth equals its position: 0, 1, 2.
        EXPECT_EQ(chain.entries[i].depth, i);
    }
    // The entries keep each hop's own cost limit, 5 and 20, unlike the token's max_action_cost,
    // which comes only from the authority block.
    EXPECT_EQ(chain.entries[2].max_action_cost, 5u);
    EXPECT_EQ(chain.entries[1].max_action_cost, 20u);

    const DelegationSetup plain;
    // Without a principal in the claims, principal_did is absent. A root scope without a cost
    // limit leaves the entry's limit empty.
    const core::DelegationChain unbound = plain.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 0)).chain();
    EXPECT_EQ(unbound.principal_did, std::nullopt);
    EXPECT_EQ(unbound.entries.at(0).max_action_cost, std::nullopt);
    // A default token has no hops, so its chain has no entries.
    EXPECT_TRUE(DelegationToken{}.chain().entries.empty());
}

}  // namespace
