#pragma once

// What other bindings need from the identity classes: the core values behind
// the Python objects, and the resolver's hand-over.
//
// PublicKey, VerificationMethod, DidDocument, AgentIdentity and TrustAnchor
// are kit classes holding their core values; `kit::wrap(value)` turns a core
// value into a new Python object, and the helpers below read one back with
// the argument-naming TypeError.

#include <pybind11/pybind11.h>

#include "core/identity/anchor.hpp"
#include "core/identity/did.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/key.hpp"
#include "core/identity/resolver.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"
#include "python/convert.hpp"

namespace orvane::python {

namespace py = pybind11;

// The Python InMemoryResolver: the map Python fills, until a trust registry
// takes it whole. Registrations and the hand-over take the borrow exclusively.
using ResolverObject = kit::Borrowed<core::ResolverHandOver>;

// The core value inside a Python object of the named class, or a TypeError
// "argument '{name}': '{type}' object cannot be converted to '{class}'". The
// reference lives as long as the Python object.
const core::AgentIdentity& to_agent_identity(py::handle value, const char* name);
const core::TrustAnchor& to_trust_anchor(py::handle value, const char* name);
const core::DidDocument& to_did_document(py::handle value, const char* name);
const core::PublicKey& to_public_key(py::handle value, const char* name);
ResolverObject& to_resolver(py::handle value, const char* name);

// Moves the resolver's whole map out and leaves the Python object consumed.
// A consumed resolver raises ValueError "resolver has already been bound to a
// TrustRegistry and can no longer be used"; a conflicting access RuntimeError.
core::InMemoryResolver take_in_memory_resolver(py::handle resolver, const char* name);

// "ed25519" or "p256": the algorithm names Python sees.
const char* algorithm_name(core::KeyAlgorithm algorithm);

namespace kit {

// Defined in did_document.cpp, identity.cpp and resolver.cpp.
template <>
void define<core::PublicKey>(ClassBuilder<core::PublicKey>& c);
template <>
void define<core::VerificationMethod>(ClassBuilder<core::VerificationMethod>& c);
template <>
void define<core::DidDocument>(ClassBuilder<core::DidDocument>& c);
template <>
void define<core::AgentIdentity>(ClassBuilder<core::AgentIdentity>& c);
template <>
void define<core::TrustAnchor>(ClassBuilder<core::TrustAnchor>& c);
template <>
void define<ResolverObject>(ClassBuilder<ResolverObject>& c);

}  // namespace kit

}  // namespace orvane::python
