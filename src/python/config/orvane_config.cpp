/*
 * Exposes the core OrvaneConfig, which holds the identity, delegation and trust sections, as the
 * Python OrvaneConfig class. Objects come from four routes: the constructor with the core
 * defaults, from_toml reading a file, from_toml_str parsing text, and from_env reading the
 * environment. The two TOML routes pass the core's result through unwrap, so a failed load raises
 * instead of producing an object. Every route hands the finished record to kit::wrap. validate
 * runs the core's check through unwrap in the same way.
 */
#include <string>

#include "python/bindings.hpp"
#include "python/config/config.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::OrvaneConfig;

OrvaneConfig construct() { return OrvaneConfig{}; }

// The path is used as given, relative to the working directory; path objects
// and bytes are refused rather than guessed at.
py::object from_toml(py::handle path) {
    const std::string file = to_text(path, "path");
    // The result is unwrapped before wrapping, so a file that fails to load or parse never yields
    // a Python object.
    return kit::wrap(unwrap(OrvaneConfig::from_toml(file)));
}

py::object from_toml_str(py::handle toml) {
    const std::string text = to_text(toml, "toml");
    return kit::wrap(unwrap(OrvaneConfig::from_toml_str(text)));
}

// The environment route has no error result to unwrap; the core's record is wrapped directly.
py::object from_env() { return kit::wrap(OrvaneConfig::from_env()); }

// Each reading hands out a new object holding a copy of the section.
py::object identity(const OrvaneConfig& c) { return kit::wrap(c.identity); }
py::object delegation(const OrvaneConfig& c) { return kit::wrap(c.delegation); }
py::object trust(const OrvaneConfig& c) { return kit::wrap(c.trust); }

// Only the failure of the core check matters here: unwrap raises it, and on success Python
// receives None.
void validate(const OrvaneConfig& self) { unwrap(self.validate()); }

// The repr reads the identity section only, in the same form as IdentityConfig's repr with the
// class name changed.
py::str repr(const OrvaneConfig& c) {
    return from_text("OrvaneConfig(did_method='" + std::string(core::kind_text(c.identity.did_method)) +
                     "', key_algorithm='" + std::string(core::kind_text(c.identity.key_algorithm)) + "')");
}

}  // namespace

template <>
void kit::define<OrvaneConfig>(kit::ClassBuilder<OrvaneConfig>& c) {
    c.describe("OrvaneConfig",
               "Complete SDK configuration. Construct with defaults, or load from a TOML\n"
               "file / string / environment variables.");
    // The no-argument constructor gives the same record a bare core OrvaneConfig holds; the TOML
    // and environment loaders are static methods rather than constructor options.
    c.constructor<&construct>("()");
    c.static_method<&from_toml>("from_toml", "(path)",
                                "Load configuration from a TOML file. Sections that are left out take their\n"
                                "default values; a `delegation` or `trust` section that is present, and each\n"
                                "`idp` entry, must carry its required keys.");
    c.static_method<&from_toml_str>("from_toml_str", "(toml)", "Parse configuration from a TOML string.");
    c.static_method<&from_env>("from_env", "()",
                               "Build configuration from environment variables (`OV_*`), falling back\n"
                               "to defaults for any variable that is not set or unrecognised.");
    c.property<&identity>("identity", "");
    c.property<&delegation>("delegation", "");
    c.property<&trust>("trust", "");
    c.method<&validate>("validate", "(self)",
                        "Validate that all required fields for the chosen DID method are present.");
    c.repr<&repr>();
}

py::object make_orvane_config_class(py::module_&) { return kit::class_object<OrvaneConfig>(); }

}  // namespace orvane::python
