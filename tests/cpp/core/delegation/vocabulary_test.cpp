// The token's Datalog as a format: terms, the two kinds of block printed
// statement by statement, the resource prefix rule, the key conversions, and
// what the verifying authorizer decides over a minted token.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::AuthorityStatement;
using core::ErrorKind;
using core::Gate;
using core::HopStatement;
using core::Scope;
using fixtures::action_for;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::kNoon;
using fixtures::statement_lines;
using fixtures::Succeeds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2024-05-01T12:00:00.999Z
constexpr base::Instant kNoonAnd999{kNoon, 999'000'000};

// Renders a successful term with biscuit::to_text, or a marker holding the error message if
// conversion failed. A failed conversion still yields a comparable, printable string instead of
// dereferencing an empty expected.
std::string term_text(const std::expected<biscuit::Term, core::Error>& term) {
    return term ? biscuit::to_text(*term) : "<error " + term.error().message() + ">";
}

// ---------------------------------------------------------------- terms

TEST(DelegationVocabulary, TextTermsPassUnchanged) {
    // Each case pairs raw input with its printed form, which is the input wrapped in double quotes
    // with nothing escaped. Tabs, other control bytes, multi-byte UTF-8 and the empty string all
    // pass through byte for byte.
    struct Case {
        std::string text;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {fixtures::kTest1Did, std::string("\"") + fixtures::kTest1Did + "\""},
        {"tool\twith tab", "\"tool\twith tab\""},
        {"bell\x07 and \x1f", "\"bell\x07 and \x1f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        const auto term = core::datalog_str(c.text);
        ASSERT_THAT(term, Succeeds()) << c.printed;
        EXPECT_EQ(biscuit::to_text(*term), c.printed);
        // Checking the stored value as well as the printed text shows the term keeps the original
        // bytes, not a quoted or escaped copy.
        EXPECT_EQ(std::get<std::string>(term->value), c.text);
    }
}

// The five refused characters are NUL, line feed, carriage return, double quote and backslash. The
// error quotes the whole input in debug form, not just the offending byte.
TEST(DelegationVocabulary, TextTermsRefuseTheFiveCharactersNamingTheWholeTextInDebugForm) {
    // Every refusal has kind OutOfBounds and names the field 'scope', whatever text was given.
    constexpr std::string_view kPrefix =
        "value out of bounds for field 'scope': illegal character in Datalog string term: ";
    struct Case {
        std::string text;
        std::string debug_form;
    };
    // The NUL case builds its string with an explicit length of 8 because a plain literal would
    // stop at the NUL, and the refused byte would never reach datalog_str.
    const std::vector<Case> cases = {
        {std::string("nul\0here", 8), R"("nul\0here")"},
        {"line\nfeed", R"("line\nfeed")"},
        {"carriage\rreturn", R"("carriage\rreturn")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        // Once refused, the other characters are shown in debug form too.
        {"tab\t\x01quote\"", R"("tab\t\u{1}quote\"")"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(core::datalog_str(c.text), ErrorIs(ErrorKind::OutOfBounds, std::string(kPrefix) + c.debug_form))
            << c.debug_form;
    }
}

TEST(DelegationVocabulary, DateTermsDropTheFraction) {
    EXPECT_EQ(biscuit::to_text(core::date_literal(kNoonAnd999)), "2024-05-01T12:00:00Z");
    EXPECT_EQ(biscuit::to_text(core::date_literal(base::Instant{kNoon, 0})), "2024-05-01T12:00:00Z");
    EXPECT_EQ(biscuit::to_text(core::date_literal(base::Instant{kNoon - 1, 999'999'999})), "2024-05-01T11:59:59Z");
    // A date term holds no instant before 1970.
    EXPECT_EQ(biscuit::to_text(core::date_literal(base::Instant{-1, 5})), "1970-01-01T00:00:00Z");
}

// An empty list still gives the valid literal "[]". Elements keep their given order and are each
// quoted. With two bad elements the error names only "first\"bad", so conversion stops at the
// first refusal.
TEST(DelegationVocabulary, SetTermsQuoteEveryElementOrFailOnTheFirstRefused) {
    EXPECT_EQ(term_text(core::tool_set_literal({})), "[]");
    const std::vector<std::string> two = {"read", "write"};
    EXPECT_EQ(term_text(core::tool_set_literal(two)), R"(["read", "write"])");
    const std::vector<std::string> refused = {"ok", "first\"bad", "second\\bad"};
    EXPECT_THAT(core::tool_set_literal(refused),
                ErrorIs(ErrorKind::OutOfBounds, HasSubstr(R"(string term: "first\"bad")")));
}

TEST(DelegationVocabulary, ToolsAndResourcesAreListedInByteOrder) {
    // Tools and resources are given unsorted. Byte order puts uppercase ASCII before lowercase, so
    // "Zeta" precedes "alpha" and "Db/a" precedes "db/a".
    const Scope scope = Scope::with_budget_and_depth({"write", "Zeta", "alpha"}, std::nullopt, 0)
                            .with_resources({"db/b", "Db/a", "db/a"});
    EXPECT_THAT(core::sorted_tools(scope), ElementsAre("Zeta", "alpha", "write"));
    EXPECT_THAT(core::sorted_resources(scope), ElementsAre("Db/a", "db/a", "db/b"));
}

// ---------------------------------------------------------------- blocks

TEST(DelegationVocabulary, FullAuthorityBlockReadsAsItsTemplates) {
    const std::vector<std::string> tools = {"read", "write"};
    const std::vector<std::string> resources = {"db/a", "db/b"};
    const std::vector<Gate> scope_gates = {Gate::approval("write")};
    const std::vector<Gate> required_gates = {Gate::approval("write"), Gate{"two-person", "read"}};
    // The expected lines show the authority block's fixed order. Identity facts come first, then
    // the numeric limits, then one root_tool and root_resource fact per entry. Gate facts follow,
    // with scope gates before required gates and the duplicate kept. Last come the checks for
    // cost, tools, expiry, principal and resources. The 999 ms expiry prints as whole seconds.
    const auto block = core::authority_block(AuthorityStatement{
        .vc_id = "urn:vc:orvane:1",
        .issuer = "did:key:zIssuer",
        .subject = "did:key:zSubject",
        .max_depth = 3,
        .budget = 100,
        .max_action_cost = 25,
        .tools = tools,
        .expires_at = kNoonAnd999,
        .principal = "did:web:idp.example:u:z1",
        .resources = resources,
        .scope_gates = scope_gates,
        .required_gates = required_gates,
    });
    ASSERT_THAT(block, Succeeds());
    EXPECT_THAT(
        statement_lines(*block),
        ElementsAre(R"(vc_id("urn:vc:orvane:1"))", R"(issuer("did:key:zIssuer"))", R"(subject("did:key:zSubject"))",
                    "max_depth(3)", "budget(100)", "max_action_cost(25)", R"(root_tool("read"))",
                    R"(root_tool("write"))", R"(principal("did:web:idp.example:u:z1"))", R"(root_resource("db/a"))",
                    R"(root_resource("db/b"))", R"(gate("approval", "write"))", R"(gate("approval", "write"))",
                    R"(gate("two-person", "read"))", "check if action_cost($c), $c <= 25",
                    R"(check if operation($op), ["read", "write"].contains($op))",
                    "check if time($t), $t <= 2024-05-01T12:00:00Z", "check if acting_for($p), principal($p)",
                    R"(check if resource($r), ["db/a", "db/b"].contains($r))"));
    // The block as a whole: every statement ended by ";\n", no rule.
    EXPECT_TRUE(block->rules.empty());
    // The full text is rebuilt from the statement lines, each followed by ";\n". Equality shows
    // to_text adds nothing else around the statements.
    std::string joined;
    for (const std::string& line : statement_lines(*block)) joined += line + ";\n";
    EXPECT_EQ(biscuit::to_text(*block), joined);
}

TEST(DelegationVocabulary, MinimalAuthorityBlockHasOnlyTheIdentityDepthToolAndTimeStatements) {
    // Only the four required fields are set. max_depth still appears as 0, while budget, cost,
    // principal, resources and gates leave no statement. The tool check is emitted even with no
    // tools, as an empty set that no operation is in.
    AuthorityStatement statement;
    statement.vc_id = "urn:vc:orvane:1";
    statement.issuer = "did:key:zIssuer";
    statement.subject = "did:key:zSubject";
    statement.expires_at = base::Instant{kNoon, 0};
    const auto block = core::authority_block(statement);
    ASSERT_THAT(block, Succeeds());
    EXPECT_THAT(statement_lines(*block), ElementsAre(R"(vc_id("urn:vc:orvane:1"))", R"(issuer("did:key:zIssuer"))",
                                                     R"(subject("did:key:zSubject"))", "max_depth(0)",
                                                     "check if operation($op), [].contains($op)",
                                                     "check if time($t), $t <= 2024-05-01T12:00:00Z"));
}

// A hop block orders its checks differently from an authority block: the cost check comes last,
// after the resource check. Gate facts keep their given order and duplicates.
TEST(DelegationVocabulary, FullHopBlockReadsAsItsTemplates) {
    const std::vector<std::string> tools = {"read", "write"};
    const std::vector<std::string> resources = {"db/x"};
    const std::vector<Gate> gates = {Gate::approval("write"), Gate::approval_key("read"), Gate::approval("write")};
    const auto block = core::hop_block(HopStatement{
        .agent_did = "did:key:zHop",
        .tools = tools,
        .expires_at = kNoonAnd999,
        .resources = resources,
        .max_action_cost = 5,
        .gates = gates,
    });
    ASSERT_THAT(block, Succeeds());
    EXPECT_THAT(statement_lines(*block),
                ElementsAre(R"(hop("did:key:zHop"))", "max_action_cost(5)", R"(gate("approval", "write"))",
                            R"(gate("approval-key", "read"))", R"(gate("approval", "write"))",
                            R"(check if operation($op), ["read", "write"].contains($op))",
                            "check if time($t), $t <= 2024-05-01T12:00:00Z",
                            R"(check if resource($r), ["db/x"].contains($r))", "check if action_cost($c), $c <= 5"));
    // hop_facts reads back the DIDs named by hop facts in the block; this block has exactly the
    // one agent DID.
    EXPECT_THAT(core::hop_facts(*block), ElementsAre("did:key:zHop"));
}

// With no resources, cost or gates set, a hop block holds just the hop fact plus the tool and
// expiry checks.
TEST(DelegationVocabulary, MinimalHopBlockHasNoResourceCostOrGateStatement) {
    HopStatement statement;
    statement.agent_did = "did:key:zHop";
    statement.expires_at = base::Instant{kNoon, 0};
    const auto block = core::hop_block(statement);
    ASSERT_THAT(block, Succeeds());
    EXPECT_THAT(statement_lines(*block),
                ElementsAre(R"(hop("did:key:zHop"))", "check if operation($op), [].contains($op)",
                            "check if time($t), $t <= 2024-05-01T12:00:00Z"));
}

// A bad identity string, tool, resource, gate, principal or agent DID each makes the whole block
// fail with the same OutOfBounds 'scope' prefix. The bad statement is not merely left out.
TEST(DelegationVocabulary, ARefusedTermStopsTheWholeBlock) {
    const std::vector<std::string> good = {"read"};
    const std::vector<std::string> bad = {"re\"ad"};
    const std::vector<Gate> bad_gates = {Gate{"approval", "x\ny"}};
    const auto refused = ErrorIs(ErrorKind::OutOfBounds, StartsWith("value out of bounds for field 'scope': "));
    // The lambda returns a fresh valid statement, so each variant differs from a passing one in
    // exactly one field.
    const auto statement = [&] {
        AuthorityStatement st;
        st.vc_id = "v";
        st.issuer = "i";
        st.subject = "s";
        st.tools = good;
        return st;
    };
    AuthorityStatement bad_tools = statement();
    bad_tools.tools = bad;
    AuthorityStatement bad_vc_id = statement();
    bad_vc_id.vc_id = "v\\";
    AuthorityStatement bad_resources = statement();
    bad_resources.resources = bad;
    AuthorityStatement bad_required_gates = statement();
    bad_required_gates.required_gates = bad_gates;
    AuthorityStatement bad_principal = statement();
    bad_principal.principal = "did:web:\\";
    for (const AuthorityStatement& st : {bad_tools, bad_vc_id, bad_resources, bad_required_gates, bad_principal}) {
        EXPECT_THAT(core::authority_block(st), refused);
    }
    HopStatement bad_did;
    bad_did.agent_did = "did:web:a\"b";
    bad_did.tools = good;
    HopStatement bad_hop_gates;
    bad_hop_gates.agent_did = "did:key:z";
    bad_hop_gates.tools = good;
    bad_hop_gates.gates = bad_gates;
    HopStatement bad_hop_tools;
    bad_hop_tools.agent_did = "did:key:z";
    bad_hop_tools.tools = bad;
    for (const HopStatement& st : {bad_did, bad_hop_gates, bad_hop_tools}) EXPECT_THAT(core::hop_block(st), refused);
}

// ---------------------------------------------------------------- patterns

TEST(DelegationVocabulary, ResourcePatternsArePrefixesLessOneTrailingStar) {
    struct Case {
        std::string resource;
        std::vector<std::string> patterns;
        bool within;
    };
    const std::vector<Case> cases = {
        {"db/orders", {"db/orders"}, true},
        {"db/orders2", {"db/orders"}, true},
        {"db/orders/17", {"db/orders"}, true},
        {"db/order", {"db/orders"}, false},
        {"db/orders2", {"db/orders*"}, true},
        {"db/orders/17", {"db/orders*"}, true},
        {"db/order", {"db/orders*"}, false},
        {"db/orders", {"db/orders/*"}, false},
        {"db/orders/", {"db/orders/*"}, true},
        {"anything", {"*"}, true},
        {"", {"*"}, true},
        {"anything", {""}, true},
        {"DB/orders", {"db/*"}, false},
        {"db/Orders", {"db/o*"}, false},
        // Only one star is taken off; a star inside is a byte like any other.
        {"db/x", {"db/**"}, false},
        {"db/*x", {"db/**"}, true},
        {"db/a/x", {"db/*/x"}, false},
        {"files/x", {"db/*", "files/"}, true},
        {"files/x", {"db/*", "logs/"}, false},
    };
    for (const Case& c : cases) {
        // The failure message shows only the first pattern of each case.
        EXPECT_EQ(core::resource_within_authority(c.resource, c.patterns), c.within)
            << c.resource << " against " << c.patterns.front();
    }
}

// ---------------------------------------------------------------- keys and failures

TEST(DelegationVocabulary, KeyBytesThatAreNoKeyAreRefusedAsInvalidKeys) {
    // 31 bytes is one short of a 32-byte Ed25519 seed or public key. Each conversion reports
    // InvalidKey with a prefix naming which kind of key was refused.
    const base::Bytes short_seed(31, 7);
    EXPECT_THAT(core::keypair_from_secret(short_seed),
                ErrorIs(ErrorKind::InvalidKey, StartsWith("invalid key material: delegation private key invalid: ")));
    EXPECT_THAT(core::pubkey_from_bytes(short_seed),
                ErrorIs(ErrorKind::InvalidKey, StartsWith("invalid key material: delegation public key invalid: ")));
    EXPECT_THAT(core::pubkey_from_bytes(base::Bytes(33, 7)), ErrorIs(ErrorKind::InvalidKey));
    // 32 bytes whose y coordinate (2) has no x on the curve.
    base::Bytes not_a_point(32, 0);
    // Ed25519 encodes y little-endian, so byte 0 holding 2 with every other byte zero gives y = 2
    // with the sign bit clear.
    not_a_point[0] = 2;
    EXPECT_THAT(core::pubkey_from_bytes(not_a_point), ErrorIs(ErrorKind::InvalidKey,
                                                              "invalid key material: delegation public key invalid: "
                                                              "invalid key: Ed25519 public key is not a curve point"));

    // The seed of RFC 8032's first test gives its public key.
    const auto pair = core::keypair_from_secret(*base::hex_decode(fixtures::kTest1Seed));
    ASSERT_THAT(pair, Succeeds());
    // The derived public key must match the fixture hex. Decoding that hex back must give an equal
    // key, so both conversions agree.
    EXPECT_EQ(base::hex_encode(pair->public_key().bytes()), fixtures::kTest1PublicHex);
    const auto key = core::pubkey_from_bytes(*base::hex_decode(fixtures::kTest1PublicHex));
    ASSERT_THAT(key, Succeeds());
    EXPECT_EQ(*key, pair->public_key());
}

// A library error keeps its message behind a new prefix, and its kind becomes BiscuitSignature
// whatever the library kind was.
TEST(DelegationVocabulary, LibraryFailuresBecomeSignatureFailuresWithTheLibrarysText) {
    const biscuit::Error failure(biscuit::ErrorKind::InvalidSignature, "block 2");
    EXPECT_THAT(core::biscuit_failure(failure),
                ErrorIs(ErrorKind::BiscuitSignature, "biscuit signature invalid: " + failure.message()));
}

// ---------------------------------------------------------------- the verifying authorizer

// What the verifying authorizer decides for one action over a minted token:
// the token's own blocks alone decide.
struct Decision {
    // True exactly when authorize returned a value.
    bool allowed;
    // Checks without a block id are left out.
    std::vector<std::string> failed_token_checks;  // "block:check text"
};

// Opens the token through the setup and builds the verifying authorizer for the action at the
// current time. If the authorizer cannot be built, decide throws, so a test sees a construction
// failure as an error rather than a denial.
Decision decide(const DelegationSetup& s, const core::DelegationToken& token, const core::Action& action) {
    auto authorizer = core::verifying_authorizer(s.opened(token), action, base::now_utc());
    if (!authorizer) throw std::runtime_error(authorizer.error().message());
    const auto decision = authorizer->authorize();
    Decision out{decision.has_value(), {}};
    if (!decision) {
        for (const biscuit::FailedCheck& check : decision.error().failed_checks()) {
            // Checks with no block_id do not come from the token's blocks and are skipped, so the
            // list holds token checks only.
            if (check.block_id) out.failed_token_checks.push_back(std::to_string(*check.block_id) + ":" + check.rule);
        }
    }
    return out;
}

TEST(DelegationVocabulary, AuthorityBlockHoldsActionsToTheMintedResources) {
    const DelegationSetup s;
    const auto with = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1).with_resources({"db/orders"}));
    const auto without = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    const std::string check = R"(0:check if resource($r), ["db/orders"].contains($r))";
    struct Case {
        const core::DelegationToken* token;
        std::optional<std::string> resource;
        bool allowed;
    };
    // "db/orders/1" is denied even though it has "db/orders" as a prefix. The minted check tests
    // exact set membership, not the prefix rule of resource_within_authority. An action with no
    // resource also fails that check. The token minted without resources has no resource check, so
    // any resource or none passes.
    const std::vector<Case> cases = {
        {&with, "db/orders", true},     {&with, std::nullopt, false},  {&with, "db/orders/1", false},
        {&without, std::nullopt, true}, {&without, "any/thing", true},
    };
    for (const Case& c : cases) {
        const Decision d = decide(s, *c.token, action_for("read", c.resource));
        EXPECT_EQ(d.allowed, c.allowed) << c.resource.value_or("<none>");
        if (!c.allowed) {
            EXPECT_THAT(d.failed_token_checks, ElementsAre(check));
        }
    }
    // Confirms that minting without resources puts no statement mentioning resource into block 0.
    for (const std::string& line : statement_lines(s.opened(without).block(0).decoded.content)) {
        EXPECT_THAT(line, ::testing::Not(HasSubstr("resource"))) << line;
    }
}

TEST(DelegationVocabulary, AuthorityBlockHoldsActionsToTheMaximumActionCost) {
    const DelegationSetup s;
    Scope limited = Scope::with_budget_and_depth({"read"}, 100, 1);
    limited.max_action_cost = 10;
    const auto with = s.mint(limited);
    const auto without = s.mint(Scope::with_budget_and_depth({"read"}, 100, 1));
    struct Case {
        const core::DelegationToken* token;
        std::optional<std::uint32_t> cost;
        bool allowed;
    };
    // The cost bound is inclusive: 10 and 0 pass, 11 fails. An action with no cost fails the check
    // as well. Without max_action_cost no cost check is emitted, so even 4,294,967,295 passes
    // despite the budget of 100.
    const std::vector<Case> cases = {
        {&with, std::nullopt, false},
        {&with, 10, true},
        {&with, 11, false},
        {&with, 0, true},
        {&without, std::nullopt, true},
        {&without, 4'294'967'295u, true},
    };
    for (const Case& c : cases) {
        const Decision d = decide(s, *c.token, action_for("read", std::nullopt, std::nullopt, c.cost));
        EXPECT_EQ(d.allowed, c.allowed) << (c.cost ? std::to_string(*c.cost) : "<none>");
        if (!c.allowed) {
            EXPECT_THAT(d.failed_token_checks, ElementsAre("0:check if action_cost($c), $c <= 10"));
        }
    }
}

TEST(DelegationVocabulary, AuthorityBlockHoldsActionsToThePrincipal) {
    // The principal comes from the claims' on_behalf_of. The ASSERT pins the DID the cases compare
    // against.
    core::CapabilityClaims claims = fixtures::capability_claims({"read"});
    claims.on_behalf_of = fixtures::live_principal();
    const DelegationSetup s(claims);
    const auto token = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    ASSERT_EQ(token.principal, "did:web:idp.example:u:z1");
    struct Case {
        std::optional<std::string> acting_for;
        bool allowed;
    };
    // A missing acting_for and a different DID both fail the same block-0 check; only the exact
    // minted DID passes.
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {"did:web:idp.example:u:z2", false},
        {"did:web:idp.example:u:z1", true},
    };
    for (const Case& c : cases) {
        const Decision d = decide(s, token, action_for("read", std::nullopt, c.acting_for));
        EXPECT_EQ(d.allowed, c.allowed) << c.acting_for.value_or("<none>");
        if (!c.allowed) {
            EXPECT_THAT(d.failed_token_checks, ElementsAre("0:check if acting_for($p), principal($p)"));
        }
    }
}

TEST(DelegationVocabulary, TokenWithoutToolsDeniesEveryAction) {
    const DelegationSetup s;
    // An empty tool list yields the empty-set tool check, which denies every operation, including
    // the empty name.
    const auto token = s.mint(Scope::with_budget_and_depth({}, std::nullopt, 1));
    EXPECT_TRUE(token.root_tools.empty());
    for (const std::string tool : {"read", "", "write"}) {
        // Both the raw authorizer and token.verify deny, and verify reports the denial as
        // ActionDenied.
        EXPECT_FALSE(decide(s, token, action_for(tool)).allowed) << tool;
        EXPECT_THAT(token.verify(action_for(tool)), ErrorIs(ErrorKind::ActionDenied)) << tool;
    }
}

TEST(DelegationVocabulary, RequestTextsThatCannotBeTermsAreRefusedBeforeAuthorizing) {
    const DelegationSetup s;
    const auto token = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    // Each action puts a refused character into one field: the operation, the resource or
    // acting_for. Building the authorizer fails with OutOfBounds before any check runs, and
    // token.verify reports that same kind rather than ActionDenied.
    for (const core::Action& action :
         {action_for("re\"ad"), action_for("read", "db\\x"), action_for("read", std::nullopt, std::string("did:\n"))}) {
        EXPECT_THAT(core::verifying_authorizer(s.opened(token), action, base::now_utc()),
                    ErrorIs(ErrorKind::OutOfBounds, StartsWith("value out of bounds for field 'scope': ")));
        EXPECT_THAT(token.verify(action), ErrorIs(ErrorKind::OutOfBounds));
    }
}

}  // namespace
