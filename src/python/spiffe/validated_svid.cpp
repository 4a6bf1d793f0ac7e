/*
 * Binds the core ValidatedSvid as a read-only Python class. It also defines from_svid_instant,
 * which the SPIFFE bindings share to show instants as RFC 3339 with "+00:00".
 */
#include "base/rfc3339.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/spiffe/spiffe.hpp"

namespace orvane::python {
namespace {

using core::ValidatedSvid;

// A new object at each access: the SVID's own value never leaves it.
py::object spiffe_id(const ValidatedSvid& svid) { return kit::wrap(svid.spiffe_id); }
// The expiry is given as text, not as a datetime.
py::str expires_at(const ValidatedSvid& svid) { return from_svid_instant(svid.expires_at); }
// A new Python list on each access.
py::list audiences(const ValidatedSvid& svid) { return from_text_list(svid.audiences); }

}  // namespace

// Formatting is left to base::format_rfc3339_offset.
py::str from_svid_instant(base::Instant instant) { return from_text(base::format_rfc3339_offset(instant)); }

// No constructor is registered here.
template <>
void kit::define<ValidatedSvid>(kit::ClassBuilder<ValidatedSvid>& c) {
    c.describe("ValidatedSvid", "A successfully validated JWT-SVID.");
    c.property<&spiffe_id>("spiffe_id", "");
    c.property<&expires_at>("expires_at", "SVID expiry as an RFC 3339 timestamp string.");
    c.property<&audiences>("audiences", "");
}

py::object make_validated_svid_class(py::module_&) { return kit::class_object<ValidatedSvid>(); }

}  // namespace orvane::python
