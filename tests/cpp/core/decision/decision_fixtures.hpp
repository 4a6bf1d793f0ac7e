/*
 * Builds byte strings for the decision tests and hashes them. A `Framing` starts with a tag
 * written raw, then appends little-endian integers, length-prefixed texts and flag-prefixed
 * optionals, and `digest` hashes the whole buffer with SHA-256. The hand digests call these
 * builders in the table's order. The two record builders supply the inputs that the digest and
 * JSON tests compare against. `made` turns a failed `std::expected` into an exception so a test
 * stops with the error's message.
 */
#pragma once

// What the decision-record tests share: records with fixed values (every
// optional field present, or none), and the record digest, the chain step and
// the checkpoint payload framed by hand, byte by byte, from the published
// layout, without the library's framing helper.

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/decision/authz_decision.hpp"
#include "core/error.hpp"

namespace orvane::fixtures {

class Framing {
public:
    // The tag has no length prefix, so two tags where one is a prefix of the other could frame the
    // same bytes.
    explicit Framing(std::string_view tag) { raw(tag); }

    Framing& raw(std::string_view bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Framing& raw(base::ByteView bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Framing& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    // The low byte comes first, and only `width` bytes are written. For example, 7 at width 4
    // gives 07 00 00 00, and any bits above `width` bytes are dropped.
    Framing& le(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // The length is eight bytes, little-endian. For example, "read" becomes 04 followed by seven
    // zero bytes, then the four characters.
    Framing& text(std::string_view value) { return le(value.size(), 8).raw(value); }
    // A present value is the byte 0x01 followed by `text`. An absent value is the single byte
    // 0x00.
    Framing& optional_text(const std::optional<std::string>& value) {
        return value ? byte(0x01).text(*value) : byte(0x00);
    }

    base::Sha256Digest digest() const { return base::sha256(bytes_); }

private:
    base::Bytes bytes_;
};

// Any value other than `Allow` is framed as "deny".
inline std::string_view verdict_text(core::Decision d) { return d == core::Decision::Allow ? "allow" : "deny"; }

// Items 1 to 22 of the record digest's table, in its order.
inline base::Sha256Digest hand_record_digest(const core::AuthzDecision& r, std::string_view kind_text,
                                             const std::vector<std::string>& signal_texts) {
    Framing f("orvane-adr-record-v2");
    // The signed seconds are cast to `uint64_t`, so negative instants are written in two's
    // complement. The nanoseconds are not framed at all.
    f.text(r.id).le(static_cast<std::uint64_t>(r.timestamp.unix_seconds), 8).text(kind_text);
    f.text(verdict_text(r.decision)).text(r.subject_did).text(r.root_agent_did).text(r.issuer_did).text(r.vc_id);
    // The signal count comes from `signal_texts`, not from `r.signals`, so callers must pass texts
    // that match the record's signals.
    f.text(r.action.value_or("")).le(r.depth, 4).le(r.max_depth, 4).le(signal_texts.size(), 8);
    for (const std::string& s : signal_texts) f.text(s);
    f.text(r.reason.value_or(""));
    f.optional_text(r.principal_did).optional_text(r.accountable_party).optional_text(r.accountability_source);
    // Written inline rather than through `optional_text`, because the value is an integer of eight
    // bytes and not a length-prefixed text.
    if (r.party_version) {
        f.byte(0x01).le(*r.party_version, 8);
    } else {
        f.byte(0x00);
    }
    f.optional_text(r.party_commitment);
    // `evaluation` comes before `admission`, each with a presence byte and then its verdict text.
    for (const auto& verdict : {r.evaluation, r.admission}) {
        if (verdict) {
            f.byte(0x01).text(verdict_text(*verdict));
        } else {
            f.byte(0x00);
        }
    }
    return f.digest();
}

inline base::Sha256Digest hand_chain_step(const base::Sha256Digest& head, std::uint64_t seq,
                                          const base::Sha256Digest& record_digest) {
    // The previous head is 32 raw bytes with no length, followed by the sequence number as eight
    // bytes and the record digest as 32 raw bytes.
    return Framing("orvane-adr-chain-v1").raw(head).le(seq, 8).raw(record_digest).digest();
}

// The genesis head is the hash of the chain tag alone, with nothing appended.
inline base::Sha256Digest hand_genesis() { return Framing("orvane-adr-chain-v1").digest(); }

// 2024-05-01T12:00:00.123456789Z
inline constexpr base::Instant kStamp{1'714'564'800, 123'456'789};

// A record with every optional field present, texts that need escaping in
// JSON and integers at the top of their range.
inline core::AuthzDecision full_record() {
    core::AuthzDecision r;
    r.id = "urn:adr:00112233445566778899aabbccddeeff";
    // This is the largest `uint64_t`, so the JSON tests see the full unsigned range.
    r.seq = 18'446'744'073'709'551'615ULL;
    r.timestamp = kStamp;
    r.kind = core::DecisionKind::VerifyRooted;
    r.decision = core::Decision::Deny;
    r.subject_did = "did:key:z6MkLeaf";
    r.root_agent_did = "did:key:z6MkRoot";
    r.issuer_did = "did:web:org.example";
    r.vc_id = "urn:vc:orvane:1";
    // A quote, a newline and a two-byte UTF-8 character, all of which need escaping or care in
    // JSON.
    r.action = "deploy \"prod\"\n\u00e9";
    r.principal_did = "did:web:idp.example:u:alice";
    r.accountable_party = "release desk";
    r.party_version = 18'446'744'073'709'551'615ULL;
    r.party_commitment = "ab12";
    r.evaluation = core::Decision::Allow;
    r.admission = core::Decision::Deny;
    r.accountability_source = "attested";
    // This is the largest `uint32_t`.
    r.depth = 4'294'967'295U;
    r.max_depth = 7;
    r.signals = {core::Signal::Expired, core::Signal::Other, core::Signal::Expired};
    r.reason = "token expired\t\\";
    return r;
}

// Only what a bare record carries: no optional field, no signal.
inline core::AuthzDecision sparse_record() {
    // Fields not set here keep `AuthzDecision`'s defaults, which the JSON test expects as zero,
    // empty texts, no signals and absent optionals.
    core::AuthzDecision r;
    r.id = "urn:adr:ffeeddccbbaa99887766554433221100";
    r.timestamp = base::Instant{1'714'564'800, 0};
    r.kind = core::DecisionKind::Verify;
    r.decision = core::Decision::Allow;
    r.subject_did = "did:key:z6MkSubject";
    return r;
}

// The error's message becomes the exception text, so an unexpected failure shows why it failed
// instead of only failing to dereference.
template <class T>
T made(std::expected<T, core::Error> result) {
    if (!result) throw std::runtime_error(result.error().message());
    return std::move(*result);
}

}  // namespace orvane::fixtures
