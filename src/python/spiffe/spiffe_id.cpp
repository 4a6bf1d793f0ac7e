/*
 * Binds the core SpiffeId as a Python class. parse checks the URI text through SpiffeId::parse and
 * wraps the result, raising through unwrap on malformed input. The accessors and repr present the
 * ID's parts as Python text.
 */
#include <string>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/spiffe/spiffe.hpp"

namespace orvane::python {
namespace {

using core::SpiffeId;

// A non-text argument raises TypeError naming 's' before the core parse runs.
py::object parse(py::handle s) { return kit::wrap(unwrap(SpiffeId::parse(to_text(s, "s")))); }

py::str uri(const SpiffeId& id) { return from_text(id.uri()); }
py::str trust_domain(const SpiffeId& id) { return from_text(id.trust_domain); }
py::str path(const SpiffeId& id) { return from_text(id.path); }
// The repr quotes the full URI as is; a URI "u" gives SpiffeId('u').
py::str repr(const SpiffeId& id) { return from_text("SpiffeId('" + id.uri() + "')"); }

}  // namespace

template <>
void kit::define<SpiffeId>(kit::ClassBuilder<SpiffeId>& c) {
    c.describe("SpiffeId", "A parsed SPIFFE ID (`spiffe://<trust_domain><path>`).");
    c.static_method<&parse>("parse", "(s)", "Parse a SPIFFE ID from its `spiffe://...` URI form.");
    // uri is a method, while trust_domain and path are properties.
    c.method<&uri>("uri", "(self)", "");
    c.property<&trust_domain>("trust_domain", "");
    c.property<&path>("path", "");
    c.repr<&repr>();
}

py::object make_spiffe_id_class(py::module_&) { return kit::class_object<SpiffeId>(); }

}  // namespace orvane::python
