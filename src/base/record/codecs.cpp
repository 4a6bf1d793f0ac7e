/*
 * Writes a parsed JSON value to any Sink and reads the library's basic value types from a Source.
 * write_json_value walks the JSON tree with an explicit stack, emitting each scalar directly and
 * bracketing arrays and objects with begin and end calls. The read codecs each pull one value
 * through a reader helper, store or convert it into the output, and pass any reader error through
 * unchanged, leaving the output untouched on failure.
 */
#include "base/record/codecs.hpp"

#include "base/hex.hpp"

namespace orvane::base {

// ---------------------------------------------------------------- writing raw values

void write_json_value(Sink& sink, const nlohmann::json& root) {
    // Iterative, so that a deep value cannot exhaust the stack.
    struct Frame {
        // A container being written and the iterator to its next child.
        const nlohmann::json* node;
        nlohmann::json::const_iterator next;
    };
    std::vector<Frame> stack;
    auto emit = [&](const nlohmann::json& value) {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: sink.write_null(); break;
        case nlohmann::json::value_t::boolean: sink.write_bool(value.get<bool>()); break;
        case nlohmann::json::value_t::number_unsigned: sink.write_unsigned(value.get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_integer: sink.write_signed(value.get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_float: sink.write_double(value.get<double>()); break;
        case nlohmann::json::value_t::string: sink.write_text(value.get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::binary: {
            const auto& binary = value.get_binary();
            sink.write_bytes(ByteView(binary.data(), binary.size()));
            break;
        }
        case nlohmann::json::value_t::array:
            // Sizes are known up front, so containers from JSON are always written with definite
            // lengths.
            sink.begin_array(value.size());
            stack.push_back({&value, value.cbegin()});
            break;
        case nlohmann::json::value_t::object:
            sink.begin_map(value.size());
            stack.push_back({&value, value.cbegin()});
            break;
        }
    };
    emit(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->cend()) {
            const bool object = top.node->is_object();
            stack.pop_back();
            if (object)
                sink.end_map();
            else
                sink.end_array();
            continue;
        }
        // The element is taken and the iterator advanced before emit, since emit may push onto
        // stack and leave top dangling.
        const auto current = top.next++;
        // Object members come out in the order nlohmann::json stores them, which for this type is
        // sorted by key.
        if (top.node->is_object()) sink.write_key(current.key());
        emit(*current);
    }
}

// ---------------------------------------------------------------- codecs

ReadStatus Codec<std::string>::read(Source& source, std::string& out) {
    auto text = read_text_view(source);
    if (!text) return std::unexpected(std::move(text.error()));
    out.assign(*text);
    return {};
}

ReadStatus Codec<bool>::read(Source& source, bool& out) {
    auto value = read_bool(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
}

ReadStatus Codec<double>::read(Source& source, double& out) {
    auto value = read_double(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
}

ReadStatus Codec<nlohmann::json>::read(Source& source, nlohmann::json& out) {
    auto value = read_json_value(source);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

ReadStatus Codec<Instant>::read(Source& source, Instant& out) {
    // The date text goes through scratch, which CborLimits bounds for CBOR input; a parse failure
    // is reported after the value with the parser's own message.
    auto text = read_scratch_text(source, {"an RFC 3339 formatted date and time string", "str"});
    if (!text) return std::unexpected(std::move(text.error()));
    auto instant = parse_rfc3339(*text);
    if (!instant) return std::unexpected(source.error_after(std::string(rfc3339_error_text(instant.error()))));
    out = *instant;
    return {};
}

ReadStatus HexBytes::read(Source& source, Bytes& out) {
    auto text = read_text_view(source);
    if (!text) return std::unexpected(std::move(text.error()));
    // Odd length is checked first so it gets its own message; hex_decode then rejects any
    // character that is not a hex digit.
    if (text->size() % 2 != 0) return std::unexpected(source.error_after("Odd number of digits"));
    auto bytes = hex_decode(*text);
    if (!bytes) return std::unexpected(source.error_after("Invalid character in hexadecimal text"));
    out = std::move(*bytes);
    return {};
}

void HexBytes::write(Sink& sink, const Bytes& value) { sink.write_text(hex_encode(value)); }

}  // namespace orvane::base
