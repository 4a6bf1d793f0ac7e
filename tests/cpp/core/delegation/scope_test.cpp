/*
 * Checks Scope: a byte-ordered set of tools with an optional budget, a depth limit, an optional
 * per-action cost limit, resources and a list of gates. Scopes come from the static builder
 * with_budget_and_depth, then the chainable with_resources, require_approval and with_gates, or
 * from the local make helper when a cost limit is needed. Containment is tested as a table in
 * which every row states both what is_subset_of returns and which tool, if any,
 * first_widening_capability reports. Only a tool outside the parent is ever reported; numeric
 * overruns make a row not contained while the reported tool stays empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/delegation/scope.hpp"

namespace {

using orvane::core::Gate;
using orvane::core::Scope;

// The builder leaves max_action_cost empty, so this sets it afterwards. Table rows can then give
// all four numbers in one call; the default nullopt means no cost limit.
Scope make(std::vector<std::string> tools, std::optional<std::uint32_t> budget, std::uint32_t depth,
           std::optional<std::uint32_t> max_action_cost = std::nullopt) {
    Scope scope = Scope::with_budget_and_depth(tools, budget, depth);
    scope.max_action_cost = max_action_cost;
    return scope;
}

// Tools are held in a std::set, so "a" given twice is kept once. Every member the builder is not
// given keeps its empty or zero default.
TEST(Scope, BaseBuilderCollapsesDuplicateToolsAndSetsNothingElse) {
    const Scope scope = Scope::with_budget_and_depth({"a", "a", "b"}, std::nullopt, 0);
    EXPECT_EQ(scope.tools, (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(scope.gates.empty());
    EXPECT_TRUE(scope.resources.empty());
    EXPECT_EQ(scope.max_action_cost, std::nullopt);
    EXPECT_EQ(scope.budget_usd, std::nullopt);
    EXPECT_EQ(scope.max_depth, 0u);
}

// std::string comparison orders char as unsigned char, so upper-case letters come before
// lower-case: 'B' (0x42) sorts ahead of 'a' (0x61).
TEST(Scope, ToolsAreOrderedByBytes) {
    // Bytes above 0x7f sort after ASCII, as unsigned bytes do.
    const Scope scope = Scope::with_budget_and_depth({"\xc3\xa9", "b", "B", "a"}, 1, 1);
    // Copying the set into a vector makes the check cover the order of the tools, not only which
    // tools are present.
    EXPECT_EQ(std::vector<std::string>(scope.tools.begin(), scope.tools.end()),
              (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

// with_resources replaces the resource set rather than adding to it, and the set drops the
// repeated "r1".
TEST(Scope, WithResourcesReplacesTheSet) {
    const Scope with = Scope::with_budget_and_depth({"a"}, std::nullopt, 1).with_resources({"r1", "r2", "r1"});
    EXPECT_EQ(with.resources, (std::set<std::string>{"r1", "r2"}));
    // Copying the const scope lets the builder run on a temporary. The result holds only "r3", so
    // "r1" and "r2" are gone.
    EXPECT_EQ(Scope(with).with_resources({"r3"}).resources, (std::set<std::string>{"r3"}));
    // An empty list leaves no resources, the same way a replacement would.
    EXPECT_TRUE(Scope(with).with_resources({}).resources.empty());
}

// gates is a vector, so each call appends in call order. Duplicates are kept, and so is a gate
// naming a tool that is not in the tool set.
TEST(Scope, GatesAppendInOrderAndKeepDuplicates) {
    const Scope scope = Scope::with_budget_and_depth({"a"}, std::nullopt, 1)
                            .require_approval("deploy")
                            .with_gates({Gate::approval_key("x"), Gate::approval("deploy")})
                            .require_approval("deploy")
                            .require_approval("not-a-tool");
    EXPECT_EQ(scope.gates,
              (std::vector<Gate>{Gate::approval("deploy"), Gate::approval_key("x"), Gate::approval("deploy"),
                                 Gate::approval("deploy"), Gate::approval("not-a-tool")}));
    // Kinds are not checked here.
    EXPECT_EQ(Scope().with_gates({Gate{"unknown", ""}}).gates, (std::vector<Gate>{Gate{"unknown", ""}}));
}

// One row of the containment table. widening is the tool that first_widening_capability should
// name; it is nullopt both when the child fits and when the child only exceeds a number.
struct ContainmentCase {
    const char* name;
    Scope child;
    Scope parent;
    bool contained;
    std::optional<std::string> widening;
};

// The rows fix these rules. Child tools must lie in the parent's tools, compared as bytes. A child
// budget may not exceed the parent's, but any budget or none fits under a parent without one, and
// no budget fits under a budget. Depth may not exceed the parent's. A parent's cost limit must be
// restated at or below its value. A child cost limit may not exceed the parent's budget: 10 under
// a budget of 5 fails, 5 under 5 passes.
TEST(Scope, Containment) {
    const std::optional<std::uint32_t> none;
    const ContainmentCase cases[] = {
        {"equal", make({"a", "b"}, 10, 2), make({"a", "b"}, 10, 2), true, std::nullopt},
        {"fewer tools, no budget under a budget", make({"a"}, none, 1), make({"a", "b"}, 100, 1), true, std::nullopt},
        {"larger parent depth", make({"a"}, none, 1), make({"a", "b"}, 100, 5), true, std::nullopt},
        {"empty tool set", make({}, none, 0), make({"a"}, 1, 0), true, std::nullopt},
        {"empty tools under empty tools", make({}, none, 0), make({}, none, 0), true, std::nullopt},
        {"budget under no budget", make({"a"}, 1000, 1), make({"a"}, none, 1), true, std::nullopt},
        {"budget equal", make({"a"}, 7, 1), make({"a"}, 7, 1), true, std::nullopt},
        {"budget larger", make({"a"}, 8, 1), make({"a"}, 7, 1), false, std::nullopt},
        {"depth larger only", make({"a"}, 5, 3), make({"a"}, 5, 2), false, std::nullopt},
        {"a tool outside", make({"a", "c"}, 5, 1), make({"a", "b"}, 5, 1), false, "c"},
        {"tools under a parent without tools", make({"x"}, none, 0), make({}, none, 0), false, "x"},
        {"tools compared as bytes", make({"A"}, none, 0), make({"a"}, none, 0), false, "A"},
        {"parent cost limit not restated", make({"a"}, none, 1), make({"a"}, none, 1, 5), false, std::nullopt},
        {"cost limit above the parent's", make({"a"}, none, 1, 6), make({"a"}, none, 1, 5), false, std::nullopt},
        {"cost limit equal to the parent's", make({"a"}, none, 1, 5), make({"a"}, none, 1, 5), true, std::nullopt},
        {"cost limit under a parent without one", make({"a"}, none, 1, 500), make({"a"}, none, 1), true, std::nullopt},
        {"cost limit above the parent's budget", make({"a"}, none, 1, 10), make({"a"}, 5, 1), false, std::nullopt},
        {"cost limit at the parent's budget", make({"a"}, none, 1, 5), make({"a"}, 5, 1), true, std::nullopt},
        {"zero budget under zero", make({"a"}, 0, 0), make({"a"}, 0, 0), true, std::nullopt},
        {"largest numbers", make({"a"}, UINT32_MAX, UINT32_MAX, UINT32_MAX),
         make({"a"}, UINT32_MAX, UINT32_MAX, UINT32_MAX), true, std::nullopt},
    };
    // SCOPED_TRACE labels any failure with the row's name, since every row shares these two
    // assertions.
    for (const ContainmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.child.is_subset_of(c.parent), c.contained);
        // For rows that fail only on budget, depth or cost, this still expects nullopt, so a
        // missing tool name does not mean containment holds.
        EXPECT_EQ(c.child.first_widening_capability(c.parent), c.widening);
    }
}

// Resources and gates differ entirely between child and parent here, yet containment still holds,
// because only tools and numbers take part in it.
TEST(Scope, ResourcesAndGatesDoNotAffectContainment) {
    const Scope child = make({"a"}, 1, 1).with_resources({"anything"}).require_approval("a");
    const Scope parent = make({"a"}, 1, 1).with_resources({"other"}).require_approval("b");
    EXPECT_TRUE(child.is_subset_of(parent));
}

// Child tools iterate as a, b, m, z. Against the parent's {a, z}, "b" is the first tool that is
// absent. Against an empty parent, the first tool "a" is already missing.
TEST(Scope, FirstWideningIsTheSmallestMissingTool) {
    const Scope child = make({"z", "m", "b", "a"}, std::nullopt, 0);
    EXPECT_EQ(child.first_widening_capability(make({"a", "z"}, std::nullopt, 0)), "b");
    EXPECT_EQ(child.first_widening_capability(make({}, std::nullopt, 0)), "a");
}

}  // namespace
