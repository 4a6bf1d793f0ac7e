/*
 * Holds the record reader's out-of-line pieces: the wording of struct expectations and of missing
 * or repeated fields, the check that closes a positional record, and the hand-over of held members
 * to a flattened sub-record.
 */
#include "base/record/record.hpp"

namespace orvane::base {

namespace record_detail {

std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }

std::string struct_length_expectation(std::string_view name, std::size_t count) {
    // One field reads "struct Gate with 1 element", two read "struct Gate with 2 elements".
    return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

ReadError missing_field(const Source& source, std::string_view name) {
    return source.error_after("missing field `" + std::string(name) + "`");
}

ReadError duplicate_field(const Source& source, std::string_view name) {
    return source.error_after("duplicate field `" + std::string(name) + "`");
}

ReadStatus end_positional(Source& source, std::size_t count) {
    auto token = source.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    // Some dialects stop at the first spare value as trailing characters; the others skip each one
    // up to the End and report the full length, so three values for a two-field record report 3
    // against "2 elements in sequence".
    if ((*token)->kind != TokenKind::End) {
        if (source.dialect().spare_values_are_trailing) {
            return std::unexpected(source.error_at_peek("trailing characters"));
        }
        std::size_t spare = 0;
        for (;;) {
            auto next = source.peek();
            if (!next) return std::unexpected(std::move(next.error()));
            if ((*next)->kind == TokenKind::End) break;
            if (auto skipped = skip_value(source); !skipped) return skipped;
            ++spare;
        }
        return std::unexpected(
            invalid_length(source, count + spare,
                           std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence")));
    }
    if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
    return {};
}

Content take_held(Held& held, std::span<const std::string_view> names) {
    Content members;
    members.kind = Content::Kind::Map;
    members.entries.reserve(held.size());
    for (auto& [key, value] : held) {
        // Only text and byte-string keys can match a name; other held keys stay where they are.
        if (key.kind != Content::Kind::Text && key.kind != Content::Kind::ByteString) continue;
        bool wanted = false;
        for (const auto name : names) wanted = wanted || name == key.text;
        if (!wanted) continue;
        members.entries.emplace_back(std::move(key), std::move(value));
        // Reset rather than left moved-from, so the kind check above skips this member on any
        // later call.
        key = Content{};  // taken: a unit key matches no name
    }
    return members;
}

}  // namespace record_detail

}  // namespace orvane::base
