#pragma once

// The Python audit classes for other bindings. AuditLog and AuditCompositor
// change in place (record, ingest), so each holds its core value behind the
// borrow flag; a binding that reads a compositor takes
// `kit::argument<AuditCompositorValue>(value, "name").read()`.

#include "core/audit/audit_compositor.hpp"
#include "core/audit/audit_log.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"

namespace orvane::python {

using AuditLogValue = kit::Borrowed<core::AuditLog>;
using AuditCompositorValue = kit::Borrowed<core::AuditCompositor>;

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in audit_log.cpp and audit_compositor.cpp.
template <>
void define<AuditLogValue>(ClassBuilder<AuditLogValue>& c);
template <>
void define<AuditCompositorValue>(ClassBuilder<AuditCompositorValue>& c);

}  // namespace orvane::python::kit
