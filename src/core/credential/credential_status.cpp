/*
 * Builds the revocation-list reference for one credential and derives its entry id from the list
 * URL and the index.
 */
#include "core/credential/credential_status.hpp"

namespace orvane::core {

CredentialStatus CredentialStatus::make(std::string_view registry_url, std::uint64_t index) {
    CredentialStatus status;
    // Example: registry_url "r" and index 7 give id "r#7".
    status.id = std::string(registry_url) + "#" + std::to_string(index);
    status.type = "OAuthStatusListEntry";
    status.status_purpose = "revocation";
    status.status_list_index = index;
    status.status_list_credential = std::string(registry_url);
    return status;
}

}  // namespace orvane::core
