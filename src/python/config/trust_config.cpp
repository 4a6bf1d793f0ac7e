/*
 * Exposes the core TrustConfig to Python as the TrustConfig class. The class has a constructor
 * that reads an optional level name, a read-only minimum_trust_level property that gives the level
 * back as text, and a repr built from the same text. A None argument keeps the level the
 * default-constructed record already holds.
 */
#include <optional>
#include <string>

#include "python/bindings.hpp"
#include "python/config/config.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::TrustConfig;

// The level is read as every Python class reads one: "Self-Asserted" too.
TrustConfig construct(py::handle minimum_trust_level) {
    // None leaves the level unset here; a value that is not a str raises TypeError naming
    // minimum_trust_level before any level is parsed.
    const std::optional<std::string> text = to_text_or_none(minimum_trust_level, "minimum_trust_level");
    TrustConfig config;
    if (text) {
        auto level = core::trust_level_from_python(*text);
        // An unknown level name raises ValueError carrying the parser's own error text, so no
        // config object is ever returned for it.
        if (!level) raise_value_error(level.error());
        config.minimum_trust_level = *level;
    }
    return config;
}

py::str minimum_trust_level(const TrustConfig& c) { return from_text(core::kind_text(c.minimum_trust_level)); }

py::str repr(const TrustConfig& c) {
    return from_text("TrustConfig(minimum_trust_level='" + std::string(core::kind_text(c.minimum_trust_level)) + "')");
}

}  // namespace

template <>
void kit::define<TrustConfig>(kit::ClassBuilder<TrustConfig>& c) {
    c.describe("TrustConfig", "Cross-organizational trust verification settings.");
    c.constructor<&construct>("(minimum_trust_level=None)");
    c.property<&minimum_trust_level>("minimum_trust_level",
                                     "VCs from issuers below this level are rejected by `TrustRegistry`.");
    c.repr<&repr>();
}

py::object make_trust_config_class(py::module_&) { return kit::class_object<TrustConfig>(); }

}  // namespace orvane::python
