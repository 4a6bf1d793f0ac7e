#pragma once

// The Python configuration classes for each other: OrvaneConfig hands out
// new IdentityConfig, DelegationConfig and TrustConfig objects holding copies
// of its sections. Every class holds its core record, which never changes
// after creation.

#include "core/config/config.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

// Defined in identity_config.cpp, delegation_config.cpp, trust_config.cpp
// and orvane_config.cpp.
template <>
void define<core::IdentityConfig>(ClassBuilder<core::IdentityConfig>& c);
template <>
void define<core::DelegationConfig>(ClassBuilder<core::DelegationConfig>& c);
template <>
void define<core::TrustConfig>(ClassBuilder<core::TrustConfig>& c);
template <>
void define<core::OrvaneConfig>(ClassBuilder<core::OrvaneConfig>& c);

}  // namespace orvane::python::kit
