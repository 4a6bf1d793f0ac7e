/*
 * Binds core::Action to Python. The constructor turns four Python values into text, two required
 * and two through the _or_none conversions, and stamps the record with the current UTC time. Each
 * read-only property converts one stored field back into a new Python object. The two binding
 * methods hand out the core's content bindings as strings, for PopChallenge.with_request_binding
 * and for approval evidence.
 */
#include "python/delegation/action.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/rfc3339.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::Action;

// The timestamp is the moment the record is made; Python cannot set the
// action cost.
Action construct(py::handle tool, py::handle parameters, py::handle resource, py::handle acting_for) {
    // Conversions run in parameter order, so a bad tool is reported before a bad parameters value.
    std::string tool_text = to_text(tool, "tool");
    std::string parameters_text = to_text(parameters, "parameters");
    std::optional<std::string> resource_text = to_text_or_none(resource, "resource");
    std::optional<std::string> acting_for_text = to_text_or_none(acting_for, "acting_for");
    // Fields are moved in the aggregate's declaration order, and the clock is read last, after
    // every argument has been converted.
    return Action{std::move(tool_text),
                  std::move(parameters_text),
                  std::move(resource_text),
                  std::move(acting_for_text),
                  std::nullopt,
                  base::now_utc()};
}

py::str tool(const Action& action) { return from_text(action.tool); }
py::str parameters(const Action& action) { return from_text(action.parameters); }
// The timestamp is turned into a Python value through from_instant rather than handed out as the
// core Instant.
py::object timestamp(const Action& action) { return from_instant(action.timestamp); }
py::object resource(const Action& action) { return from_optional_text(action.resource); }
py::object acting_for(const Action& action) { return from_optional_text(action.acting_for); }
// Unlike approval_binding, this binding leaves out acting_for, so the same request for two
// principals yields one value.
py::str request_binding(const Action& action) { return from_text(action.request_binding()); }
py::str approval_binding(const Action& action) { return from_text(action.approval_binding()); }

py::str repr(const Action& action) {
    return from_text("Action(tool='" + action.tool + "', parameters='" + action.parameters + "')");
}

}  // namespace

template <>
void kit::define<Action>(kit::ClassBuilder<Action>& c) {
    c.describe("Action");
    // The signature string only documents the defaults; the None handling itself lives in the
    // _or_none conversions inside construct.
    c.constructor<&construct>("(tool, parameters, resource=None, acting_for=None)");
    c.property<&tool>("tool", "");
    c.property<&parameters>("parameters", "");
    c.property<&timestamp>("timestamp", "");
    c.property<&resource>("resource", "");
    c.property<&acting_for>("acting_for", "");
    c.method<&request_binding>("request_binding", "(self)",
                               "A stable content binding of this action (tool, parameters, resource) - pass\n"
                               "to `PopChallenge.with_request_binding` to bind a presentation to exactly\n"
                               "this request.");
    c.method<&approval_binding>("approval_binding", "(self)",
                                "The content binding for execution-time human-authorization evidence (R10):\n"
                                "like `request_binding`, but also binds the on-behalf-of principal, so a\n"
                                "grant approved for one principal cannot satisfy the action for another.");
    c.repr<&repr>();
}

// The module argument is unused; the class object comes from the kit registry built by the define
// above.
py::object make_action_class(py::module_&) { return kit::class_object<Action>(); }

}  // namespace orvane::python
