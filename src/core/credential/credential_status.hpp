#pragma once

// Where a relying party looks up whether a credential was revoked: a status
// list and the credential's index in it. Verification never consults it; the
// relying party checks the list as a separate step.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record/record.hpp"

namespace orvane::core {

struct CredentialStatus {
    std::string id;  // the list URL, "#" and the index
    std::string type;
    std::string status_purpose;
    std::uint64_t status_list_index = 0;
    std::string status_list_credential;  // the list URL

    // The reference to bit `index` of the list at `registry_url`, the URL
    // taken exactly as given.
    static CredentialStatus make(std::string_view registry_url, std::uint64_t index);

    friend bool operator==(const CredentialStatus&, const CredentialStatus&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

// Read as written: nothing ties `id` to the URL and index, nor checks the type
// or purpose texts; the status-list check decides what they must hold.
template <>
struct Record<core::CredentialStatus> {
    using S = core::CredentialStatus;
    static constexpr std::string_view name = "CredentialStatus";
    static constexpr auto fields = std::make_tuple(required("id", &S::id), required("type", &S::type),
                                                   required("status_purpose", &S::status_purpose),
                                                   required("status_list_index", &S::status_list_index),
                                                   required("status_list_credential", &S::status_list_credential));
};

}  // namespace orvane::base
