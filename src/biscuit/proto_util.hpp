#pragma once

// Protobuf plumbing shared by the readers and writers of the wire format.
// Internal to the library: public headers never expose generated types.

#include <expected>
#include <string>

#include <google/protobuf/message.h>

#include "base/bytes.hpp"
#include "biscuit/error.hpp"

namespace biscuit {

inline orvane::base::ByteView as_view(const std::string& bytes) {
    return orvane::base::as_bytes(bytes);
}

// Parses a complete message: required fields present and no field the
// schema does not know (content an older reader would silently drop).
std::expected<void, Error> parse_message(google::protobuf::Message& message, orvane::base::ByteView data);

orvane::base::Bytes serialize_message(const google::protobuf::Message& message);

}  // namespace biscuit
