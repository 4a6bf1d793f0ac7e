#include "core/revocation/revocation.hpp"

namespace orvane::core {

void RevocationRegistry::register_list(RevocationList list) {
    std::string id = list.id();
    lists_.insert_or_assign(std::move(id), std::move(list));
}

const RevocationList* RevocationRegistry::get(std::string_view list_id) const {
    const auto found = lists_.find(list_id);
    return found == lists_.end() ? nullptr : &found->second;
}

RevocationList* RevocationRegistry::get_mut(std::string_view list_id) {
    const auto found = lists_.find(list_id);
    return found == lists_.end() ? nullptr : &found->second;
}

std::expected<void, Error> RevocationRegistry::is_revoked(std::string_view list_id, std::uint64_t index,
                                                          std::string_view credential_id) const {
    const RevocationList* list = get(list_id);
    if (list == nullptr)
        return std::unexpected(Error::did_resolution(std::string(list_id), "revocation list not found"));
    const auto revoked = list->is_revoked(index);
    if (!revoked) return std::unexpected(revoked.error());
    if (*revoked) return std::unexpected(Error::credential_revoked(std::string(credential_id)));
    return {};
}

}  // namespace orvane::core
