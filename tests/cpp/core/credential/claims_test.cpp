/*
 * Checks CapabilityClaims::validate and PrincipalAuthorization::first_unconsented_tool against
 * tables of cases. Each validate case starts from fresh fixture claims listing the tools "search"
 * and "mail" and applies its mutation. It then requires the exact outcome, and it requires that
 * validate left the claims untouched. Cases that break several rules at once fix the order of the
 * checks: missing tools first, then valid_for_secs, max_delegation_depth, autonomy_level, the
 * principal's expiry, and consent last.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/credential/claims.hpp"
#include "support/core_fixtures.hpp"

namespace {

using orvane::base::Instant;
using orvane::core::CapabilityClaims;
using orvane::core::ErrorKind;
using orvane::core::PrincipalAuthorization;
using orvane::fixtures::ErrorIs;
using orvane::fixtures::human_principal;
using orvane::fixtures::Succeeds;

TEST(ClaimsValidate, ChecksInOrder) {
    struct Case {
        const char* name;
        // Mutates the fixture claims in place. An empty kind means validate must succeed;
        // otherwise both the error kind and the full message must match.
        void (*change)(CapabilityClaims&);
        std::optional<ErrorKind> kind;
        const char* message;
    };
    const Case cases[] = {
        {"valid", [](CapabilityClaims&) {}, std::nullopt, ""},
        {"lifetime 1", [](CapabilityClaims& c) { c.valid_for_secs = 1; }, std::nullopt, ""},
        {"lifetime at limit", [](CapabilityClaims& c) { c.valid_for_secs = 3'153'600'000; }, std::nullopt, ""},
        {"depth 10, autonomy 3, budget 0",
         [](CapabilityClaims& c) {
             // Each value sits on a boundary that is still accepted: depth 10 is the stated
             // maximum, autonomy 3 is the top of 0-3, and a zero budget passes.
             c.max_delegation_depth = 10;
             c.autonomy_level = 3;
             c.budget_usd = 0;
         },
         std::nullopt, ""},
        {"gate on an unlisted tool",
         [](CapabilityClaims& c) { c.required_gates = {orvane::core::Gate::approval("elsewhere")}; }, std::nullopt, ""},
        {"no tools, everything else out of bounds too",
         [](CapabilityClaims& c) {
             // Every other field is out of range too, yet only the missing tools are reported, so
             // that check runs before all the bounds checks.
             c.tools.clear();
             c.valid_for_secs = 0;
             c.max_delegation_depth = 99;
             c.autonomy_level = 9;
         },
         ErrorKind::MissingField, "missing required field: tools"},
        {"lifetime 0", [](CapabilityClaims& c) { c.valid_for_secs = 0; }, ErrorKind::OutOfBounds,
         "value out of bounds for field 'valid_for_secs': must be > 0"},
        {"lifetime past limit, depth too",
         [](CapabilityClaims& c) {
             // One second past the 100-year limit of 3'153'600'000 seconds. The bad depth goes
             // unreported because lifetime is checked first.
             c.valid_for_secs = 3'153'600'001;
             c.max_delegation_depth = 11;
         },
         ErrorKind::OutOfBounds,
         "value out of bounds for field 'valid_for_secs': maximum allowed value is 3153600000 (100 years)"},
        {"depth 11, autonomy 4",
         [](CapabilityClaims& c) {
             c.max_delegation_depth = 11;
             c.autonomy_level = 4;
         },
         ErrorKind::OutOfBounds, "value out of bounds for field 'max_delegation_depth': maximum allowed value is 10"},
        {"autonomy 4", [](CapabilityClaims& c) { c.autonomy_level = 4; }, ErrorKind::OutOfBounds,
         "value out of bounds for field 'autonomy_level': must be 0-3"},
        {"principal expiring as granted, tools unconsented",
         [](CapabilityClaims& c) {
             // Expiry equal to the grant time is refused, and it is reported ahead of the consent
             // violation that the unconsented search and mail would also cause.
             c.on_behalf_of = human_principal({"nothing"});
             c.on_behalf_of->expires_at = c.on_behalf_of->authorized_at;
         },
         ErrorKind::OutOfBounds,
         "value out of bounds for field 'on_behalf_of.expires_at': human authorization expires at or before it was "
         "granted"},
        {"principal expiring before granted",
         [](CapabilityClaims& c) {
             c.on_behalf_of = human_principal({});
             // Together with the next case, this pins the comparison to the nanosecond: 4
             // nanoseconds into that second counts as before the grant, and 6 counts as after it.
             c.on_behalf_of->expires_at = Instant{1'700'000'000, 4};
         },
         ErrorKind::OutOfBounds,
         "value out of bounds for field 'on_behalf_of.expires_at': human authorization expires at or before it was "
         "granted"},
        {"principal expiring a nanosecond after",
         [](CapabilityClaims& c) {
             c.on_behalf_of = human_principal({});
             c.on_behalf_of->expires_at = Instant{1'700'000'000, 6};
         },
         std::nullopt, ""},
        {"expired principal still passes",
         [](CapabilityClaims& c) {
             // validate checks expiry only against the grant time, not the present, so a principal
             // named expired here passes once both tools are consented.
             c.on_behalf_of = human_principal({"search", "mail"});
         },
         std::nullopt, ""},
        {"unconsented tool",
         [](CapabilityClaims& c) {
             // Tools are checked in list order, so "b" is reported and "c" is never reached.
             c.tools = {"a", "b", "c"};
             c.on_behalf_of = human_principal({"a"});
         },
         ErrorKind::ConsentViolation, "consent violation: 'b' was not consented to by the authorizing principal"},
        {"consent is case-sensitive",
         [](CapabilityClaims& c) {
             c.tools = {"search"};
             c.on_behalf_of = human_principal({"Search"});
         },
         ErrorKind::ConsentViolation, "consent violation: 'search' was not consented to by the authorizing principal"},
    };
    for (const Case& c : cases) {
        CapabilityClaims claims = orvane::fixtures::capability_claims({"search", "mail"}, 1);
        c.change(claims);
        // The copy lets the test prove that validate changes nothing, even when it fails.
        const CapabilityClaims before = claims;
        auto result = claims.validate();
        EXPECT_EQ(claims, before) << c.name;
        if (!c.kind) {
            EXPECT_THAT(result, Succeeds()) << c.name;
        } else {
            EXPECT_THAT(result, ErrorIs(*c.kind, c.message)) << c.name;
        }
    }
}

TEST(PrincipalAuthorization, FirstUnconsentedTool) {
    struct Case {
        std::vector<std::string> consented;
        std::vector<std::string> tools;
        std::optional<std::string> expected;
    };
    // An empty consent list refuses nothing, and an empty tool list finds nothing. Duplicates in
    // either list do no harm. The result is the first offending tool in list order, and matching
    // is exact, with no case folding and no wildcard meaning for "*".
    const Case cases[] = {
        {{}, {"anything", "at all"}, std::nullopt},  {{"a"}, {"a", "b", "c"}, "b"},
        {{"c", "a"}, {"a", "c", "a"}, std::nullopt}, {{"a"}, {}, std::nullopt},
        {{"Search"}, {"search"}, "search"},          {{"mail*"}, {"mail.send"}, "mail.send"},  // no patterns
        {{"x"}, {"x", "x", "y", "z"}, "y"},
    };
    for (const Case& c : cases) {
        PrincipalAuthorization p = human_principal(c.consented);
        EXPECT_EQ(p.first_unconsented_tool(c.tools), c.expected) << c.tools.size();
    }
}

}  // namespace
