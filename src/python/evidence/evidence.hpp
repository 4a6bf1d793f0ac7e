#pragma once

// The Python evidence classes. Bundles and reports never change after they
// are made, so each holds its core value directly.

#include "core/evidence/evidence_bundle.hpp"
#include "core/evidence/evidence_report.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

// Defined in evidence_bundle.cpp and evidence_report.cpp.
template <>
void define<core::EvidenceBundle>(ClassBuilder<core::EvidenceBundle>& c);
template <>
void define<core::EvidenceReport>(ClassBuilder<core::EvidenceReport>& c);

}  // namespace orvane::python::kit
