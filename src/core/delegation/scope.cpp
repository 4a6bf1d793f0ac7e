/*
 * Builds Scope values and tests one against a parent. The static builder sets tools, budget and
 * depth, and the rvalue-qualified builders then change a moved-from temporary and return it, so
 * calls chain on one value. is_subset_of checks tools, budget, depth and action cost in that
 * order, while first_widening_capability looks only at tools.
 */
#include "core/delegation/scope.hpp"

#include <utility>

namespace orvane::core {

Scope Scope::with_budget_and_depth(const std::vector<std::string>& tools, std::optional<std::uint32_t> budget_usd,
                                   std::uint32_t max_depth) {
    Scope scope;
    // Duplicate names collapse: {"b","a","b"} becomes {"a","b"}.
    scope.tools = std::set<std::string>(tools.begin(), tools.end());
    scope.budget_usd = budget_usd;
    scope.max_depth = max_depth;
    return scope;
}

Scope Scope::with_resources(const std::vector<std::string>& replacement) && {
    resources = std::set<std::string>(replacement.begin(), replacement.end());
    // The scope called on is left moved-from; use only the returned value.
    return std::move(*this);
}

Scope Scope::with_gates(const std::vector<Gate>& added) && {
    gates.insert(gates.end(), added.begin(), added.end());
    return std::move(*this);
}

Scope Scope::require_approval(std::string tool) && {
    gates.push_back(Gate::approval(std::move(tool)));
    return std::move(*this);
}

bool Scope::is_subset_of(const Scope& parent) const {
    for (const std::string& tool : tools) {
        if (!parent.tools.contains(tool)) return false;
    }
    // A budget on only one side constrains nothing here: the side without
    // one states no limit of its own.
    if (budget_usd && parent.budget_usd && *budget_usd > *parent.budget_usd) return false;
    if (max_depth > parent.max_depth) return false;
    // A parent's per-action limit must be restated, never dropped.
    if (parent.max_action_cost && (!max_action_cost || *max_action_cost > *parent.max_action_cost)) return false;
    // A child's action cost must also fit the parent's whole budget: a cost of 50 under a parent
    // budget of 40 fails, even when the parent sets no action cost.
    if (max_action_cost && parent.budget_usd && *max_action_cost > *parent.budget_usd) return false;
    return true;
}

std::optional<std::string> Scope::first_widening_capability(const Scope& parent) const {
    for (const std::string& tool : tools) {
        if (!parent.tools.contains(tool)) return tool;
    }
    return std::nullopt;
}

}  // namespace orvane::core
