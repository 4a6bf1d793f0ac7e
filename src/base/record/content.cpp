/*
 * Buffers one value from any Source as a Content tree and replays such a tree as tokens.
 * read_content recurses over containers, peeking for each End before it reads a child.
 * ContentSource walks the tree depth first, keeping one stack frame per open container: it yields
 * a container's start token, then its children, then an End once the frame runs out. Replayed
 * texts view the tree's strings, so the tree must stay unchanged while its tokens are in use.
 */
#include "base/record/content.hpp"

namespace orvane::base {

const Dialect& buffered_dialect(const Dialect& of) {
    // The streaming and the buffered flavour of a format both map to that format's buffered
    // dialect; the return after the switch serves values outside the enumerators.
    switch (of.flavour) {
    case Dialect::Flavour::Json:
    case Dialect::Flavour::BufferedJson: return kBufferedJsonDialect;
    case Dialect::Flavour::Cbor:
    case Dialect::Flavour::BufferedCbor: return kBufferedCborDialect;
    }
    return kBufferedJsonDialect;
}

ReadResult<Content> read_content(Source& source) {
    auto token = source.next();
    if (!token) return std::unexpected(std::move(token.error()));
    Content content;
    switch (token->kind) {
    case TokenKind::Unit: content.kind = Content::Kind::Unit; break;
    case TokenKind::Null:
    // Undefined is folded into None, so the buffer keeps no difference between the two.
    case TokenKind::Undefined: content.kind = Content::Kind::None; break;
    case TokenKind::Bool:
        content.kind = Content::Kind::Bool;
        content.boolean = token->boolean;
        break;
    case TokenKind::Unsigned:
        content.kind = Content::Kind::Unsigned;
        content.number = token->number;
        break;
    case TokenKind::Negative:
        content.kind = Content::Kind::Negative;
        content.number = token->number;
        break;
    case TokenKind::Float:
        content.kind = Content::Kind::Float;
        content.floating = token->floating;
        break;
    case TokenKind::Text:
    case TokenKind::ByteString:
        content.kind = token->kind == TokenKind::Text ? Content::Kind::Text : Content::Kind::ByteString;
        // The text is copied because the token's text views source memory that is valid only until
        // the next read.
        content.text = std::string(token->text);
        break;
    case TokenKind::ArrayStart:
    case TokenKind::MapStart: {
        const bool map = token->kind == TokenKind::MapStart;
        content.kind = map ? Content::Kind::Map : Content::Kind::Seq;
        // Each map entry is read as two whole values, key then value, so keys of any kind are
        // kept.
        for (;;) {
            auto next = source.peek();
            if (!next) return std::unexpected(std::move(next.error()));
            if ((*next)->kind == TokenKind::End) break;
            auto first = read_content(source);
            if (!first) return first;
            if (!map) {
                content.items.push_back(std::move(*first));
                continue;
            }
            auto second = read_content(source);
            if (!second) return second;
            content.entries.emplace_back(std::move(*first), std::move(*second));
        }
        // Consume the End that the loop peeked.
        if (auto end = source.next(); !end) return std::unexpected(std::move(end.error()));
        break;
    }
    // An End where a value should start means a container closed early.
    case TokenKind::End: return std::unexpected(source.error_after("unexpected end of container"));
    }
    return content;
}

void ContentSource::make_token(const Content& node, Token& token) const {
    switch (node.kind) {
    case Content::Kind::Unit: token.kind = TokenKind::Unit; break;
    case Content::Kind::None: token.kind = TokenKind::Null; break;
    case Content::Kind::Bool:
        token.kind = TokenKind::Bool;
        token.boolean = node.boolean;
        break;
    case Content::Kind::Unsigned:
        token.kind = TokenKind::Unsigned;
        token.number = node.number;
        break;
    case Content::Kind::Negative:
        token.kind = TokenKind::Negative;
        token.number = node.number;
        break;
    case Content::Kind::Float:
        token.kind = TokenKind::Float;
        token.floating = node.floating;
        break;
    case Content::Kind::Text:
    case Content::Kind::ByteString:
        token.kind = node.kind == Content::Kind::Text ? TokenKind::Text : TokenKind::ByteString;
        token.text = node.text;
        break;
    case Content::Kind::Seq:
        token.kind = TokenKind::ArrayStart;
        // Container tokens carry their child count, which is the number of entries for maps.
        token.number = node.items.size();
        break;
    case Content::Kind::Map:
        token.kind = TokenKind::MapStart;
        token.number = node.entries.size();
        break;
    }
}

ReadStatus ContentSource::produce(Token& token) {
    const Content* node = nullptr;
    // The root is delivered once; after that every token comes from the top frame.
    if (pending_root_ != nullptr) {
        node = pending_root_;
        pending_root_ = nullptr;
    } else if (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.node->kind == Content::Kind::Seq) {
            if (top.index < top.node->items.size()) node = &top.node->items[top.index++];
        } else if (top.index < 2 * top.node->entries.size()) {
            const auto& entry = top.node->entries[top.index / 2];
            node = top.index % 2 == 0 ? &entry.first : &entry.second;
            ++top.index;
        }
        if (node == nullptr) {
            stack_.pop_back();
            return {};  // the fresh token is an End
        }
    } else {
        // Reached when reading goes past the root, for example a second call after a scalar root.
        return std::unexpected(ReadError{ReadError::Kind::Semantic, "unexpected end of buffered value", {}});
    }
    make_token(*node, token);
    // The frame is pushed after its token is made, so the next call starts on the container's
    // first child.
    if (node->kind == Content::Kind::Seq || node->kind == Content::Kind::Map) stack_.push_back({node, 0});
    return {};
}

ReadError ContentSource::error_after(std::string message) const {
    // A buffered value has no position in its input, so no offset is given; locate likewise adds
    // none.
    return ReadError{ReadError::Kind::Semantic, std::move(message), {}};
}

ReadError ContentSource::error_at_peek(std::string message) const {
    return ReadError{ReadError::Kind::Semantic, std::move(message), {}};
}

void ContentSource::locate(ReadError&) const {}

}  // namespace orvane::base
