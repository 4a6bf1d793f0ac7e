#pragma once

// Enumeration arguments given as text: exact, case-sensitive names, None for
// the default. Anything else is refused with a message that quotes the text
// as given and lists the accepted names.

#include <pybind11/pybind11.h>

#include "core/principal/authority_source.hpp"

namespace orvane::python {

namespace py = pybind11;

// None or "asserted" give Asserted, "policy" Policy, "attested" Attested;
// another text is a ValueError, another type a TypeError naming the argument.
core::AuthoritySource to_authority_source(py::handle value, const char* name);

}  // namespace orvane::python
