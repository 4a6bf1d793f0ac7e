/*
 * Converts a token block between its protobuf form and the Datalog types. `decode_block` parses
 * the bytes into an arena-backed message and reads, in this order, the version, the symbols, the
 * public keys and then the content. The symbols and keys come first because the content refers to
 * them only by index into the shared `SymbolTable` and `KeyTable`. While reading, `BlockReader`
 * records whether any version 4 feature was seen, and `decode_block` refuses such a block if it
 * declares a lower version. `encode_block` walks a `BlockContent` with `BlockWriter`, which
 * interns each symbol and key into the same tables and declares only new ones in the written
 * block.
 */
#include "biscuit/wire.hpp"

#include <array>
#include <cstddef>

#include <google/protobuf/arena.h>

#include "biscuit/proto_util.hpp"
#include "biscuit/schema.pb.h"

namespace biscuit {

namespace schema = format::schema;

namespace {

// Every structural fault in a block is reported under the Deserialization kind, with `detail` as
// its text.
Error malformed(std::string detail) { return Error(ErrorKind::Deserialization, std::move(detail)); }

// Room for every element of a repeated field, which the parsed message
// already holds: one allocation instead of a series of regrowths.
template <typename T, typename Repeated>
void reserve_for(std::vector<T>& out, const Repeated& field) {
    // Adds to the current size because `out` may already hold elements: 3 present and a field of 5
    // reserves 8.
    out.reserve(out.size() + static_cast<std::size_t>(field.size()));
}

// Values are built where they end up (a term in its predicate, a predicate
// in its fact or rule), so that no string is moved through intermediate
// results on the way.
class BlockReader {
public:
    // Only references are kept, so both tables must outlive the reader; symbols and keys must
    // already be in them before any content is read.
    BlockReader(SymbolTable& symbols, KeyTable& keys) : symbols_(symbols), keys_(keys) {}

    // Set when a version 4 feature is met: a scope, a `CheckKind::All` check, or one of the four
    // binary operators listed in `expression`. `decode_block` seeds it with whether the block
    // declares public keys and tests it once the content is read.
    bool uses_v4 = false;

    // An index with no entry fails as UnknownSymbol, naming the index. The view points into the
    // table, so a caller that keeps the text copies it.
    std::expected<std::string_view, Error> symbol(std::uint64_t index) const {
        const auto text = symbols_.get(index);
        if (!text) {
            return std::unexpected(Error(ErrorKind::UnknownSymbol, "index " + std::to_string(index)));
        }
        return *text;
    }

    // The `in_set` flag forbids variables and nested sets inside a set, so sets are at most one
    // level deep. Each case writes straight into `out`.
    std::expected<void, Error> term(const schema::TermV2& t, bool in_set, Term& out) const {
        switch (t.Content_case()) {
        case schema::TermV2::kVariable: {
            if (in_set) {
                return std::unexpected(malformed("a set cannot hold a variable"));
            }
            const auto name = symbol(t.variable());
            if (!name) {
                return std::unexpected(name.error());
            }
            out.value.emplace<Variable>().name = *name;
            return {};
        }
        case schema::TermV2::kInteger: out.value = static_cast<std::int64_t>(t.integer()); return {};
        case schema::TermV2::kString: {
            const auto text = symbol(t.string());
            if (!text) {
                return std::unexpected(text.error());
            }
            out.value.emplace<std::string>(*text);
            return {};
        }
        case schema::TermV2::kDate: out.value = Date{t.date()}; return {};
        // The bytes are copied out of the message, which lives in `decode_block`'s arena and is
        // freed when it returns.
        case schema::TermV2::kBytes: out.value.emplace<Bytes>(t.bytes().begin(), t.bytes().end()); return {};
        case schema::TermV2::kBool: out.value = t.bool_(); return {};
        case schema::TermV2::kSet: {
            if (in_set) {
                return std::unexpected(malformed("a set cannot hold a set"));
            }
            std::vector<Term> items;
            // The items are read with `in_set` true, so a variable or set among them fails here,
            // before `make_set` is called.
            if (auto ok = terms(t.set().set(), true, items); !ok) {
                return ok;
            }
            out = make_set(std::move(items));
            return {};
        }
        // An unset term leaves the switch and ends at the error below, as does any case not listed
        // above.
        case schema::TermV2::CONTENT_NOT_SET: break;
        }
        return std::unexpected(malformed("a term without a value"));
    }

    // Each term is built in its own new slot of `out`; the first failure returns at once and
    // leaves the terms read so far in place.
    template <typename Repeated>
    std::expected<void, Error> terms(const Repeated& from, bool in_set, std::vector<Term>& out) const {
        reserve_for(out, from);
        for (const auto& t : from) {
            if (auto ok = term(t, in_set, out.emplace_back()); !ok) {
                return ok;
            }
        }
        return {};
    }

    // Predicate names come from the symbol table like strings. Top-level terms are read with
    // `in_set` false, so they may hold variables and sets.
    std::expected<void, Error> predicate(const schema::PredicateV2& p, Predicate& out) const {
        const auto name = symbol(p.name());
        if (!name) {
            return std::unexpected(name.error());
        }
        out.name = *name;
        return terms(p.terms(), false, out.terms);
    }

    // Not const because binary operators can set `uses_v4`. The ops are appended in stored order,
    // so the expression keeps the sequence it was written in.
    std::expected<void, Error> expression(const schema::ExpressionV2& e, Expression& out) {
        reserve_for(out.ops, e.ops());
        for (const auto& op : e.ops()) {
            switch (op.Content_case()) {
            case schema::Op::kValue: {
                // The term is built inside the op's variant, which is switched to `Term` in place.
                if (auto ok = term(op.value(), false, out.ops.emplace_back().value.emplace<Term>()); !ok) {
                    return ok;
                }
                break;
            }
            case schema::Op::kUnary: out.ops.push_back(Op{static_cast<UnaryOp>(op.unary().kind())}); break;
            case schema::Op::kBinary: {
                const auto kind = static_cast<BinaryOp>(op.binary().kind());
                uses_v4 = uses_v4 || kind == BinaryOp::BitwiseAnd || kind == BinaryOp::BitwiseOr ||
                          kind == BinaryOp::BitwiseXor || kind == BinaryOp::NotEqual;
                out.ops.push_back(Op{kind});
                break;
            }
            // An op whose content is unset fails the whole expression rather than being skipped.
            case schema::Op::CONTENT_NOT_SET: return std::unexpected(malformed("an operation without content"));
            }
        }
        return {};
    }

    // Any scope, whatever its kind, marks the block as needing version 4. A scope type of
    // Authority gives the authority scope, and every other value gives the previous scope.
    std::expected<Scope, Error> scope(const schema::Scope& s) {
        uses_v4 = true;
        switch (s.Content_case()) {
        case schema::Scope::kScopeType:
            return s.scopetype() == schema::Scope::Authority ? Scope::authority() : Scope::previous();
        case schema::Scope::kPublicKey: {
            const std::int64_t index = s.publickey();
            // A negative index fails the same way as an index that has no key in the table.
            const PublicKey* key = index < 0 ? nullptr : keys_.get(static_cast<std::uint64_t>(index));
            if (key == nullptr) {
                return std::unexpected(Error(ErrorKind::UnknownPublicKey, "index " + std::to_string(index)));
            }
            return Scope::public_key(*key);
        }
        case schema::Scope::CONTENT_NOT_SET: break;
        }
        return std::unexpected(malformed("a scope without content"));
    }

    std::expected<void, Error> rule(const schema::RuleV2& r, Rule& out) {
        // The body size is checked before anything is read, so an oversized rule costs no
        // allocation. Then the head, body, expressions and scopes are read in that order.
        if (static_cast<std::size_t>(r.body_size()) > kMaxBodyPredicates) {
            return std::unexpected(
                malformed("a rule with more than " + std::to_string(kMaxBodyPredicates) + " body predicates"));
        }
        if (auto ok = predicate(r.head(), out.head); !ok) {
            return ok;
        }
        reserve_for(out.body, r.body());
        reserve_for(out.expressions, r.expressions());
        reserve_for(out.scopes, r.scope());
        for (const auto& p : r.body()) {
            if (auto ok = predicate(p, out.body.emplace_back()); !ok) {
                return ok;
            }
        }
        for (const auto& e : r.expressions()) {
            if (auto ok = expression(e, out.expressions.emplace_back()); !ok) {
                return ok;
            }
        }
        for (const auto& s : r.scope()) {
            auto converted = scope(s);
            if (!converted) {
                return std::unexpected(converted.error());
            }
            out.scopes.push_back(std::move(*converted));
        }
        return {};
    }

private:
    SymbolTable& symbols_;
    KeyTable& keys_;
};

// The version must be present and inside the supported range. A third-party block must also be at
// least `kThirdPartyBlockVersion`.
std::expected<std::uint32_t, Error> read_version(const schema::Block& block, bool third_party) {
    if (!block.has_version()) {
        return std::unexpected(Error(ErrorKind::UnsupportedVersion, "the block has no version"));
    }
    const std::uint32_t version = block.version();
    if (version < kMinBlockVersion || version > kMaxBlockVersion) {
        return std::unexpected(Error(ErrorKind::UnsupportedVersion, "version " + std::to_string(version)));
    }
    if (third_party && version < kThirdPartyBlockVersion) {
        return std::unexpected(Error(ErrorKind::UnsupportedVersion,
                                     "a third-party block needs version 5, got " + std::to_string(version)));
    }
    return version;
}

// A block's symbols extend the table; one already in it would make two
// indexes name the same text. The block's own list takes the parsed strings.
std::expected<void, Error> read_symbols(schema::Block& block, SymbolTable& symbols, std::vector<std::string>& out) {
    // Both reservations are made up front: the block's own list and the token-wide table.
    reserve_for(out, block.symbols());
    symbols.reserve(static_cast<std::size_t>(block.symbols_size()));
    // The list is iterated mutably so each string can be moved out of the parsed message instead
    // of copied.
    for (std::string& s : *block.mutable_symbols()) {
        // A text the table already holds, from an earlier block or earlier in this one, fails the
        // block. The string is moved only after the table has accepted it.
        if (!symbols.add(s)) {
            return std::unexpected(malformed("the block declares an existing symbol again"));
        }
        out.push_back(std::move(s));
    }
    return {};
}

// Each key is checked for its algorithm as it is parsed, and the first bad key ends the read with
// that key's error.
std::expected<void, Error> read_public_keys(const schema::Block& block, KeyTable& keys, std::vector<PublicKey>& out) {
    reserve_for(out, block.publickeys());
    for (const auto& k : block.publickeys()) {
        auto key = PublicKey::from_bytes(static_cast<Algorithm>(k.algorithm()), as_view(k.key()));
        if (!key) {
            return std::unexpected(key.error());
        }
        // Unlike a repeated symbol, a key already in the table is not refused; `intern` is called
        // and its result ignored.
        keys.intern(*key);
        out.push_back(std::move(*key));
    }
    return {};
}

// The reader is const here because fact predicates cannot set `uses_v4`. Each predicate is read in
// full first and then refused if any of its terms holds a variable.
std::expected<void, Error> read_facts(const schema::Block& block, const BlockReader& reader, std::vector<Fact>& out) {
    reserve_for(out, block.facts_v2());
    for (const auto& f : block.facts_v2()) {
        Predicate& p = out.emplace_back().predicate;
        if (auto ok = reader.predicate(f.predicate(), p); !ok) {
            return ok;
        }
        for (const Term& t : p.terms) {
            if (has_variable(t)) {
                return std::unexpected(malformed("a fact holds a variable"));
            }
        }
    }
    return {};
}

std::expected<void, Error> read_rules(const schema::Block& block, BlockReader& reader, std::vector<Rule>& out) {
    reserve_for(out, block.rules_v2());
    for (const auto& r : block.rules_v2()) {
        if (auto ok = reader.rule(r, out.emplace_back()); !ok) {
            return ok;
        }
    }
    return {};
}

std::expected<void, Error> read_checks(const schema::Block& block, BlockReader& reader, std::vector<Check>& out) {
    reserve_for(out, block.checks_v2());
    for (const auto& c : block.checks_v2()) {
        Check& check = out.emplace_back();
        // Only an explicit All changes the kind; an absent kind, or any other value, leaves the
        // check as constructed.
        if (c.has_kind() && c.kind() == schema::CheckV2::All) {
            check.kind = CheckKind::All;
            reader.uses_v4 = true;
        }
        reserve_for(check.queries, c.queries());
        for (const auto& q : c.queries()) {
            if (auto ok = reader.rule(q, check.queries.emplace_back()); !ok) {
                return ok;
            }
        }
    }
    return {};
}

// Block-level scopes go through the same conversion as rule scopes, so each one also marks the
// block as needing version 4.
std::expected<void, Error> read_scopes(const schema::Block& block, BlockReader& reader, std::vector<Scope>& out) {
    reserve_for(out, block.scope());
    for (const auto& s : block.scope()) {
        auto converted = reader.scope(s);
        if (!converted) {
            return std::unexpected(converted.error());
        }
        out.push_back(std::move(*converted));
    }
    return {};
}

// The Datalog content, read once the block's tables are in place.
std::expected<void, Error> read_content(const schema::Block& block, BlockReader& reader, BlockContent& out) {
    // The context is copied only when present; otherwise `out.context` keeps its default.
    if (block.has_context()) {
        out.context = block.context();
    }
    // Facts, rules, checks and scopes are read in that order, and the first error stops the read.
    if (auto ok = read_facts(block, reader, out.facts); !ok) {
        return ok;
    }
    if (auto ok = read_rules(block, reader, out.rules); !ok) {
        return ok;
    }
    if (auto ok = read_checks(block, reader, out.checks); !ok) {
        return ok;
    }
    return read_scopes(block, reader, out.scopes);
}

}  // namespace

// `third_party` only tightens the version check. Entries added to `symbols` and `keys` before a
// later step fails are not removed here.
std::expected<DecodedBlock, Error> decode_block(ByteView data, SymbolTable& symbols, KeyTable& keys, bool third_party) {
    // An arena frees the parsed message in one step; decoding allocates little else.
    alignas(std::max_align_t) std::array<char, 16384> first_block;
    // The arena takes its first block from the stack buffer and allocates more only if a message
    // needs more room. Everything built on it is freed when this function returns.
    google::protobuf::Arena arena(first_block.data(), first_block.size());
    schema::Block& block = *google::protobuf::Arena::CreateMessage<schema::Block>(&arena);
    if (auto parsed = parse_known_message(block, data); !parsed) {
        return std::unexpected(parsed.error());
    }
    DecodedBlock out;
    // The version is checked first so that an unsupported block is refused before it touches the
    // shared tables.
    auto version = read_version(block, third_party);
    if (!version) {
        return std::unexpected(version.error());
    }
    out.version = *version;
    // Symbols and keys go into the tables before the content is read, since the content names them
    // only by index.
    if (auto ok = read_symbols(block, symbols, out.symbols); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = read_public_keys(block, keys, out.public_keys); !ok) {
        return std::unexpected(ok.error());
    }
    BlockReader reader(symbols, keys);
    // Declaring any public key counts as a version 4 feature on its own.
    reader.uses_v4 = !out.public_keys.empty();
    if (auto ok = read_content(block, reader, out.content); !ok) {
        return std::unexpected(ok.error());
    }
    // The flag is only complete after all the content is read, so a version 3 block is refused
    // only at this point.
    if (reader.uses_v4 && out.version < 4) {
        return std::unexpected(Error(ErrorKind::UnsupportedVersion, "a version 3 block uses features of version 4"));
    }
    return out;
}

namespace {

// Turns Datalog values into protobuf fields and adds each symbol or key to the block the first
// time the token's tables see it.
class BlockWriter {
public:
    BlockWriter(SymbolTable& symbols, KeyTable& keys, schema::Block& block)
        : symbols_(symbols), keys_(keys), block_(block) {}

    // A new symbol is detected by a change in the token symbol count. For example, a count of 10
    // before and 11 after means the text was new, so it is declared in this block; an existing
    // text only yields its index.
    std::uint64_t symbol(const std::string& text) {
        const std::size_t before = symbols_.token_symbol_count();
        const std::uint64_t index = symbols_.intern(text);
        if (symbols_.token_symbol_count() != before) {
            block_.add_symbols(text);
        }
        return index;
    }

    // The variant is dispatched by type; the final branch takes whatever type remains and writes
    // its items as a set, one level deep.
    void term(const Term& t, schema::TermV2& out) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Variable>) {
                    // A variable's symbol index is narrowed to 32 bits for the wire field.
                    out.set_variable(static_cast<std::uint32_t>(symbol(v.name)));
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    out.set_integer(v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    out.set_string(symbol(v));
                } else if constexpr (std::is_same_v<T, Date>) {
                    out.set_date(v.seconds);
                } else if constexpr (std::is_same_v<T, Bytes>) {
                    out.set_bytes(std::string(v.begin(), v.end()));
                } else if constexpr (std::is_same_v<T, bool>) {
                    out.set_bool_(v);
                } else {
                    auto* set = out.mutable_set();
                    for (const Term& item : v.items) {
                        term(item, *set->add_set());
                    }
                }
            },
            t.value);
    }

    void predicate(const Predicate& p, schema::PredicateV2& out) {
        out.set_name(symbol(p.name));
        for (const Term& t : p.terms) {
            term(t, *out.add_terms());
        }
    }

    void scope(const Scope& s, schema::Scope& out) {
        switch (s.kind) {
        case Scope::Kind::Authority: out.set_scopetype(schema::Scope::Authority); break;
        case Scope::Kind::Previous: out.set_scopetype(schema::Scope::Previous); break;
        case Scope::Kind::PublicKey: {
            // As with symbols, a key is declared in the block only when interning grew the table.
            // The stored index is the key's position in the token-wide `KeyTable`.
            const std::size_t before = keys_.size();
            const std::uint64_t index = keys_.intern(*s.key);
            if (keys_.size() != before) {
                auto* key = block_.add_publickeys();
                key->set_algorithm(static_cast<schema::PublicKey::Algorithm>(s.key->algorithm()));
                key->set_key(std::string(s.key->bytes().begin(), s.key->bytes().end()));
            }
            out.set_publickey(static_cast<std::int64_t>(index));
            break;
        }
        }
    }

    // The parts are written as head, body, expressions, scopes, the same order in which
    // `BlockReader::rule` reads them back.
    void rule(const Rule& r, schema::RuleV2& out) {
        predicate(r.head, *out.mutable_head());
        for (const Predicate& p : r.body) {
            predicate(p, *out.add_body());
        }
        for (const Expression& e : r.expressions) {
            auto* expression = out.add_expressions();
            for (const Op& op : e.ops) {
                auto* o = expression->add_ops();
                if (const auto* t = std::get_if<Term>(&op.value)) {
                    term(*t, *o->mutable_value());
                } else if (const auto* u = std::get_if<UnaryOp>(&op.value)) {
                    o->mutable_unary()->set_kind(static_cast<schema::OpUnary::Kind>(*u));
                } else {
                    // Any op that is neither a term nor a unary operator is taken to hold a
                    // `BinaryOp`.
                    o->mutable_binary()->set_kind(static_cast<schema::OpBinary::Kind>(std::get<BinaryOp>(op.value)));
                }
            }
        }
        for (const Scope& s : r.scopes) {
            scope(s, *out.add_scope());
        }
    }

private:
    SymbolTable& symbols_;
    KeyTable& keys_;
    schema::Block& block_;
};

}  // namespace

// The version is stored as the caller gives it; nothing here checks it against the features the
// content uses. Symbols and keys are declared in first-use order, the order in which they were
// added to the tables.
Bytes encode_block(const BlockContent& content, SymbolTable& symbols, KeyTable& keys, std::uint32_t version) {
    schema::Block block;
    BlockWriter writer(symbols, keys, block);
    if (content.context) {
        block.set_context(*content.context);
    }
    block.set_version(version);
    for (const Fact& f : content.facts) {
        writer.predicate(f.predicate, *block.add_facts_v2()->mutable_predicate());
    }
    for (const Rule& r : content.rules) {
        writer.rule(r, *block.add_rules_v2());
    }
    for (const Check& c : content.checks) {
        auto* check = block.add_checks_v2();
        for (const Rule& q : c.queries) {
            writer.rule(q, *check->add_queries());
        }
        // The kind is written only for All; when it is absent, `read_checks` leaves the check's
        // default kind.
        if (c.kind == CheckKind::All) {
            check->set_kind(schema::CheckV2::All);
        }
    }
    for (const Scope& s : content.scopes) {
        writer.scope(s, *block.add_scope());
    }
    // The message holds only the block; any signature is made over these returned bytes elsewhere.
    return serialize_message(block);
}

}  // namespace biscuit
