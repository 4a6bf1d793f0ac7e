/*
 * Exposes the core DelegationConfig record to Python as a DelegationConfig class. The constructor
 * starts from a default record and overwrites only the fields whose arguments are not None. The
 * three properties turn the stored integers back into Python ints. clamp_ttl converts the request
 * and hands it to the record's own clamp_ttl. define registers these free functions with the class
 * builder, and make_delegation_config_class returns the resulting class object.
 */
#include <cstdint>
#include <string>

#include "python/bindings.hpp"
#include "python/config/config.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::DelegationConfig;

// None, or an argument left out, keeps the default; no relation between the
// three values is checked.
DelegationConfig construct(py::handle max_depth, py::handle default_ttl_secs, py::handle max_ttl_secs) {
    DelegationConfig config;
    // max_depth is converted as a 32-bit unsigned integer and the two lifetimes as 64-bit ones,
    // each labelled with its argument name.
    if (!max_depth.is_none()) config.max_depth = to_unsigned<std::uint32_t>(max_depth, "max_depth");
    if (!default_ttl_secs.is_none()) config.default_ttl_secs = to_u64(default_ttl_secs, "default_ttl_secs");
    if (!max_ttl_secs.is_none()) config.max_ttl_secs = to_u64(max_ttl_secs, "max_ttl_secs");
    return config;
}

// Each property builds a new Python int from the stored field, so even a 64-bit value at its
// maximum comes through whole.
py::int_ max_depth(const DelegationConfig& c) { return py::int_(c.max_depth); }
py::int_ default_ttl_secs(const DelegationConfig& c) { return py::int_(c.default_ttl_secs); }
py::int_ max_ttl_secs(const DelegationConfig& c) { return py::int_(c.max_ttl_secs); }

// The request goes through the same 64-bit conversion as the constructor's lifetimes; the clamping
// itself is done by the core record.
py::int_ clamp_ttl(const DelegationConfig& self, py::handle requested_secs) {
    return py::int_(self.clamp_ttl(to_u64(requested_secs, "requested_secs")));
}

// All three limits appear in decimal, e.g. DelegationConfig(max_depth=5, default_ttl_secs=300,
// max_ttl_secs=3600).
py::str repr(const DelegationConfig& c) {
    return from_text("DelegationConfig(max_depth=" + std::to_string(c.max_depth) + ", default_ttl_secs=" +
                     std::to_string(c.default_ttl_secs) + ", max_ttl_secs=" + std::to_string(c.max_ttl_secs) + ")");
}

}  // namespace

template <>
void kit::define<DelegationConfig>(kit::ClassBuilder<DelegationConfig>& c) {
    c.describe("DelegationConfig", "Delegation chain limits and token lifetime settings.");
    c.constructor<&construct>("(max_depth=None, default_ttl_secs=None, max_ttl_secs=None)");
    c.property<&max_depth>("max_depth", "Maximum allowed delegation depth.");
    c.property<&default_ttl_secs>("default_ttl_secs",
                                  "Default token TTL in seconds when the caller does not specify one.");
    c.property<&max_ttl_secs>("max_ttl_secs",
                              "Hard ceiling on token TTL - any caller-supplied value is clamped to this.");
    c.method<&clamp_ttl>("clamp_ttl", "(self, requested_secs)", "Clamp a caller-supplied TTL to `max_ttl_secs`.");
    c.repr<&repr>();
}

// The module argument is unused; the class comes only from class_object.
py::object make_delegation_config_class(py::module_&) { return kit::class_object<DelegationConfig>(); }

}  // namespace orvane::python
