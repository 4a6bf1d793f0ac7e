#pragma once

// The Python RotationStatement and KeyHistory for the trust registry, which
// reads a history in place. A statement never changes after it is made; a
// history grows, is repudiated and sealed in place, so it sits behind the
// borrow flag.

#include "core/trust/key_history.hpp"
#include "core/trust/rotation_statement.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"

namespace orvane::python {

using KeyHistoryValue = kit::Borrowed<core::KeyHistory>;

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in rotation_statement.cpp and key_history.cpp.
template <>
void define<core::RotationStatement>(ClassBuilder<core::RotationStatement>& c);
template <>
void define<KeyHistoryValue>(ClassBuilder<KeyHistoryValue>& c);

}  // namespace orvane::python::kit
