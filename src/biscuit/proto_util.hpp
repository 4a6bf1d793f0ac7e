#pragma once

// Protobuf plumbing shared by the readers and writers of the wire format.
// Internal to the library: public headers never expose generated types.

#include <expected>
#include <string>

#include <google/protobuf/message.h>

#include "base/bytes.hpp"
#include "biscuit/error.hpp"
#include "biscuit/schema.pb.h"

namespace biscuit {

inline orvane::base::ByteView as_view(const std::string& bytes) { return orvane::base::as_bytes(bytes); }

// Parses a complete message with its required fields. Callers use
// parse_known_message, which also refuses fields the schema does not know
// (content an older reader would silently drop).
std::expected<void, Error> parse_message(google::protobuf::Message& message, orvane::base::ByteView data);

// Whether a parsed message, and every message inside it, holds only fields
// of the schema. Written per message type rather than through reflection,
// which costs as much as the parse itself.
bool knows_every_field(const format::schema::Biscuit& message);
bool knows_every_field(const format::schema::Block& message);
bool knows_every_field(const format::schema::ThirdPartyBlockRequest& message);
bool knows_every_field(const format::schema::ThirdPartyBlockContents& message);

// Parses and refuses unknown fields.
template <typename M>
std::expected<void, Error> parse_known_message(M& message, orvane::base::ByteView data) {
    if (auto ok = parse_message(message, data); !ok) {
        return ok;
    }
    if (!knows_every_field(message)) {
        return std::unexpected(Error(ErrorKind::Deserialization, "unknown field in " + message.GetTypeName()));
    }
    return {};
}

orvane::base::Bytes serialize_message(const google::protobuf::Message& message);

}  // namespace biscuit
