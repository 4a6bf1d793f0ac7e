#include "core/revocation/revocation.hpp"

namespace orvane::core {

namespace {

std::string whole_seconds(base::Instant instant) { return base::format_rfc3339({instant.unix_seconds, 0}); }

}  // namespace

// A verified list proves only that its issuer signed it. Another issuer may
// name any address, and an issuer's own older list verifies as well as its
// newest, so neither may displace the list a relying party already holds.
std::expected<void, Error> RevocationRegistry::register_list(RevocationList list) {
    const auto held = lists_.find(list.id());
    if (held == lists_.end()) {
        std::string id = list.id();
        lists_.emplace(std::move(id), std::move(list));
        return {};
    }
    const RevocationList& current = held->second;
    if (list.issuer() != current.issuer()) {
        return std::unexpected(Error::issuer_mismatch(current.issuer(), list.issuer()));
    }
    if (list.updated().unix_seconds < current.updated().unix_seconds) {
        return std::unexpected(Error::out_of_bounds(
            "updated", whole_seconds(list.updated()) + " is earlier than " + whole_seconds(current.updated()) +
                           ", when the list registered under '" + list.id() + "' was signed"));
    }
    held->second = std::move(list);
    return {};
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
