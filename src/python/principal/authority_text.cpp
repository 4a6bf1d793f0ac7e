/*
 * Maps an optional text argument to one of the three authority sources by exact comparison with
 * each source's core text. None gives Asserted, and any other text raises ValueError quoting it.
 */
#include "python/principal/authority_text.hpp"

#include <string>

#include "base/unicode_text.hpp"
#include "python/convert.hpp"

namespace orvane::python {

core::AuthoritySource to_authority_source(py::handle value, const char* name) {
    if (value.is_none()) return core::AuthoritySource::Asserted;
    const std::string text = to_text(value, name);
    for (const auto source :
         {core::AuthoritySource::Asserted, core::AuthoritySource::Policy, core::AuthoritySource::Attested}) {
        if (text == core::authority_source_text(source)) return source;
    }
    raise_value_error("unknown authority source " + base::quoted_literal(text) +
                      " (expected \"attested\", \"policy\" or \"asserted\")");
}

}  // namespace orvane::python
