#pragma once

// The Python MockOrg and MockAgent. Both hold their core records, which never
// change after creation, so every method only reads its object. Neither
// class hands out the anchor, the identity or any key.

#include "core/testkit/mock_agent.hpp"
#include "core/testkit/mock_org.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

// Defined in mock_org.cpp and mock_agent.cpp.
template <>
void define<core::MockOrg>(ClassBuilder<core::MockOrg>& c);
template <>
void define<core::MockAgent>(ClassBuilder<core::MockAgent>& c);

}  // namespace orvane::python::kit
