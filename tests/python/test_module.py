import inspect
import subprocess
import sys
import textwrap

import pytest

import orvane

EXCEPTIONS = [
    ("OrvaneError", Exception),
    ("DidError", "OrvaneError"),
    ("CredentialError", "OrvaneError"),
    ("CredentialExpiredError", "CredentialError"),
    ("CredentialRevokedError", "CredentialError"),
    ("DelegationError", "OrvaneError"),
    ("ScopeWideningError", "DelegationError"),
    ("TokenExpiredError", "DelegationError"),
    ("ActionDeniedError", "DelegationError"),
    ("ProofOfPossessionError", "DelegationError"),
    ("PrincipalMismatchError", "DelegationError"),
    ("RevocationError", "OrvaneError"),
    ("SvidValidationError", "OrvaneError"),
    ("OidcValidationError", "OrvaneError"),
    ("ConsentViolationError", "CredentialError"),
    ("SerializationError", "OrvaneError"),
    ("ValidationError", "OrvaneError"),
]

# The module's names in registration order: every one of them is registered.
TABLE = """
__version__ PublicKey VerificationMethod DidDocument AgentIdentity TrustAnchor InMemoryResolver
CapabilityClaims CredentialStatus LinkedDataProof CapabilityCredential HumanAuthorization
OwnershipRecord HumanIdentity Scope Action ChainEntry DelegationChain DelegationToken Gate
ApprovalEvidence ConsumedApprovals ApproverEntry ApproverDirectory PopChallenge ProofOfPossession
Presentation SdJwt DisclosedCredential RevocationList RevocationRegistry default_list_size
TrustEntry TrustRegistry SignedTrustConfig SpiffeId ValidatedSvid SpiffeTrustBundle issue_from_svid
OidcProvider VerifiedHumanPrincipal issue_on_behalf_of JCS_PROFILE JCS_MAX_SAFE_INTEGER
jcs_canonicalize jcs_serialize_float jcs_precision_hazards MockOrg MockAgent FederationBridge
FederatedIdentity AuditLog AuditCompositor AuthzDecision AdrStream AdrCheckpoint EvidenceBundle
EvidenceReport RotationStatement KeyHistory IdentityConfig DelegationConfig TrustConfig OrvaneConfig
""".split() + [name for name, _ in EXCEPTIONS]


def test_all_lists_registered_names_in_table_order():
    names = orvane.__all__
    assert len(TABLE) == 81
    assert names[0] == "__version__"
    assert names[-17:] == [name for name, _ in EXCEPTIONS]
    positions = [TABLE.index(name) for name in names]
    assert positions == sorted(positions)
    assert len(set(names)) == len(names)
    for name in names:
        assert hasattr(orvane, name)
    assert names == TABLE


def test_constants():
    assert orvane.__version__ == "0.1.0"
    assert orvane.JCS_PROFILE == "orvane-jcs-v1"
    assert orvane.JCS_MAX_SAFE_INTEGER == 9007199254740991
    assert type(orvane.JCS_MAX_SAFE_INTEGER) is int
    assert orvane.__doc__ == ""


@pytest.mark.parametrize("name, base", EXCEPTIONS)
def test_exception_tree(name, base):
    cls = getattr(orvane, name)
    expected_base = base if isinstance(base, type) else getattr(orvane, base)
    assert cls.__bases__ == (expected_base,)
    assert cls.__module__ == "orvane"
    assert cls.__name__ == name
    assert cls.__doc__ is None
    assert not issubclass(cls, (ValueError, TypeError, RuntimeError))
    # Ordinary exception classes: constructible and subclassable by callers.
    raised = cls("message")
    assert raised.args == ("message",)
    type("Sub", (cls,), {})


def test_functions_belong_to_the_module_and_carry_text_signatures():
    for name in ("jcs_canonicalize", "jcs_serialize_float", "jcs_precision_hazards"):
        function = getattr(orvane, name)
        assert function.__module__ == "orvane"
        assert str(inspect.signature(function)) == "(value)"
        assert function.__text_signature__ == "(value)"
        assert function(value=1) == function(1)
        with pytest.raises(TypeError):
            function()
        with pytest.raises(TypeError):
            function(1, 2)
        with pytest.raises(TypeError):
            function(other=1)


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )


def test_module_exports_only_its_entry_point():
    # Symbols the linked libraries leave visible would bind to another
    # extension's copy of the same library loaded into the interpreter.
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", orvane.__file__], capture_output=True, text=True, check=True
    )
    exported = [line.split()[-1] for line in listing.stdout.splitlines() if line.strip()]
    assert exported == ["PyInit_orvane"]


def test_second_initialisation_fails_and_the_first_module_keeps_working():
    result = run_python(
        """
        import sys, orvane
        first = orvane
        del sys.modules["orvane"]
        try:
            import orvane
        except ImportError as error:
            print("ImportError", error)
        print(first.jcs_canonicalize({"b": 1, "a": 2}))
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("ImportError ")
    assert lines[1] == '{"a":2,"b":1}'


def test_method_signatures_survive_binding():
    # A method's self is filled by binding: the bound method's signature must
    # not name it, whichever way the class is bound (a pybind11 method is a
    # plain function bound by the class; a binding-kit method is a method
    # descriptor whose text signature marks self with "$").
    for name in orvane.__all__:
        cls = getattr(orvane, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        for attribute, member in vars(cls).items():
            if attribute.startswith("__") or not callable(member) or isinstance(member, (staticmethod, classmethod)):
                continue
            text = getattr(member, "__text_signature__", None)
            if text is None or type(getattr(cls, attribute)).__name__ == "builtin_function_or_method":
                continue  # static methods of the kit
            unbound = inspect.signature(getattr(cls, attribute))
            assert list(unbound.parameters)[0] == "self", f"{name}.{attribute}: {unbound}"
            if type(member).__name__ == "method_descriptor":
                assert text.startswith("($self"), f"{name}.{attribute}: {text}"
            else:
                assert not text.startswith("($self"), f"{name}.{attribute}: {text}"


def test_bound_method_signature():
    identity = orvane.AgentIdentity.create_did_key()
    assert str(inspect.signature(identity.verify)) == "(message, signature)"
    assert str(inspect.signature(orvane.AgentIdentity.verify)) == "(self, /, message, signature)"
