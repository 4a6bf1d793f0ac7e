#include <string>

#include "core/credential/gate.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::Gate;

Gate construct(const py::object& kind, const py::object& tool) {
    std::string kind_text = to_text(kind, "kind");
    std::string tool_text = to_text(tool, "tool");
    return Gate{std::move(kind_text), std::move(tool_text)};
}

}  // namespace

py::object make_gate_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<Gate>(
            module, "Gate",
            signature_doc("Gate", "(kind, tool)",
                          "A tool whose use needs human-approval evidence, with the kind of evidence: "
                          "\"approval\" (signed by the organisation's trust anchor) or \"approval-key\" (signed "
                          "by an approver listed in a directory the anchor signed). The texts are stored as "
                          "given."));
        c.def(py::init(&construct), py::arg("kind"), py::arg("tool"),
              signature_doc("__init__", "(self, kind, tool)", "").c_str());
        c.def_static(
            "approval", [](const py::object& tool) { return Gate::approval(to_text(tool, "tool")); }, py::arg("tool"),
            signature_doc("approval", "(tool)", "A gate whose evidence the organisation's trust anchor signs.")
                .c_str());
        c.def_static(
            "approval_key", [](const py::object& tool) { return Gate::approval_key(to_text(tool, "tool")); },
            py::arg("tool"),
            signature_doc("approval_key", "(tool)",
                          "A gate whose evidence an approver of the anchor's approver directory signs.")
                .c_str());
        c.def_property_readonly(
            "kind", [](const Gate& g) { return from_text(g.kind); }, "The kind of evidence.");
        c.def_property_readonly(
            "tool", [](const Gate& g) { return from_text(g.tool); }, "The gated tool.");
        c.def("__repr__",
              [](const Gate& g) { return from_text("Gate(kind='" + g.kind + "', tool='" + g.tool + "')"); });
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
