/*
 * Reads and writes protobuf messages of the wire format with bounded input size and nesting, and
 * walks each parsed message type by hand to tell whether any level carries fields outside the
 * schema. The known overloads recurse through terms, predicates, operations, rules and signed
 * blocks, and each refuses a message as soon as one level holds unknown fields. The public
 * knows_every_field overloads start that walk from the four top-level messages.
 * parse_known_message in the header runs parse_message first and this walk second, and
 * serialize_message writes the bytes straight into the returned buffer.
 */
#include "biscuit/proto_util.hpp"

#include <climits>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>

namespace biscuit {

namespace {

namespace pb = google::protobuf;

// Depth of nested messages a token may use: a set inside a term inside an
// operation inside an expression inside a rule inside a check inside a block
// stays well below it.
constexpr int kRecursionLimit = 32;

namespace fs = format::schema;

// Unknown fields are what protobuf keeps for field numbers the generated schema lacks, so an empty
// set means this one message level holds only schema fields; nested messages need their own check.
template <typename M>
bool bare(const M& m) {
    return m.unknown_fields().empty();
}

bool known(const fs::PublicKey& k) { return bare(k); }

bool known(const fs::TermV2& t) {
    if (!bare(t)) {
        return false;
    }
    // Only a set term nests further terms; every other term kind is a leaf, so its own bare check
    // is enough.
    if (t.has_set()) {
        if (!bare(t.set())) {
            return false;
        }
        for (const auto& item : t.set().set()) {
            if (!known(item)) {
                return false;
            }
        }
    }
    return true;
}

bool known(const fs::PredicateV2& p) {
    if (!bare(p)) {
        return false;
    }
    for (const auto& t : p.terms()) {
        if (!known(t)) {
            return false;
        }
    }
    return true;
}

bool known(const fs::Op& op) {
    if (!bare(op)) {
        return false;
    }
    // Only a value operation holds a nested term; unary and binary operations carry just their
    // operator, so one bare check covers them, and an operation with nothing set passes.
    switch (op.Content_case()) {
    case fs::Op::kValue: return known(op.value());
    case fs::Op::kUnary: return bare(op.unary());
    case fs::Op::kBinary: return bare(op.binary());
    case fs::Op::CONTENT_NOT_SET: return true;
    }
    return true;
}

bool known(const fs::RuleV2& r) {
    if (!bare(r) || !known(r.head())) {
        return false;
    }
    for (const auto& p : r.body()) {
        if (!known(p)) {
            return false;
        }
    }
    for (const auto& e : r.expressions()) {
        if (!bare(e)) {
            return false;
        }
        for (const auto& op : e.ops()) {
            if (!known(op)) {
                return false;
            }
        }
    }
    for (const auto& s : r.scope()) {
        if (!bare(s)) {
            return false;
        }
    }
    return true;
}

// The external signature is optional: when it is absent, only the block itself and its next key
// are walked.
bool known(const fs::SignedBlock& b) {
    return bare(b) && known(b.nextkey()) &&
           (!b.has_externalsignature() || (bare(b.externalsignature()) && known(b.externalsignature().publickey())));
}

}  // namespace

std::expected<void, Error> parse_message(pb::Message& message, orvane::base::ByteView data) {
    // CodedInputStream takes its length as an int, so anything larger than INT_MAX is refused
    // before the cast could wrap.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(Error(ErrorKind::TooLarge, "a message beyond 2 GiB"));
    }
    pb::io::CodedInputStream stream(data.data(), static_cast<int>(data.size()));
    // Bounds the nesting the parser follows, so deeply nested input fails the parse instead of
    // recursing without limit.
    stream.SetRecursionLimit(kRecursionLimit);
    // The partial merge skips the required-field check, which is done separately below to give a
    // precise message; ConsumedEntireMessage is false when parsing stopped at an end-group tag
    // rather than at the end of the data.
    if (!message.MergePartialFromCodedStream(&stream) || !stream.ConsumedEntireMessage()) {
        return std::unexpected(Error(ErrorKind::Deserialization, "malformed " + message.GetTypeName()));
    }
    if (!message.IsInitialized()) {
        return std::unexpected(Error(ErrorKind::Deserialization, "missing required field in " + message.GetTypeName() +
                                                                     ": " + message.InitializationErrorString()));
    }
    return {};
}

bool knows_every_field(const fs::Biscuit& m) {
    // The proof has no nested messages to walk, so bare alone covers it.
    if (!bare(m) || !known(m.authority()) || !bare(m.proof())) {
        return false;
    }
    for (const auto& b : m.blocks()) {
        if (!known(b)) {
            return false;
        }
    }
    return true;
}

bool knows_every_field(const fs::Block& m) {
    if (!bare(m)) {
        return false;
    }
    for (const auto& f : m.facts_v2()) {
        if (!bare(f) || !known(f.predicate())) {
            return false;
        }
    }
    for (const auto& r : m.rules_v2()) {
        if (!known(r)) {
            return false;
        }
    }
    for (const auto& c : m.checks_v2()) {
        if (!bare(c)) {
            return false;
        }
        for (const auto& q : c.queries()) {
            if (!known(q)) {
                return false;
            }
        }
    }
    for (const auto& s : m.scope()) {
        if (!bare(s)) {
            return false;
        }
    }
    for (const auto& k : m.publickeys()) {
        if (!known(k)) {
            return false;
        }
    }
    return true;
}

bool knows_every_field(const fs::ThirdPartyBlockRequest& m) {
    if (!bare(m) || !known(m.previouskey())) {
        return false;
    }
    for (const auto& k : m.legacypublickeys()) {
        if (!known(k)) {
            return false;
        }
    }
    return true;
}

bool knows_every_field(const fs::ThirdPartyBlockContents& m) {
    return bare(m) && bare(m.externalsignature()) && known(m.externalsignature().publickey());
}

orvane::base::Bytes serialize_message(const pb::Message& message) {
    // Straight into the result: a token's bytes hold its next secret, and an
    // intermediate copy would be freed unwiped.
    orvane::base::Bytes out(message.ByteSizeLong());
    // The buffer was sized from ByteSizeLong just before, so the array holds exactly the
    // serialized message.
    message.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

}  // namespace biscuit
