#include <string>

#include "core/credential/credential_status.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::CredentialStatus;

CredentialStatus construct(const py::object& registry_url, const py::object& index) {
    const std::string url = to_text(registry_url, "registry_url");
    return CredentialStatus::make(url, to_u64(index, "index"));
}

}  // namespace

py::object make_credential_status_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<CredentialStatus>(module, "CredentialStatus", "");
        c.def(py::init(&construct), py::arg("registry_url"), py::arg("index"),
              signature_doc("__init__", "(self, registry_url, index)", "").c_str());
        c.def_property_readonly("id", [](const CredentialStatus& s) { return from_text(s.id); });
        c.def_property_readonly("type", [](const CredentialStatus& s) { return from_text(s.type); });
        c.def_property_readonly("status_purpose",
                                [](const CredentialStatus& s) { return from_text(s.status_purpose); });
        c.def_property_readonly("status_list_index",
                                [](const CredentialStatus& s) { return py::int_(s.status_list_index); });
        c.def_property_readonly("status_list_credential",
                                [](const CredentialStatus& s) { return from_text(s.status_list_credential); });
        c.def("__repr__", [](const CredentialStatus& s) {
            return from_text("CredentialStatus(id='" + s.id +
                             "', status_list_index=" + std::to_string(s.status_list_index) + ")");
        });
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
