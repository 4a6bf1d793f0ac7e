/*
 * Binds the core Gate, a pair of evidence kind and tool name, as the Python Gate class. Gates come
 * from the two-argument constructor or from the approval and approval_key static methods, which
 * leave the choice of kind to core Gate. Properties return the two texts and repr shows both.
 * make_gate_class returns the class object the kit builds from this definition.
 */
#include "python/credential/gate.hpp"

#include <string>

#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::Gate;

// Both texts are converted in separate statements, kind before tool, so the first bad argument in
// signature order is the one reported; neither text is compared with the known kinds here.
Gate construct(py::handle kind, py::handle tool) {
    std::string kind_text = to_text(kind, "kind");
    std::string tool_text = to_text(tool, "tool");
    return Gate{std::move(kind_text), std::move(tool_text)};
}

py::object approval(py::handle tool) { return kit::wrap(Gate::approval(to_text(tool, "tool"))); }

py::object approval_key(py::handle tool) { return kit::wrap(Gate::approval_key(to_text(tool, "tool"))); }

py::str kind(const Gate& gate) { return from_text(gate.kind); }

py::str tool(const Gate& gate) { return from_text(gate.tool); }

py::str repr(const Gate& gate) { return from_text("Gate(kind='" + gate.kind + "', tool='" + gate.tool + "')"); }

}  // namespace

template <>
void kit::define<Gate>(kit::ClassBuilder<Gate>& c) {
    c.describe("Gate",
               "A tool whose use needs human-approval evidence, with the kind of evidence: \"approval\" (signed by "
               "the organisation's trust anchor) or \"approval-key\" (signed by an approver listed in a directory "
               "the anchor signed). The texts are stored as given.");
    c.constructor<&construct>("(kind, tool)");
    c.static_method<&approval>("approval", "(tool)", "A gate whose evidence the organisation's trust anchor signs.");
    c.static_method<&approval_key>("approval_key", "(tool)",
                                   "A gate whose evidence an approver of the anchor's approver directory signs.");
    c.property<&kind>("kind", "The kind of evidence.");
    c.property<&tool>("tool", "The gated tool.");
    c.repr<&repr>();
}

py::object make_gate_class(py::module_&) { return kit::class_object<Gate>(); }

}  // namespace orvane::python
