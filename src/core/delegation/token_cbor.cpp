#include "base/record/cbor_record.hpp"
#include "core/cbor_error.hpp"
#include "core/delegation/token.hpp"

namespace orvane::base {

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
    Codec<core::DelegationTokenWire>::write(sink, value.to_wire());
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
