#pragma once

// The credential's document forms: indented JSON text, CBOR (as proof-of-
// possession presentations carry it), and the subject's JSON value, whose
// compact text is the subject's part of the signing payload.
//
// A reader of an enclosing CBOR document reads the credential from its own
// source with base::Codec<CapabilityCredential>::read, which leaves the
// source just past the credential's last byte.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/record/cbor_record.hpp"
#include "base/record/json_record.hpp"
#include "core/credential/credential.hpp"
#include "core/error.hpp"

namespace orvane::core {

// Two-space indented JSON text, keys in field order.
std::string credential_to_json(const CapabilityCredential& credential);

// Exactly one JSON document, whitespace around it allowed. Failures are the
// Json kind with the line and column where the reader stopped.
std::expected<CapabilityCredential, Error> credential_from_json(std::string_view text);

// Appends the CBOR form: shortest heads, definite lengths except the
// subject's indefinite-length map, no tags.
void write_credential_cbor(base::Bytes& out, const CapabilityCredential& credential);

// The first credential form at the start of `input`; what follows it is
// ignored. Failures are the Cbor kind.
std::expected<CapabilityCredential, Error> credential_from_cbor(base::ByteView input, base::CborLimits limits = {});

// The subject as a JSON value whose objects order their members by key, the
// dates in the "Z" form: every byte of its compact text is signed.
nlohmann::json subject_to_json_value(const CredentialSubject& subject);

// A subject from a JSON value assembled elsewhere (an SD-JWT's disclosed
// claims); the failure has no position.
std::expected<CredentialSubject, base::JsonError> subject_from_json_value(const nlohmann::json& value);

}  // namespace orvane::core
