#include "biscuit/proto_util.hpp"

#include <climits>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

namespace biscuit {

namespace {

namespace pb = google::protobuf;

// Depth of nested messages a token may use: a set inside a term inside an
// operation inside an expression inside a rule inside a check inside a block
// stays well below it.
constexpr int kRecursionLimit = 32;

bool has_unknown_fields(const pb::Message& message) {
    const pb::Reflection* reflection = message.GetReflection();
    if (!reflection->GetUnknownFields(message).empty()) {
        return true;
    }
    std::vector<const pb::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const pb::FieldDescriptor* field : fields) {
        if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
            continue;
        }
        if (field->is_repeated()) {
            const int count = reflection->FieldSize(message, field);
            for (int i = 0; i < count; ++i) {
                if (has_unknown_fields(reflection->GetRepeatedMessage(message, field, i))) {
                    return true;
                }
            }
        } else if (has_unknown_fields(reflection->GetMessage(message, field))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::expected<void, Error> parse_message(pb::Message& message, orvane::base::ByteView data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(Error(ErrorKind::TooLarge, "a message beyond 2 GiB"));
    }
    pb::io::CodedInputStream stream(data.data(), static_cast<int>(data.size()));
    stream.SetRecursionLimit(kRecursionLimit);
    if (!message.MergePartialFromCodedStream(&stream) || !stream.ConsumedEntireMessage()) {
        return std::unexpected(Error(ErrorKind::Deserialization, "malformed " + message.GetTypeName()));
    }
    if (!message.IsInitialized()) {
        return std::unexpected(Error(ErrorKind::Deserialization,
                                     "missing required field in " + message.GetTypeName() + ": " +
                                         message.InitializationErrorString()));
    }
    if (has_unknown_fields(message)) {
        return std::unexpected(Error(ErrorKind::Deserialization, "unknown field in " + message.GetTypeName()));
    }
    return {};
}

orvane::base::Bytes serialize_message(const pb::Message& message) {
    std::string out;
    message.SerializeToString(&out);
    return orvane::base::Bytes(out.begin(), out.end());
}

}  // namespace biscuit
