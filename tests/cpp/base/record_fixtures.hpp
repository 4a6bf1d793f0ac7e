/*
 * Declares small test records and enumerations and registers them with the record layer through
 * Enumeration and Record specializations. Each Enumeration gives the wire names of its
 * enumerators. Each Record gives a record name, which appears in read errors such as "expected
 * struct Gate", and a tuple of field descriptors. The tuple order is the order fields are written,
 * and the order elements are expected when a record is read from an array. The fixtures cover
 * required, optional, defaulted, omitted-when-default, skipped-by-predicate, flattened and
 * hex-coded fields. sample_principal and sample_subject give the tests shared starting values.
 */
#pragma once

// Small records in the shapes the system's records take: a plain two-field
// record, one with every kind of presence, enumerations of two and three
// values, a record with flattened fields, custom codecs.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"

namespace fixtures {

using orvane::base::Bytes;
using orvane::base::Instant;

enum class Kind : std::uint8_t { Human, Workload };
enum class Origin : std::uint8_t { Asserted, Policy, Attested };
enum class Algorithm : std::uint8_t { Ed25519, P256 };

// The smallest record: two required strings, used for most reader error cases. The defaulted
// operator== lets tests compare whole values after a round trip.
struct Gate {
    std::string kind;
    std::string tool;
    bool operator==(const Gate&) const = default;
};

// status_list_index is read as u64, so a negative number or one past 18446744073709551615 is
// refused.
struct Status {
    std::string id;
    std::string type;
    std::string status_purpose;
    std::uint64_t status_list_index = 0;
    std::string status_list_credential;
    bool operator==(const Status&) const = default;
};

// kind and entitlement_source start at Human and Asserted, the values that omit_when_default
// leaves out of the written form.
struct Principal {
    std::string principal_did;
    Kind kind = Kind::Human;
    Origin entitlement_source = Origin::Asserted;
    std::string issuer;
    std::string subject;
    Instant authorized_at;
    Instant expires_at;
    std::vector<std::string> scope_consented;
    std::vector<std::string> resource_authority;
    bool operator==(const Principal&) const = default;
};

// Claims is never written as an object of its own, because Subject flattens it and its members sit
// beside the subject's id.
struct Claims {
    std::vector<std::string> tools;
    std::optional<std::vector<std::string>> resources;
    std::optional<std::uint32_t> budget_usd;
    std::uint32_t max_delegation_depth = 0;
    std::uint64_t valid_for_secs = 0;
    std::uint8_t autonomy_level = 0;
    std::optional<std::string> model_version;
    Origin accountability_source = Origin::Asserted;
    std::optional<Principal> on_behalf_of;
    std::vector<Gate> required_gates;
    bool operator==(const Claims&) const = default;
};

struct Subject {
    std::string id;
    Claims claims;
    bool operator==(const Subject&) const = default;
};

// Algorithm names are matched case-sensitively on read, so "ed25519" is refused.
struct Key {
    Algorithm algorithm = Algorithm::Ed25519;
    Bytes bytes;
    bool operator==(const Key&) const = default;
};

enum class Format : std::uint8_t { LinkedData, SdJwt };

struct Document {
    std::vector<std::string> context;
    std::string id;
    Instant created;
    std::optional<Status> status;
    Format format = Format::LinkedData;
    bool operator==(const Document&) const = default;
};

// extra holds any JSON value, and its object members come out sorted by key when written.
struct Loose {
    std::string name;
    nlohmann::json extra;
    bool operator==(const Loose&) const = default;
};

// No equality operator: the layer must not need one.
struct Labels {
    // counts is keyed by text, is written in key order, and is refused on read when a key repeats.
    std::map<std::string, std::uint32_t> counts;
    std::optional<Gate> gate;
};

// Predicate for skip_if on required_gates: an empty list is left out of the output instead of
// being written as [].
inline bool no_gates(const std::vector<Gate>& gates) { return gates.empty(); }

}  // namespace fixtures

namespace orvane::base {

template <>
struct Enumeration<fixtures::Kind> {
    // Tests write and read each enumerator as the name in the same position, for example
    // Kind::Workload as "workload". Reordering either the enumerators or the names changes the
    // encoding.
    static constexpr std::array<std::string_view, 2> names{"human", "workload"};
};
template <>
struct Enumeration<fixtures::Origin> {
    static constexpr std::array<std::string_view, 3> names{"asserted", "policy", "attested"};
};
template <>
struct Enumeration<fixtures::Algorithm> {
    static constexpr std::array<std::string_view, 2> names{"Ed25519", "P256"};
};
template <>
struct Enumeration<fixtures::Format> {
    // Wire names need not spell the enumerator, so LinkedData is written "w3c-linked-data".
    static constexpr std::array<std::string_view, 2> names{"w3c-linked-data", "sd-jwt-vc"};
};

template <>
struct Record<fixtures::Gate> {
    // name is what read errors print, as in "expected struct Gate with 2 elements".
    static constexpr std::string_view name = "Gate";
    static constexpr auto fields =
        std::make_tuple(required("kind", &fixtures::Gate::kind), required("tool", &fixtures::Gate::tool));
};

template <>
struct Record<fixtures::Status> {
    static constexpr std::string_view name = "CredentialStatus";
    static constexpr auto fields =
        std::make_tuple(required("id", &fixtures::Status::id), required("type", &fixtures::Status::type),
                        required("status_purpose", &fixtures::Status::status_purpose),
                        required("status_list_index", &fixtures::Status::status_list_index),
                        required("status_list_credential", &fixtures::Status::status_list_credential));
};

template <>
struct Record<fixtures::Principal> {
    using P = fixtures::Principal;
    static constexpr std::string_view name = "PrincipalAuthorization";
    // kind and entitlement_source are left out when they hold Human and Asserted. The two trailing
    // lists take an empty default when missing, but they lack omit_when_default, so they are
    // written even when empty, for example resource_authority as []. In array form these trailing
    // defaulted lists may be left off.
    static constexpr auto fields = std::make_tuple(
        required("principal_did", &P::principal_did), defaulted("kind", &P::kind).omit_when_default(),
        defaulted("entitlement_source", &P::entitlement_source).omit_when_default(), required("issuer", &P::issuer),
        required("subject", &P::subject), required("authorized_at", &P::authorized_at),
        required("expires_at", &P::expires_at), defaulted("scope_consented", &P::scope_consented),
        defaulted("resource_authority", &P::resource_authority));
};

template <>
struct Record<fixtures::Claims> {
    using C = fixtures::Claims;
    static constexpr std::string_view name = "CapabilityClaims";
    // Four presence rules meet here. resources and on_behalf_of vanish when absent. budget_usd and
    // model_version are written as null when absent. accountability_source vanishes at Asserted.
    // required_gates vanishes whenever no_gates holds.
    static constexpr auto fields = std::make_tuple(
        required("tools", &C::tools), optional("resources", &C::resources).omit_when_absent(),
        optional("budget_usd", &C::budget_usd), required("max_delegation_depth", &C::max_delegation_depth),
        required("valid_for_secs", &C::valid_for_secs), required("autonomy_level", &C::autonomy_level),
        optional("model_version", &C::model_version),
        defaulted("accountability_source", &C::accountability_source).omit_when_default(),
        optional("on_behalf_of", &C::on_behalf_of).omit_when_absent(),
        defaulted("required_gates", &C::required_gates).skip_if(&fixtures::no_gates));
};

template <>
struct Record<fixtures::Subject> {
    static constexpr std::string_view name = "CredentialSubject";
    // flatten merges the claim members into the subject's own object. The reader checks id while
    // scanning, then reads the claims from the held members once the object closes.
    static constexpr auto fields =
        std::make_tuple(required("id", &fixtures::Subject::id), flatten(&fixtures::Subject::claims));
};

template <>
struct Record<fixtures::Key> {
    static constexpr std::string_view name = "PublicKey";
    // HexBytes writes lowercase hex, for example {0xAB, 0x01} as "ab01", and accepts uppercase on
    // read.
    static constexpr auto fields = std::make_tuple(required("algorithm", &fixtures::Key::algorithm),
                                                   required<HexBytes>("bytes", &fixtures::Key::bytes));
};

template <>
struct Record<fixtures::Document> {
    using D = fixtures::Document;
    static constexpr std::string_view name = "Document";
    // "@context" is a key no C++ member name can spell. In array form only the trailing defaulted
    // format may be left off; a three-element array is refused even though status is optional.
    static constexpr auto fields =
        std::make_tuple(required("@context", &D::context), required("id", &D::id), required("created", &D::created),
                        optional("status", &D::status), defaulted("format", &D::format).omit_when_default());
};

template <>
struct Record<fixtures::Loose> {
    static constexpr std::string_view name = "Loose";
    static constexpr auto fields =
        std::make_tuple(required("name", &fixtures::Loose::name), required("extra", &fixtures::Loose::extra));
};

template <>
struct Record<fixtures::Labels> {
    static constexpr std::string_view name = "Labels";
    // Labels{} is written as {"counts":{}}: the empty map still appears, but an absent gate does
    // not.
    static constexpr auto fields = std::make_tuple(defaulted("counts", &fixtures::Labels::counts),
                                                   optional("gate", &fixtures::Labels::gate).omit_when_absent());
};

}  // namespace orvane::base

namespace fixtures {

// Leaves kind and entitlement_source at their defaults so writers omit them. expires_at carries
// 120'000'000 ns, written as ".120".
inline Principal sample_principal() {
    Principal p;
    p.principal_did = "did:web:idp";
    p.issuer = "https://idp";
    p.subject = "alice";
    p.authorized_at = Instant{1'700'000'000, 0};
    p.expires_at = Instant{1'700'003'600, 120'000'000};
    p.scope_consented = {"read"};
    return p;
}

// Leaves every optional claim absent and the gate list empty. The compact form therefore shows
// only budget_usd and model_version as null.
inline Subject sample_subject() {
    Subject s;
    s.id = "did:key:z6Mk";
    s.claims.tools = {"search", "mail"};
    s.claims.max_delegation_depth = 2;
    s.claims.valid_for_secs = 3600;
    s.claims.autonomy_level = 1;
    return s;
}

}  // namespace fixtures
