"""The rules every class of the module follows, checked over every class of
`__all__`: no Python code reaches an unbuilt object or ends the process, and
the classes follow the module's conventions."""

import subprocess
import sys
import textwrap

import pytest

import orvane

CLASSES = [
    name
    for name in orvane.__all__
    if isinstance(getattr(orvane, name), type) and not issubclass(getattr(orvane, name), BaseException)
]
FUNCTIONS = [name for name in orvane.__all__ if callable(getattr(orvane, name)) and name not in CLASSES
             and not (isinstance(getattr(orvane, name), type) and issubclass(getattr(orvane, name), BaseException))]

# One way to obtain an object of each class; a class added to the module
# without an entry here fails `test_every_class_has_a_sample`.
SAMPLES = """
import datetime as dt
from orvane import *
UTC = dt.timezone.utc
anchor = TrustAnchor.generate()
identity = AgentIdentity.create_did_key()
claims = CapabilityClaims(["search"], 1, 600)
grant = HumanAuthorization("did:web:idp.example:u:z1", "https://idp.example", "alice",
                           dt.datetime(2200, 1, 1, tzinfo=UTC))
credential = CapabilityCredential.issue(anchor, identity.did, claims)
sd_jwt = SdJwt.from_capability(anchor, identity.did, claims, 600)
revocations = RevocationList("https://status.example/1", anchor, 8)
registry = RevocationRegistry()
registry.register(revocations)
resolver = InMemoryResolver()
token = DelegationToken.mint(credential, Scope(["search"], None, 1), 600, identity)
import jwt
from cryptography.hazmat.primitives import serialization as ser
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
svid_key = Ed25519PrivateKey.generate()
svid = jwt.encode({"sub": "spiffe://td1/web", "exp": 4102444800}, svid_key, algorithm="EdDSA")
svid_bundle = SpiffeTrustBundle()
svid_bundle.add_ed25519_key(svid_key.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw))
bridge = FederationBridge()
bridge.add_domain_from_jwks("td1", svid_bundle.to_jwks(), "verified")
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey as IdpKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
import jwt as pyjwt
idp_key = IdpKey.generate()
oidc_provider = OidcProvider("https://idp.example", "client-1")
oidc_provider.add_ed25519_key(idp_key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw))
id_token = pyjwt.encode({"iss": "https://idp.example", "aud": "client-1", "sub": "alice", "exp": 4102444800},
                        idp_key, algorithm="EdDSA")
SAMPLE = {
    "PublicKey": lambda: identity.public_key,
    "VerificationMethod": lambda: identity.document().verification_method[0],
    "DidDocument": lambda: identity.document(),
    "AgentIdentity": lambda: identity,
    "TrustAnchor": lambda: anchor,
    "InMemoryResolver": lambda: resolver,
    "CapabilityClaims": lambda: claims,
    "CredentialStatus": lambda: CredentialStatus("https://status.example/1", 7),
    "LinkedDataProof": lambda: credential.proof,
    "CapabilityCredential": lambda: credential,
    "HumanAuthorization": lambda: grant,
    "OwnershipRecord": lambda: OwnershipRecord("team", 1, ["alice"], "00" * 32),
    "HumanIdentity": lambda: HumanIdentity.from_idp("https://idp.example", "alice"),
    "Scope": lambda: Scope(["search"], 5, 1).require_approval("search"),
    "Action": lambda: Action("search", "{}", "doc:1", identity.did),
    "ChainEntry": lambda: token.chain().entries[0],
    "DelegationChain": lambda: token.chain(),
    "DelegationToken": lambda: token,
    "Gate": lambda: Gate.approval("deploy"),
    "ApprovalEvidence": lambda: ApprovalEvidence.approve(Action("deploy", "{}"), "board", "chg-1", 0, anchor),
    "ConsumedApprovals": lambda: ConsumedApprovals(),
    "ApproverEntry": lambda: ApproverEntry("alice", identity.did, ["oncall"], 0),
    "ApproverDirectory": lambda: ApproverDirectory.seal([ApproverEntry("alice", identity.did)], 1, anchor),
    "PopChallenge": lambda: PopChallenge("did:example:rp"),
    "ProofOfPossession": lambda: token.prove_possession(PopChallenge(), identity),
    "Presentation": lambda: Presentation.create(token, credential, PopChallenge(), identity),
    "SdJwt": lambda: sd_jwt,
    "DisclosedCredential": lambda: SdJwt.verify_presentation(sd_jwt.present([]), anchor),
    "RevocationList": lambda: revocations,
    "RevocationRegistry": lambda: registry,
    "IdentityConfig": lambda: IdentityConfig("web", web_host="agents.example"),
    "DelegationConfig": lambda: DelegationConfig(2, 600, 3600),
    "TrustConfig": lambda: TrustConfig("verified"),
    "OrvaneConfig": lambda: OrvaneConfig.from_toml_str("[trust]\\nminimum_trust_level = 'verified'\\n"),
    "TrustEntry": lambda: TrustEntry(anchor.did, "Org A", anchor.public_key, "verified"),
    "TrustRegistry": lambda: TrustRegistry(),
    "SignedTrustConfig": lambda: TrustRegistry().export(anchor, 1),
    "SpiffeId": lambda: SpiffeId.parse("spiffe://td1/web"),
    "ValidatedSvid": lambda: svid_bundle.validate_jwt_svid(svid),
    "SpiffeTrustBundle": lambda: svid_bundle,
    "FederationBridge": lambda: bridge,
    "FederatedIdentity": lambda: bridge.validate(svid),
    "OidcProvider": lambda: oidc_provider,
    "VerifiedHumanPrincipal": lambda: oidc_provider.validate_id_token(id_token),
    "MockOrg": lambda: MockOrg("Org A"),
    "MockAgent": lambda: MockOrg("Org A").issue_agent(["search"]),
    "RotationStatement": lambda: RotationStatement.issue(anchor, TrustAnchor.generate()),
    "KeyHistory": lambda: KeyHistory.genesis(anchor),
    "AuthzDecision": lambda: AuthzDecision.from_token("verify", token, "search"),
    "AdrStream": lambda: AdrStream(),
    "AdrCheckpoint": lambda: AdrStream().sign_checkpoint(anchor),
    "AuditLog": lambda: AuditLog("flow", anchor.did),
    "AuditCompositor": lambda: AuditCompositor("flow"),
    "EvidenceBundle": lambda: EvidenceBundle.seal(anchor, "flow", []),
    "EvidenceReport": lambda: EvidenceBundle.seal(anchor, "flow", []).verify(anchor),
}
"""


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


def test_every_class_has_a_sample():
    result = run_python(SAMPLES + "\nprint(sorted(SAMPLE))\nfor make in SAMPLE.values(): make()\n")
    assert result.returncode == 0, result.stderr
    assert set(CLASSES) <= set(eval(result.stdout))


# Each way in, as the text of one expression on the class `cls` and an object
# `obj` of it; each must raise TypeError and leave the process running.
REFUSALS = [
    "object.__new__(cls)",
    "[base.__new__(cls) for base in cls.__mro__[1:]]",
    "pickle.dumps(obj, 0)",
    "pickle.dumps(obj, 1)",
    "pickle.dumps(obj, 2)",
    "pickle.dumps(obj)",
    "obj.__reduce__()",
    "obj.__reduce_ex__(0)",
    "obj.__reduce_ex__(2)",
    "object.__reduce__(obj)",
    "object.__reduce_ex__(obj, 0)",
    "obj.__getstate__()",
    "copyreg._reduce_ex(obj, 0)",
    "copy.copy(obj)",
    "copy.deepcopy(obj)",
]


@pytest.mark.parametrize("name", CLASSES)
def test_no_unbuilt_object_and_no_crash(name):
    # A crash would kill pytest itself; each class runs in its own process.
    code = SAMPLES + textwrap.dedent(
        f"""
        import copy, copyreg, pickle
        cls = {name}
        obj = SAMPLE["{name}"]()
        # Calling a base type between the class and object (none on the kit).
        bases = [f"cls.__mro__[{{i}}]()" for i in range(1, len(cls.__mro__) - 1)]
        for text in {REFUSALS!r} + bases:
            try:
                eval(text)
            except TypeError:
                print("TypeError", text)
            except BaseException as error:
                print(type(error).__name__, text, error)
            else:
                print("no error", text)
        # A bare __new__ is refused, or is the constructor itself (a class
        # whose constructor takes no argument) and builds a whole object.
        try:
            made = cls.__new__(cls)
        except TypeError:
            print("TypeError bare")
        else:
            repr(made)
            [getattr(made, a) for a in dir(made) if not a.startswith("_")]
            print("whole object" if type(made) is cls else "wrong type")
        repr(obj)
        print("alive")
        """
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == "alive"
    assert lines[: len(REFUSALS)] == ["TypeError " + text for text in REFUSALS]
    assert all(line.startswith("TypeError ") or line == "whole object" for line in lines[:-1])


@pytest.mark.parametrize("name", CLASSES)
def test_pickle_and_copy_name_the_class(name):
    result = run_python(
        SAMPLES
        + textwrap.dedent(
            f"""
            import copy, pickle
            obj = SAMPLE["{name}"]()
            for attempt in (lambda: pickle.dumps(obj, 0), lambda: copy.copy(obj), lambda: copy.deepcopy(obj),
                            obj.__reduce__):
                try:
                    attempt()
                except TypeError as error:
                    print(error)
            """
        )
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"cannot pickle '{name}' object"] * 4


# ---------------------------------------------------------------- conventions

@pytest.mark.parametrize("name", CLASSES)
def test_class_conventions(name):
    cls = getattr(orvane, name)
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "orvane" and cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls) and cls.__weakrefoffset__ == 0 and cls.__dictoffset__ == 0
    has_constructor = "__init__" in vars(cls) or cls.__text_signature__ is not None
    if has_constructor:
        assert cls.__text_signature__ is not None
        assert not (cls.__doc__ or "").startswith(name + "(")
        assert "\n--\n\n" not in (cls.__doc__ or "")


def test_kit_classes_refuse_construction_with_the_module_text():
    # The kit's refusals for a class without a constructor, and CPython's
    # own arity texts for the rest.
    with pytest.raises(TypeError, match=r"^Gate\(\) missing required argument 'kind' \(pos 1\)$"):
        orvane.Gate()
    with pytest.raises(TypeError, match=r"^Gate\(\) takes exactly 2 arguments \(3 given\)$"):
        orvane.Gate("a", "b", "c")
    with pytest.raises(TypeError, match=r"^Gate\(\) got an unexpected keyword argument 'x'$"):
        orvane.Gate("a", "b", x=1)
    with pytest.raises(TypeError, match=r"^Gate\(\) got multiple values for argument 'kind'$"):
        orvane.Gate("a", "b", kind="c")
    with pytest.raises(TypeError, match=r"^RevocationList\(\) takes at most 3 arguments \(4 given\)$"):
        orvane.RevocationList(1, 2, 3, 4)
    with pytest.raises(TypeError, match=r"^default_list_size\(\) takes no arguments \(1 given\)$"):
        orvane.default_list_size(1)
    with pytest.raises(TypeError, match=r"^default_list_size\(\) takes no keyword arguments$"):
        orvane.default_list_size(x=1)
    gate = orvane.Gate.approval("t")
    for action, text in ((lambda: setattr(gate, "kind", "x"), "can't set attribute"),
                         (lambda: delattr(gate, "kind"), "can't delete attribute")):
        with pytest.raises(AttributeError, match=f"^{text}$"):
            action()


@pytest.mark.parametrize("name", FUNCTIONS)
def test_module_functions_are_builtin_functions_of_the_module(name):
    function = getattr(orvane, name)
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__module__ == "orvane"
    assert function.__qualname__ == name
    assert function.__self__ is orvane
    assert function.__text_signature__ is not None
    assert "\n--\n\n" not in (function.__doc__ or "")
