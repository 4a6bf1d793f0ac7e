/*
 * Derives two hex SHA-256 bindings of an Action by feeding its fields into a tagged framed digest.
 * The request binding covers tool, parameters and resource. The approval binding adds acting_for
 * under a different tag.
 */
#include "core/delegation/action.hpp"

#include <string_view>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kRequestBindingTag = "orvane-action-binding-v1";
constexpr std::string_view kApprovalBindingTag = "orvane-approval-binding-v1";

void add_optional(base::FramedDigest& digest, const std::optional<std::string>& value) {
    // The presence flag comes first, so an absent value and an empty one hash differently.
    digest.presence(value.has_value());
    if (value) digest.text(*value);
}

// The fields both bindings cover, after the tag.
void add_request_fields(base::FramedDigest& digest, const Action& action) {
    digest.text(action.tool).text(action.parameters);
    add_optional(digest, action.resource);
}

}  // namespace

std::string Action::request_binding() const {
    base::FramedDigest digest(kRequestBindingTag);
    add_request_fields(digest, *this);
    return base::hex_encode(digest.finish());
}

std::string Action::approval_binding() const {
    base::FramedDigest digest(kApprovalBindingTag);
    add_request_fields(digest, *this);
    add_optional(digest, acting_for);
    return base::hex_encode(digest.finish());
}

}  // namespace orvane::core
