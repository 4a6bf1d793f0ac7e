#include "core/revocation/revocation.hpp"

#include <bit>
#include <optional>

namespace orvane::core {

namespace {

std::string whole_seconds(base::Instant instant) { return base::format_rfc3339({instant.unix_seconds, 0}); }

// The first entry set in `held` and clear in `offered`, bit for bit over the
// whole of `held`: an entry beyond `offered`'s bits counts as clear there.
std::optional<std::uint64_t> first_revocation_dropped(const base::Bytes& held, const base::Bytes& offered) {
    for (std::size_t i = 0; i < held.size(); ++i) {
        const std::uint8_t kept = i < offered.size() ? offered[i] : 0;
        const auto dropped = static_cast<std::uint8_t>(held[i] & ~kept);
        if (dropped != 0) return std::uint64_t{i} * 8 + static_cast<std::uint64_t>(std::countl_zero(dropped));
    }
    return std::nullopt;
}

}  // namespace

// The list is filed by the address it names and judged by when it was
// signed, never by its issuer: an issuer that rotates its key signs its next
// lists under another DID, and whose list may answer for an address is what
// the caller's verify() under its own record's anchor decides. An issuer's
// older list verifies as well as its newest, so it may not displace a newer
// one. `updated` is signed to the whole second, so a list of the same second
// may be the one published just before a revocation: it replaces the held
// one only when it keeps every revocation the held one makes.
std::expected<void, Error> RevocationRegistry::register_list(RevocationList list) {
    const auto held = lists_.find(list.id());
    if (held == lists_.end()) {
        std::string id = list.id();
        lists_.emplace(std::move(id), std::move(list));
        return {};
    }
    const RevocationList& current = held->second;
    const std::int64_t offered_second = list.updated().unix_seconds;
    const std::int64_t held_second = current.updated().unix_seconds;
    if (offered_second < held_second) {
        return std::unexpected(Error::out_of_bounds(
            "updated", whole_seconds(list.updated()) + " is earlier than " + whole_seconds(current.updated()) +
                           ", when the list registered under '" + list.id() + "' was signed"));
    }
    if (offered_second == held_second) {
        if (!list.bitstring()) return std::unexpected(list.bitstring().error());
        if (!current.bitstring()) return std::unexpected(current.bitstring().error());
        if (const auto dropped = first_revocation_dropped(*current.bitstring(), *list.bitstring())) {
            return std::unexpected(Error::out_of_bounds(
                "updated", whole_seconds(list.updated()) + " is the second the list registered under '" + list.id() +
                               "' was signed, and that list revokes entry " + std::to_string(*dropped) +
                               ", which the offered one does not"));
        }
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
