/*
 * Binds the core credential status record as the Python CredentialStatus class. A constructor
 * reads a registry URL and an index and hands them to CredentialStatus::make, read-only properties
 * turn each stored field back into Python text or int, and repr shows the id and index.
 * make_credential_status_class returns the class object the kit builds from this definition.
 */
#include "python/credential/credential_status.hpp"

#include <string>

#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::CredentialStatus;

CredentialStatus construct(py::handle registry_url, py::handle index) {
    // The URL is converted into a local first because the order in which make's two arguments are
    // evaluated is unspecified; this way a bad registry_url is always reported before a bad index.
    const std::string url = to_text(registry_url, "registry_url");
    return CredentialStatus::make(url, to_u64(index, "index"));
}

py::str id(const CredentialStatus& s) { return from_text(s.id); }
py::str status_type(const CredentialStatus& s) { return from_text(s.type); }
py::str status_purpose(const CredentialStatus& s) { return from_text(s.status_purpose); }
py::int_ status_list_index(const CredentialStatus& s) { return py::int_(s.status_list_index); }
py::str status_list_credential(const CredentialStatus& s) { return from_text(s.status_list_credential); }

py::str repr(const CredentialStatus& s) {
    return from_text("CredentialStatus(id='" + s.id + "', status_list_index=" + std::to_string(s.status_list_index) +
                     ")");
}

}  // namespace

template <>
void kit::define<CredentialStatus>(kit::ClassBuilder<CredentialStatus>& c) {
    c.describe("CredentialStatus", "");
    c.constructor<&construct>("(registry_url, index)");
    c.property<&id>("id", "");
    c.property<&status_type>("type", "");
    c.property<&status_purpose>("status_purpose", "");
    c.property<&status_list_index>("status_list_index", "");
    c.property<&status_list_credential>("status_list_credential", "");
    c.repr<&repr>();
}

py::object make_credential_status_class(py::module_&) { return kit::class_object<CredentialStatus>(); }

}  // namespace orvane::python
