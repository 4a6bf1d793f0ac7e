/*
 * Maps core error kinds onto a fixed tree of Python exception classes and turns caught C++
 * failures into Python errors. kSpecs lists the classes in the order of the Exc enumerators, so
 * one Exc value indexes both. exception_class creates a class on first request, creating its base
 * first, and caches it for the process. raise_error and its JSON variant pick the class through
 * class_of. translate_exception and restore_current_exception decide which Python error a caught
 * C++ exception becomes, using a BaseException-derived panic class for anything that is not
 * already a Python error.
 */
#include "python/errors.hpp"

#include <array>
#include <string>

#include "python/convert.hpp"

namespace orvane::python {
namespace {

// The tree, in registration order; each class names its base by index
// (a base always comes before its subclasses).
struct ExceptionSpec {
    const char* name;
    int base;  // -1: the built-in Exception
};

// Each enumerator's value is its position in kSpecs. Adding a class means adding the enumerator
// and the spec at the same position and raising kExceptionCount, or the names and bases shift.
enum Exc : int {
    OrvaneError,
    DidError,
    CredentialError,
    CredentialExpiredError,
    CredentialRevokedError,
    DelegationError,
    ScopeWideningError,
    TokenExpiredError,
    ActionDeniedError,
    ProofOfPossessionError,
    PrincipalMismatchError,
    RevocationError,
    SvidValidationError,
    OidcValidationError,
    ConsentViolationError,
    SerializationError,
    ValidationError,
};

// Bases are Exc values, so CredentialExpiredError's base 2 is CredentialError.
// ConsentViolationError also sits under CredentialError even though it is listed near the end.
constexpr ExceptionSpec kSpecs[kExceptionCount] = {
    {"OrvaneError", -1},
    {"DidError", OrvaneError},
    {"CredentialError", OrvaneError},
    {"CredentialExpiredError", CredentialError},
    {"CredentialRevokedError", CredentialError},
    {"DelegationError", OrvaneError},
    {"ScopeWideningError", DelegationError},
    {"TokenExpiredError", DelegationError},
    {"ActionDeniedError", DelegationError},
    {"ProofOfPossessionError", DelegationError},
    {"PrincipalMismatchError", DelegationError},
    {"RevocationError", OrvaneError},
    {"SvidValidationError", OrvaneError},
    {"OidcValidationError", OrvaneError},
    {"ConsentViolationError", CredentialError},
    {"SerializationError", OrvaneError},
    {"ValidationError", OrvaneError},
};

// Several kinds share a class: the five DID kinds all raise DidError, and RevocationListStale,
// Crypto and EntropyUnavailable fall back to the root OrvaneError.
Exc class_of(core::ErrorKind kind) {
    using K = core::ErrorKind;
    switch (kind) {
    case K::UnsupportedDidMethod:
    case K::ResolverRequired:
    case K::DidSignatureInvalid:
    case K::DidResolution:
    case K::InvalidKey: return DidError;
    case K::VcProof:
    case K::IssuerMismatch:
    case K::MalformedClaims: return CredentialError;
    case K::CredentialExpired: return CredentialExpiredError;
    case K::CredentialRevoked: return CredentialRevokedError;
    case K::ScopeWidening: return ScopeWideningError;
    case K::DelegationDepthExceeded:
    case K::BiscuitSignature:
    case K::TokenRootKeyMismatch: return DelegationError;
    case K::TokenExpired: return TokenExpiredError;
    case K::ActionDenied: return ActionDeniedError;
    case K::ProofOfPossessionFailed: return ProofOfPossessionError;
    case K::SvidValidation: return SvidValidationError;
    case K::OidcValidation: return OidcValidationError;
    case K::PrincipalMismatch:
    case K::ActingForMismatch: return PrincipalMismatchError;
    case K::ConsentViolation: return ConsentViolationError;
    case K::RevocationIndexOutOfBounds:
    case K::RevocationListSignatureInvalid: return RevocationError;
    case K::Json:
    case K::Cbor:
    case K::Base64: return SerializationError;
    case K::MissingField:
    case K::OutOfBounds: return ValidationError;
    case K::RevocationListStale:
    case K::Crypto:
    case K::EntropyUnavailable: return OrvaneError;
    }
    // Reached only for a kind value outside the enumerators, which then raises the root class.
    return OrvaneError;
}

}  // namespace

const char* exception_name(int index) { return kSpecs[index].name; }

// Classes are created lazily. Asking for ScopeWideningError first creates OrvaneError, then
// DelegationError, then ScopeWideningError itself, because each call recurses on the base index
// down to the root, whose base is the built-in Exception.
py::handle exception_class(int index) {
    // Kept for the life of the process; a failed import reuses what it made.
    static PyObject* classes[kExceptionCount] = {};
    if (classes[index] == nullptr) {
        const ExceptionSpec& spec = kSpecs[index];
        const py::handle base = spec.base < 0 ? py::handle(PyExc_Exception) : exception_class(spec.base);
        // The qualified name makes the class report itself as orvane followed by a dot and its
        // name.
        const std::string qualified = std::string("orvane.") + spec.name;
        classes[index] = PyErr_NewException(qualified.c_str(), base.ptr(), nullptr);
        // If creation fails, the Python error is already set and leaves as error_already_set. The
        // slot stays null, so a later call tries again.
        if (classes[index] == nullptr) throw py::error_already_set();
    }
    return classes[index];
}

py::handle exception_class_for(core::ErrorKind kind) { return exception_class(class_of(kind)); }

// The class is chosen by kind alone, and only the message text reaches the exception.
void raise_error(const core::Error& error) {
    const py::handle cls = exception_class_for(error.kind());
    raise_python_error(cls.ptr(), error.message());
}

void raise_json_as_value_error(const core::Error& error) {
    // raise_error does not return, so the next line runs only for a Json error carrying at least
    // one field; a Json error with no fields keeps SerializationError. With a first field of "bad
    // token at 3", the ValueError reads "SerializationError: bad token at 3".
    if (error.kind() != core::ErrorKind::Json || error.fields().empty()) raise_error(error);
    raise_value_error("SerializationError: " + error.fields().front());
}

py::handle panic_exception() {
    static PyObject* cls = nullptr;
    if (cls == nullptr) {
        const char* doc = "An internal fault of orvane: a broken invariant, never an ordinary error.";
        // Deriving from BaseException keeps the panic class out of except Exception handlers, and
        // the doc text becomes its docstring.
        cls = PyErr_NewExceptionWithDoc("orvane.PanicException", doc, PyExc_BaseException, nullptr);
        if (cls == nullptr) throw py::error_already_set();
    }
    return cls;
}

// Python errors, builtin exceptions and bad_alloc are rethrown untouched for the caller to map.
// Any other std::exception becomes the panic exception with its what() text, and a non-standard
// throw gets a fixed message; in those last two cases the function returns normally with the
// Python error set.
void translate_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const py::error_already_set&) {
        throw;
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        set_python_error(panic_exception().ptr(), e.what());
    } catch (...) {
        PyErr_SetString(panic_exception().ptr(), "unknown internal fault");
    }
}

void restore_current_exception() noexcept {
    try {
        // When translate_exception sets the panic error itself, it returns normally, none of the
        // handlers below runs, and the error stays set.
        translate_exception(std::current_exception());
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        // Any other throw out of translate_exception lands here, so the function still leaves a
        // Python error set.
        PyErr_SetString(PyExc_SystemError, "orvane: an internal fault could not be reported");
    }
}

}  // namespace orvane::python
