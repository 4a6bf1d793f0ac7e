#pragma once

// The Python SPIFFE classes for one another: SpiffeId, ValidatedSvid and
// FederatedIdentity never change after they are made, so each holds its core
// value as it is; a trust bundle and a federation bridge grow in place and
// sit behind the borrow flag.

#include "core/spiffe/federation_bridge.hpp"
#include "core/spiffe/jwt_svid.hpp"
#include "core/spiffe/spiffe_id.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"

namespace orvane::python {

using SpiffeTrustBundleValue = kit::Borrowed<core::SpiffeTrustBundle>;
using FederationBridgeValue = kit::Borrowed<core::FederationBridge>;

// An instant as the SPIFFE classes show it: RFC 3339 with "+00:00".
py::str from_svid_instant(base::Instant instant);

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in spiffe_id.cpp, validated_svid.cpp, spiffe_trust_bundle.cpp,
// federation_bridge.cpp and federated_identity.cpp.
template <>
void define<core::SpiffeId>(ClassBuilder<core::SpiffeId>& c);
template <>
void define<core::ValidatedSvid>(ClassBuilder<core::ValidatedSvid>& c);
template <>
void define<SpiffeTrustBundleValue>(ClassBuilder<SpiffeTrustBundleValue>& c);
template <>
void define<FederationBridgeValue>(ClassBuilder<FederationBridgeValue>& c);
template <>
void define<core::FederatedIdentity>(ClassBuilder<core::FederatedIdentity>& c);

}  // namespace orvane::python::kit
