/*
 * Binds core::Scope, the tool, budget, depth, resource and gate limits that a delegation carries.
 * The constructor builds a scope from Python values. Set-valued fields come back as fresh Python
 * lists in the set's sorted order, and gates come back as wrapped objects. The comparison methods
 * take a second Scope object as parent. require_approval and with_gates leave the receiver
 * untouched and hand back a changed copy.
 */
#include "python/delegation/scope.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/gate.hpp"

namespace orvane::python {
namespace {

using core::Gate;
using core::Scope;

// Arguments are converted in parameter order and the first failure raises;
// `resources` left out means none, but None given for it is refused.
Scope construct(py::handle tools, py::handle budget_usd, py::handle max_depth, py::handle resources) {
    // The tools list is converted first, so a bad tools value is reported before the budget, depth
    // or resources are looked at.
    const std::vector<std::string> tool_list = to_text_list(tools, "tools");
    const std::optional<std::uint32_t> budget = to_unsigned_or_none<std::uint32_t>(budget_usd, "budget_usd");
    // max_depth has no None path, unlike the budget; the default of 0 in the signature applies
    // only when it is left out.
    const auto depth = to_unsigned<std::uint32_t>(max_depth, "max_depth");
    std::vector<std::string> resource_list;
    // A handle that is left out is null, so the test fails and resource_list stays empty rather
    // than being converted.
    if (resources) resource_list = to_text_list(resources, "resources");
    // The scope is built from the tools, budget and depth first, and the resources are then
    // attached to that result.
    return Scope::with_budget_and_depth(tool_list, budget, depth).with_resources(resource_list);
}

// std::set iterates in ascending byte order, so {"write", "read"} comes out as ["read", "write"].
// Each call builds a new list, so changing it never reaches the scope.
py::list sorted_texts(const std::set<std::string>& texts) {
    py::list out;
    for (const std::string& text : texts) out.append(from_text(text));
    return out;
}

py::list tools(const Scope& scope) { return sorted_texts(scope.tools); }

py::object budget_usd(const Scope& scope) {
    if (!scope.budget_usd) return py::none();
    return py::int_(*scope.budget_usd);
}

py::int_ max_depth(const Scope& scope) { return py::int_(scope.max_depth); }

py::list resources(const Scope& scope) { return sorted_texts(scope.resources); }

py::list gates(const Scope& scope) {
    py::list out;
    for (const Gate& gate : scope.gates) out.append(kit::wrap(gate));
    return out;
}

// The parent must be a Scope object, because kit::argument reads it as one rather than converting
// plain values.
bool is_subset_of(const Scope& self, py::handle parent) {
    return self.is_subset_of(kit::argument<Scope>(parent, "parent"));
}

// Returns None when nothing in self is wider than parent, and otherwise returns the name of the
// first widening tool as text.
py::object first_widening_capability(const Scope& self, py::handle parent) {
    const std::optional<std::string> tool = self.first_widening_capability(kit::argument<Scope>(parent, "parent"));
    if (!tool) return py::none();
    return from_text(*tool);
}

// Both return a changed copy; the scope called on stays as it was.
py::object require_approval(const Scope& self, py::handle tool) {
    std::string tool_text = to_text(tool, "tool");
    // Scope(self) makes a copy, and only that copy has the tool marked for approval, so the
    // receiver keeps its gates.
    return kit::wrap(Scope(self).require_approval(std::move(tool_text)));
}

py::object with_gates(const Scope& self, py::handle gates) {
    // Every entry must be a Gate object; the whole list is converted before the copy is made, so
    // an error leaves nothing built.
    const std::vector<Gate> gate_list = kit::argument_list<Gate>(gates, "gates");
    return kit::wrap(Scope(self).with_gates(gate_list));
}

py::str repr(const Scope& scope) {
    // The tools are quoted as literals; resources and gates do not appear in the repr at all.
    std::string out = "Scope(tools=" + base::quoted_literal_list(scope.tools);
    out += ", budget_usd=";
    // A budget prints as Some(n), for example Some(50), and a missing budget prints as None.
    out += scope.budget_usd ? "Some(" + std::to_string(*scope.budget_usd) + ")" : std::string("None");
    out += ", max_depth=" + std::to_string(scope.max_depth) + ")";
    return from_text(out);
}

}  // namespace

template <>
void kit::define<Scope>(kit::ClassBuilder<Scope>& c) {
    c.describe("Scope");
    // "resources=..." marks a default that is left out and not None, which matches the null-handle
    // test in construct.
    c.constructor<&construct>("(tools, budget_usd=None, max_depth=0, resources=...)");
    c.property<&tools>("tools", "");
    c.property<&budget_usd>("budget_usd", "");
    c.property<&max_depth>("max_depth", "");
    c.property<&resources>("resources", "");
    c.method<&is_subset_of>("is_subset_of", "(self, parent)",
                            "True if `self` is permitted under `parent` (tools subset, budget and\n"
                            "depth not wider).");
    c.method<&first_widening_capability>("first_widening_capability", "(self, parent)",
                                         "The first tool in `self` that `parent` does not permit, if any.");
    c.method<&require_approval>("require_approval", "(self, tool)",
                                "Designate `tool` as requiring execution-time human approval (R10). Returns\n"
                                "a new scope; the designation is carried in the token and can only be\n"
                                "tightened (more gates) by later hops, never removed.");
    c.method<&with_gates>("with_gates", "(self, gates)",
                          "Add execution-time gates (R10) to this scope. Returns a new scope.");
    c.property<&gates>("gates", "The execution-time gate designations on this scope (R10).");
    c.repr<&repr>();
}

py::object make_scope_class(py::module_&) { return kit::class_object<Scope>(); }

}  // namespace orvane::python
