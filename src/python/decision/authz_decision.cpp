/*
 * Binds the core AuthzDecision as the Python AuthzDecision class, which has no constructor.
 * Records come from the static factories from_token, allow, deny and from_json;
 * with_accountability and with_verdicts return altered copies, and to_json and digest_hex
 * serialize a record. Each factory first converts every Python argument, then turns names into
 * core enumerations through to_kind, to_signal and to_verdict, which raise ValueError for an
 * unknown name, and only then calls core. Read-only properties turn each stored field back into
 * Python text, int, list or None.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/rfc3339.hpp"
#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/decision/decision.hpp"
#include "python/delegation/token.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::AuthzDecision;
using core::Decision;
using core::DecisionKind;
using core::Signal;

// Any text core::parse_decision_kind does not recognise raises ValueError, with the text appended
// as given after "unknown decision kind: ".
DecisionKind to_kind(const std::string& text) {
    const auto kind = core::parse_decision_kind(text);
    if (!kind) raise_value_error("unknown decision kind: " + text);
    return *kind;
}

// Signals follow the same pattern: an unrecognised name raises ValueError rather than falling back
// to a default signal.
Signal to_signal(const std::string& text) {
    const auto signal = core::parse_signal(text);
    if (!signal) raise_value_error("unknown signal: " + text);
    return *signal;
}

// None stays None without parsing; any other text must name a decision that core::parse_decision
// knows, or a ValueError quotes it.
std::optional<Decision> to_verdict(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto verdict = core::parse_decision(*text);
    if (!verdict) {
        raise_value_error("unknown decision " + base::quoted_literal(*text) + " (expected \"allow\" or \"deny\")");
    }
    return verdict;
}

// The reverse of to_verdict: no verdict gives None, otherwise the verdict's name.
py::object from_optional_verdict(const std::optional<Decision>& verdict) {
    if (!verdict) return py::none();
    return from_text(core::decision_name(*verdict));
}

// Every argument is read before any is interpreted, so a wrong type is
// reported ahead of an unknown name. With `allow` the record is returned as
// the check succeeded and `signal` and `reason` are not looked at.
py::object from_token(py::handle kind, py::handle token, py::handle action, py::handle allow, py::handle signal,
                      py::handle reason) {
    // Conversions run in signature order; action and reason stay non-const so they can be moved
    // into the record.
    const std::string kind_text = to_text(kind, "kind");
    const core::DelegationToken& presented = kit::argument<core::DelegationToken>(token, "token");
    std::optional<std::string> action_text = to_text_or_none(action, "action");
    const bool allowed = to_bool(allow, "allow");
    const std::optional<std::string> signal_text = to_text_or_none(signal, "signal");
    std::optional<std::string> reason_text = to_text_or_none(reason, "reason");
    // The kind is judged before the record is built, so an unknown kind raises before core sees
    // the token.
    const DecisionKind decision_kind = to_kind(kind_text);
    // Core builds the record from the token and action with an empty signal list; the deny branch
    // below overwrites only the decision, the signals and the reason.
    AuthzDecision record = unwrap(AuthzDecision::from_token(decision_kind, presented, std::move(action_text), {}));
    if (!allowed) {
        record.decision = Decision::Deny;
        // The signal list is replaced by exactly one entry. For example, allow=False with
        // signal=None gives signals ["other"]. A signal name is parsed only here, so an unknown
        // name raises only when the record denies.
        record.signals = {signal_text ? to_signal(*signal_text) : Signal::Other};
        // reason may be None, so a denied record can carry no reason text.
        record.reason = std::move(reason_text);
    }
    return kit::wrap(std::move(record));
}

// Both arguments are converted before the kind name is parsed, so a non-text subject_did is
// reported ahead of an unknown kind.
py::object allow(py::handle kind, py::handle subject_did) {
    const std::string kind_text = to_text(kind, "kind");
    std::string subject = to_text(subject_did, "subject_did");
    const DecisionKind decision_kind = to_kind(kind_text);
    return kit::wrap(unwrap(AuthzDecision::bare(decision_kind, std::move(subject), Decision::Allow, {}, std::nullopt)));
}

// All four texts are converted first, then the kind is judged before the signal, so with two bad
// names the kind's error wins; here signal and reason go through to_text, not to_text_or_none.
py::object deny(py::handle kind, py::handle subject_did, py::handle signal, py::handle reason) {
    const std::string kind_text = to_text(kind, "kind");
    std::string subject = to_text(subject_did, "subject_did");
    const std::string signal_text = to_text(signal, "signal");
    std::string reason_text = to_text(reason, "reason");
    const DecisionKind decision_kind = to_kind(kind_text);
    const Signal raised = to_signal(signal_text);
    return kit::wrap(unwrap(AuthzDecision::deny(decision_kind, std::move(subject), raised, std::move(reason_text))));
}

// Parse failures leave through unwrap_json, so only a complete record is wrapped.
py::object from_json(py::handle s) { return kit::wrap(unwrap_json(AuthzDecision::from_json(text_view(s, "s")))); }

// All four fields are replaced at once; None clears.
py::object with_accountability(const AuthzDecision& self, py::handle party, py::handle source, py::handle party_version,
                               py::handle party_commitment) {
    std::optional<std::string> party_text = to_text_or_none(party, "party");
    std::optional<std::string> source_text = to_text_or_none(source, "source");
    std::optional<std::uint64_t> version;
    // A given party_version is converted to an unsigned 64-bit value; None leaves version empty,
    // which clears the record's version.
    if (!party_version.is_none()) version = to_u64(party_version, "party_version");
    std::optional<std::string> commitment = to_text_or_none(party_commitment, "party_commitment");
    // self is copied first, so the chain of with_ calls alters only the copy and the original
    // record is never changed; the version and the commitment are set by one call.
    return kit::wrap(AuthzDecision(self)
                         .with_accountable_party(std::move(party_text))
                         .with_accountability_source(std::move(source_text))
                         .with_party_record(version, std::move(commitment)));
}

py::object with_verdicts(const AuthzDecision& self, py::handle evaluation, py::handle admission) {
    const std::optional<std::string> evaluation_text = to_text_or_none(evaluation, "evaluation");
    const std::optional<std::string> admission_text = to_text_or_none(admission, "admission");
    // Both texts are converted before either is parsed, so a wrong type in admission wins over an
    // unknown name in evaluation.
    const std::optional<Decision> evaluated = to_verdict(evaluation_text);
    const std::optional<Decision> admitted = to_verdict(admission_text);
    // Only the copy's two verdict fields are set; decision, signals and every other field keep the
    // values of self.
    AuthzDecision copy = self;
    copy.evaluation = evaluated;
    copy.admission = admitted;
    return kit::wrap(std::move(copy));
}

py::str to_json(const AuthzDecision& self) { return from_text(self.to_json()); }
py::str digest_hex(const AuthzDecision& self) { return from_text(self.digest_hex()); }

py::str id(const AuthzDecision& self) { return from_text(self.id); }
// seq is read as stored, so a record made here shows 0 until an AdrStream stamps a copy.
py::int_ seq(const AuthzDecision& self) { return py::int_(self.seq); }
py::str timestamp(const AuthzDecision& self) { return from_text(base::format_rfc3339_offset(self.timestamp)); }
py::str kind(const AuthzDecision& self) { return from_text(core::decision_kind_name(self.kind)); }
py::str decision(const AuthzDecision& self) { return from_text(core::decision_name(self.decision)); }
// allowed is derived from decision rather than stored, so the two properties always agree.
bool allowed(const AuthzDecision& self) { return self.decision == Decision::Allow; }
py::str subject_did(const AuthzDecision& self) { return from_text(self.subject_did); }
py::str root_agent_did(const AuthzDecision& self) { return from_text(self.root_agent_did); }
py::str issuer_did(const AuthzDecision& self) { return from_text(self.issuer_did); }
py::str vc_id(const AuthzDecision& self) { return from_text(self.vc_id); }
py::object action(const AuthzDecision& self) { return from_optional_text(self.action); }
py::object principal_did(const AuthzDecision& self) { return from_optional_text(self.principal_did); }
py::object accountable_party(const AuthzDecision& self) { return from_optional_text(self.accountable_party); }
py::object accountability_source(const AuthzDecision& self) { return from_optional_text(self.accountability_source); }
py::object party_commitment(const AuthzDecision& self) { return from_optional_text(self.party_commitment); }
py::object evaluation(const AuthzDecision& self) { return from_optional_verdict(self.evaluation); }
py::object admission(const AuthzDecision& self) { return from_optional_verdict(self.admission); }
py::int_ depth(const AuthzDecision& self) { return py::int_(self.depth); }
py::int_ max_depth(const AuthzDecision& self) { return py::int_(self.max_depth); }
py::object reason(const AuthzDecision& self) { return from_optional_text(self.reason); }

// Converted by hand because the optional holds an integer, not text: no version gives None,
// otherwise a Python int.
py::object party_version(const AuthzDecision& self) {
    if (!self.party_version) return py::none();
    return py::int_(*self.party_version);
}

// Each signal is turned into its name in stored order, and a new list is built on every read, so
// callers cannot alter the record's signals.
py::list signals(const AuthzDecision& self) {
    py::list out;
    for (const Signal signal : self.signals) out.append(from_text(core::signal_name(signal)));
    return out;
}

// The subject is quoted with quoted_literal while kind and decision are shown bare, for example
// AuthzDecision(kind=verify, decision=deny, subject=..., seq=0).
py::str repr(const AuthzDecision& self) {
    return from_text("AuthzDecision(kind=" + std::string(core::decision_kind_name(self.kind)) +
                     ", decision=" + std::string(core::decision_name(self.decision)) +
                     ", subject=" + base::quoted_literal(self.subject_did) + ", seq=" + std::to_string(self.seq) + ")");
}

}  // namespace

// The class is registered without a constructor, so Python code gets records only from the static
// methods or from other bindings that wrap one.
template <>
void kit::define<AuthzDecision>(kit::ClassBuilder<AuthzDecision>& c) {
    c.describe("AuthzDecision",
               "The accountable record of one authorization decision: what was decided, about\n"
               "which agent and chain, under whose credential, with which signals and reason.\n"
               "Records never change; methods that alter one return a new record.");
    c.static_method<&from_token>("from_token", "(kind, token, action=None, allow=True, signal=None, reason=None)",
                                 "The record of a check run on a delegation token. With `allow` the decision is\n"
                                 "\"allow\" and `signal` and `reason` are ignored; otherwise it is \"deny\" with the\n"
                                 "one signal named by `signal` (\"other\" when None) and `reason` as given.");
    c.static_method<&allow>("allow", "(kind, subject_did)",
                            "An \"allow\" record for a subject, with no token, signals or reason.");
    c.static_method<&deny>("deny", "(kind, subject_did, signal, reason)",
                           "A \"deny\" record for a subject with one signal and a reason, with no token.");
    c.static_method<&from_json>("from_json", "(s)",
                                "Reads a record from its JSON form; raises ValueError \"SerializationError: ...\".");
    c.method<&with_accountability>("with_accountability",
                                   "(self, party, source=None, party_version=None, party_commitment=None)",
                                   "A copy with the accountable party, its source, the ownership record's version\n"
                                   "and its commitment replaced, all four at once; None clears a field.");
    c.method<&with_verdicts>("with_verdicts", "(self, evaluation=None, admission=None)",
                             "A copy with the execution-time evaluation and admission verdicts (\"allow\",\n"
                             "\"deny\" or None) replaced; `decision` is not touched.");
    c.method<&to_json>("to_json", "(self)", "The record as compact JSON.");
    c.method<&digest_hex>("digest_hex", "(self)",
                          "SHA-256 over the record's framed fields (not `seq`, not the fraction of the\n"
                          "second), as 64 lowercase hexadecimal digits.");
    c.property<&id>("id", "The record identifier: \"urn:adr:\" and 32 hexadecimal digits.");
    c.property<&seq>("seq", "The position a stream gave the record; 0 until one records it.");
    c.property<&timestamp>("timestamp", "When the record was made, as RFC 3339 text with the offset +00:00.");
    c.property<&kind>("kind",
                      "The operation decided: \"mint\", \"attenuate\", \"verify\", \"verify_rooted\",\n"
                      "\"presentation\" or \"revocation\".");
    c.property<&decision>("decision", "\"allow\" or \"deny\".");
    c.property<&allowed>("allowed", "Whether the decision is \"allow\".");
    c.property<&subject_did>("subject_did", "The agent the decision is about: the token's last holder.");
    c.property<&root_agent_did>("root_agent_did", "The agent at the root of the delegation chain; empty without one.");
    c.property<&issuer_did>("issuer_did", "The organisation that issued the credential; empty without a token.");
    c.property<&vc_id>("vc_id", "The credential's identifier; empty without a token.");
    c.property<&action>("action", "The action requested, or None.");
    c.property<&principal_did>("principal_did", "The principal whose authority was exercised, or None.");
    c.property<&accountable_party>("accountable_party", "Who answers for the decision, or None.");
    c.property<&accountability_source>("accountability_source", "How firmly the accountable party is known, or None.");
    c.property<&party_version>("party_version", "The revision of the ownership record naming the party, or None.");
    c.property<&party_commitment>("party_commitment", "The commitment to that ownership record, or None.");
    c.property<&evaluation>("evaluation",
                            "Whether execution-time approval evidence verified: \"allow\", \"deny\" or None.");
    c.property<&admission>("admission",
                           "Whether that evidence's reliance unit was admitted: \"allow\", \"deny\" or None.");
    c.property<&depth>("depth", "The token's delegation depth: its hops minus one.");
    c.property<&max_depth>("max_depth", "The token's maximum delegation depth.");
    c.property<&signals>("signals", "The security signals raised, in order (a new list on every read).");
    c.property<&reason>("reason", "The reason text, or None.");
    c.repr<&repr>();
}

// Returns the class object the kit builds from the definition above.
py::object make_authz_decision_class(py::module_&) { return kit::class_object<AuthzDecision>(); }

}  // namespace orvane::python
