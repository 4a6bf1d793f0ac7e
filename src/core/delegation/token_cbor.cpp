#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/record/cbor_record.hpp"
#include "core/cbor_error.hpp"
#include "core/delegation/token.hpp"

namespace orvane::base {
namespace {

// The wire record's fields, each written from the member in the same place
// of `members`: a token is written from its own Biscuit and hops, where
// going through to_wire() would copy both every time it is sent.
template <class Fields, class Members, std::size_t... I>
void write_wire_fields(Sink& sink, const Fields& fields, const Members& members, std::index_sequence<I...>) {
    const auto skipped = [](const auto& field, const auto& member) {
        using F = std::remove_cvref_t<decltype(field)>;
        static_assert(std::is_same_v<typename F::Member, std::remove_cvref_t<decltype(member)>>);
        return field.skipped(member);
    };
    sink.begin_map((std::size_t{0} + ... + (skipped(std::get<I>(fields), std::get<I>(members)) ? 0 : 1)));
    const auto one = [&](const auto& field, const auto& member) {
        if (skipped(field, member)) return;
        sink.write_key(field.name);
        std::remove_cvref_t<decltype(field)>::CodecType::write(sink, member);
    };
    (one(std::get<I>(fields), std::get<I>(members)), ...);
    sink.end_map();
}

}  // namespace

ReadStatus Codec<core::DelegationToken>::read(Source& source, core::DelegationToken& out) {
    core::DelegationTokenWire wire;
    if (auto status = Codec<core::DelegationTokenWire>::read(source, wire); !status) return status;
    auto token = core::DelegationToken::from_wire(std::move(wire));
    // The conversion's failure travels as the reader's own, whole message
    // included, so whoever reads the enclosing record sees its format's kind.
    if (!token) return std::unexpected(source.error_after(token.error().message()));
    out = std::move(*token);
    return {};
}

void Codec<core::DelegationToken>::write(Sink& sink, const core::DelegationToken& value) {
    const auto& fields = Record<core::DelegationTokenWire>::fields;
    const auto members = std::tie(value.biscuit, value.hops);
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> == std::tuple_size_v<decltype(members)>);
    write_wire_fields(sink, fields, members, std::make_index_sequence<std::tuple_size_v<decltype(members)>>{});
}

}  // namespace orvane::base

namespace orvane::core {

base::Bytes DelegationToken::to_cbor() const { return base::to_cbor(*this); }

std::expected<DelegationToken, Error> DelegationToken::from_cbor(base::ByteView bytes) {
    auto token = base::from_cbor<DelegationToken>(bytes);
    if (!token) return std::unexpected(cbor_error(token.error()));
    return std::move(*token);
}

}  // namespace orvane::core
