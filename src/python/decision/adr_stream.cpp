#include <cstddef>
#include <utility>
#include <vector>

#include "core/decision/decision_chain.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/decision/decision.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::AdrStream;
using core::AuthzDecision;

AdrStreamValue construct() { return AdrStreamValue(AdrStream()); }

// The argument is copied before the stream is taken; the stamped copy is
// wrapped only after the stream is released, so that nothing the new
// object's allocation may run can meet the stream held.
py::object record(AdrStreamValue& self, py::handle decision) {
    AuthzDecision copy = kit::argument<AuthzDecision>(decision, "decision");
    AuthzDecision stamped = self.change()->record(std::move(copy));
    return kit::wrap(std::move(stamped));
}

py::str head(const AdrStream& stream) { return from_text(stream.head()); }
py::int_ count(const AdrStream& stream) { return py::int_(stream.count()); }

py::object sign_checkpoint(AdrStreamValue& self, py::handle anchor) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    auto checkpoint = self.read()->sign_checkpoint(signer);
    return kit::wrap(unwrap(std::move(checkpoint)));
}

// A list or tuple of records, read where they are: records never change, and
// no Python code runs between reading the sequence and folding it.
py::str replay(py::handle decisions) {
    const auto records = kit::argument_refs<AuthzDecision>(decisions, "decisions");
    return from_text(core::replay(records.values));
}

}  // namespace

template <>
void kit::define<AdrStreamValue>(kit::ClassBuilder<AdrStreamValue>& c) {
    c.describe("AdrStream",
               "A relying party's decision stream: it stamps each record with the next\n"
               "sequence number and folds its digest into a SHA-256 hash chain, so that a\n"
               "record later changed, removed or reordered shows. It keeps no records.");
    c.constructor<&construct>("()");
    c.method<&record>("record", "(self, decision)",
                      "Stamps and chains a copy of the record and returns it; the object passed in\n"
                      "keeps its own `seq`.");
    c.method<kit::reading<&head>>("head", "(self)", "The chain head, 64 lowercase hexadecimal digits.");
    c.method<kit::reading<&count>>("count", "(self)", "The number of records stamped so far.");
    c.method<&sign_checkpoint>("sign_checkpoint", "(self, anchor)",
                               "A checkpoint of the current count and head, signed by `anchor`.");
    c.static_method<&replay>("replay", "(decisions)",
                             "The head that a chain over these records yields, each with its own `seq`:\n"
                             "a stream's head exactly when they are its records, unchanged, complete and\n"
                             "in order.");
}

py::object make_adr_stream_class(py::module_&) { return kit::class_object<AdrStreamValue>(); }

}  // namespace orvane::python
