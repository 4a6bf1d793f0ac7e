#include "core/principal/principal_authorization.hpp"

#include <algorithm>

namespace orvane::core {

std::optional<std::string> PrincipalAuthorization::first_unconsented_tool(std::span<const std::string> tools) const {
    if (scope_consented.empty()) return std::nullopt;
    // A sorted view rather than a hash set: the texts may come from a
    // credential, and sorting bounds the cost whatever they are.
    std::vector<std::string_view> consented(scope_consented.begin(), scope_consented.end());
    std::sort(consented.begin(), consented.end());
    for (const std::string& tool : tools) {
        if (!std::binary_search(consented.begin(), consented.end(), std::string_view(tool))) return tool;
    }
    return std::nullopt;
}

}  // namespace orvane::core
