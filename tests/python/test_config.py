"""IdentityConfig, DelegationConfig, TrustConfig and OrvaneConfig: the binding
contract (signatures, docstrings, reprs, the constructors' own reading of
enumeration texts, argument conversion, exception classes), loading from TOML
text and files, the environment read in subprocesses with a controlled set of
OV_ variables, and cross-checks of the TOML reading with Python's tomllib as
an independent reader. The reading rules' every edge is the C++ tests' concern."""

import inspect
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import tomllib

import pytest
from hypothesis import given, settings, strategies as st

import orvane
from orvane import DelegationConfig, IdentityConfig, OrvaneConfig, TrustConfig

PREFIX = "malformed credential claims: TOML parse error: "
U64_MAX = 2**64 - 1


def facts(config):
    """Everything Python can see of an OrvaneConfig, as plain values."""
    identity, delegation, trust = config.identity, config.delegation, config.trust
    return {
        "did_method": identity.did_method,
        "key_algorithm": identity.key_algorithm,
        "web_host": identity.web_host,
        "web_path": identity.web_path,
        "cheqd_network": identity.cheqd_network,
        "indy_namespace": identity.indy_namespace,
        "max_depth": delegation.max_depth,
        "default_ttl_secs": delegation.default_ttl_secs,
        "max_ttl_secs": delegation.max_ttl_secs,
        "minimum_trust_level": trust.minimum_trust_level,
    }


DEFAULTS = {
    "did_method": "key",
    "key_algorithm": "ed25519",
    "web_host": None,
    "web_path": None,
    "cheqd_network": None,
    "indy_namespace": None,
    "max_depth": 3,
    "default_ttl_secs": 3600,
    "max_ttl_secs": 86400,
    "minimum_trust_level": "self_asserted",
}


# ---------------------------------------------------------------- the binding contract


def test_signatures_and_docstrings():
    assert IdentityConfig.__text_signature__ == (
        "(did_method=None, key_algorithm=None, web_host=None, web_path=None, cheqd_network=None, "
        "indy_namespace=None)")
    assert DelegationConfig.__text_signature__ == "(max_depth=None, default_ttl_secs=None, max_ttl_secs=None)"
    assert TrustConfig.__text_signature__ == "(minimum_trust_level=None)"
    assert OrvaneConfig.__text_signature__ == "()"
    assert IdentityConfig.__doc__ == "Identity and cryptographic key configuration."
    assert DelegationConfig.__doc__ == "Delegation chain limits and token lifetime settings."
    assert TrustConfig.__doc__ == "Cross-organizational trust verification settings."
    assert OrvaneConfig.__doc__ == ("Complete SDK configuration. Construct with defaults, or load from a TOML\n"
                                    "file / string / environment variables.")
    properties = {
        IdentityConfig.did_method:
            'Which DID method to use for new identities (`"key"`, `"web"`, `"cheqd"`, or `"indy"`).',
        IdentityConfig.key_algorithm: 'Preferred key algorithm for new key pairs (`"ed25519"` or `"p256"`).',
        IdentityConfig.web_host: 'DNS host - required when `did_method = "web"`.',
        IdentityConfig.web_path: 'Optional URL path suffix - used when `did_method = "web"`.',
        IdentityConfig.indy_namespace: 'Indy ledger namespace - required when `did_method = "indy"`.',
        DelegationConfig.max_depth: "Maximum allowed delegation depth.",
        DelegationConfig.default_ttl_secs: "Default token TTL in seconds when the caller does not specify one.",
        DelegationConfig.max_ttl_secs: "Hard ceiling on token TTL - any caller-supplied value is clamped to this.",
        TrustConfig.minimum_trust_level: "VCs from issuers below this level are rejected by `TrustRegistry`.",
    }
    for prop, doc in properties.items():
        assert prop.__doc__ == doc
    assert IdentityConfig.cheqd_network.__doc__.startswith('Cheqd network (`"mainnet"` or `"testnet"`)')
    assert not OrvaneConfig.identity.__doc__ and not OrvaneConfig.trust.__doc__
    methods = {
        OrvaneConfig.from_toml_str: ("(toml)", "Parse configuration from a TOML string."),
        OrvaneConfig.from_env: ("()", "Build configuration from environment variables (`OV_*`), falling back\n"
                                      "to defaults for any variable that is not set or unrecognised."),
        OrvaneConfig.validate: ("($self)", "Validate that all required fields for the chosen DID method are present."),
        DelegationConfig.clamp_ttl: ("($self, requested_secs)", "Clamp a caller-supplied TTL to `max_ttl_secs`."),
    }
    for method, (signature, doc) in methods.items():
        assert (method.__text_signature__, method.__doc__) == (signature, doc), method.__name__
    assert OrvaneConfig.from_toml.__text_signature__ == "(path)"
    assert OrvaneConfig.from_toml.__doc__.startswith("Load configuration from a TOML file.")
    assert str(inspect.signature(OrvaneConfig.from_toml_str)) == "(toml)"


def test_identity_config_reads_its_texts_leniently():
    default = IdentityConfig()
    assert (default.did_method, default.key_algorithm) == ("key", "ed25519")
    assert (default.web_host, default.web_path, default.cheqd_network, default.indy_namespace) == (None,) * 4
    assert repr(default) == "IdentityConfig(did_method='key', key_algorithm='ed25519')"

    web = IdentityConfig("WEB", "P-256", "Example.COM", " /agents ")
    assert (web.did_method, web.key_algorithm, web.web_host, web.web_path) == ("web", "p256", "Example.COM",
                                                                               " /agents ")
    assert repr(web) == "IdentityConfig(did_method='web', key_algorithm='p256')"
    assert IdentityConfig(key_algorithm="secp256r1").key_algorithm == "p256"
    assert IdentityConfig(key_algorithm="Ed25519").key_algorithm == "ed25519"
    assert IdentityConfig(cheqd_network="MainNet").cheqd_network == "mainnet"
    cheqd = IdentityConfig(did_method="cheqd")
    assert (cheqd.did_method, cheqd.cheqd_network) == ("cheqd", None)
    # No combination is checked here: validate is where a missing host fails.
    assert IdentityConfig(did_method="web").web_host is None
    assert IdentityConfig(did_method="indy", indy_namespace="").indy_namespace == ""
    assert IdentityConfig(None, None, None, None, None, None).did_method == "key"


@pytest.mark.parametrize("kwargs, message", [
    ({"did_method": "Foo"}, "unknown DID method 'foo' (expected 'key', 'web', 'cheqd', or 'indy')"),
    ({"did_method": ""}, "unknown DID method '' (expected 'key', 'web', 'cheqd', or 'indy')"),
    ({"did_method": " key"}, "unknown DID method ' key' (expected 'key', 'web', 'cheqd', or 'indy')"),
    ({"did_method": "did:web"}, "unknown DID method 'did:web' (expected 'key', 'web', 'cheqd', or 'indy')"),
    ({"did_method": "KÉY"}, "unknown DID method 'kÉy' (expected 'key', 'web', 'cheqd', or 'indy')"),
    ({"key_algorithm": "RSA"}, "unknown key algorithm 'rsa' (expected 'ed25519' or 'p256')"),
    ({"cheqd_network": "DevNet"}, "unknown cheqd network 'devnet' (expected 'mainnet' or 'testnet')"),
    # The first text in signature order is the one reported.
    ({"did_method": "foo", "key_algorithm": "bar"},
     "unknown DID method 'foo' (expected 'key', 'web', 'cheqd', or 'indy')"),
    ({"cheqd_network": "x", "key_algorithm": "bar"}, "unknown key algorithm 'bar' (expected 'ed25519' or 'p256')"),
])
def test_identity_config_unknown_texts(kwargs, message):
    with pytest.raises(ValueError) as raised:
        IdentityConfig(**kwargs)
    assert raised.value.args == (message,)


def test_identity_config_argument_types():
    for name in ("did_method", "key_algorithm", "web_host", "web_path", "cheqd_network", "indy_namespace"):
        for wrong in (5, b"web", ["web"]):
            with pytest.raises(TypeError, match=f"^argument '{name}': "):
                IdentityConfig(**{name: wrong})
    # Every argument is converted before any text is judged.
    with pytest.raises(TypeError, match="^argument 'indy_namespace': "):
        IdentityConfig(did_method="foo", indy_namespace=7)
    with pytest.raises(TypeError):
        IdentityConfig(colour="blue")
    with pytest.raises(TypeError):
        IdentityConfig("key", "ed25519", None, None, None, None, None)


def test_delegation_config():
    default = DelegationConfig()
    assert (default.max_depth, default.default_ttl_secs, default.max_ttl_secs) == (3, 3600, 86400)
    assert repr(default) == "DelegationConfig(max_depth=3, default_ttl_secs=3600, max_ttl_secs=86400)"
    # No relation is checked, and each None keeps its default.
    odd = DelegationConfig(0, 999_999, 10)
    assert repr(odd) == "DelegationConfig(max_depth=0, default_ttl_secs=999999, max_ttl_secs=10)"
    assert DelegationConfig(max_ttl_secs=U64_MAX).max_ttl_secs == U64_MAX
    assert DelegationConfig(None, None, 5).max_depth == 3
    assert DelegationConfig(max_depth=2**32 - 1).max_depth == 2**32 - 1
    for kwargs in ({"max_depth": -1}, {"max_depth": 2**32}, {"default_ttl_secs": -1}, {"max_ttl_secs": 2**64}):
        with pytest.raises(OverflowError):
            DelegationConfig(**kwargs)
    for name in ("max_depth", "default_ttl_secs", "max_ttl_secs"):
        for wrong in ("5", 5.0):
            with pytest.raises(TypeError, match=f"^argument '{name}': "):
                DelegationConfig(**{name: wrong})


@pytest.mark.parametrize("maximum, requested, granted", [
    (600, 3600, 600), (600, 60, 60), (600, 0, 0), (600, 600, 600), (86400, U64_MAX, 86400), (0, 5, 0),
])
def test_clamp_ttl(maximum, requested, granted):
    # The default lifetime plays no part.
    assert DelegationConfig(3, 999_999, maximum).clamp_ttl(requested) == granted


def test_clamp_ttl_arguments():
    delegation = DelegationConfig()
    assert delegation.clamp_ttl(requested_secs=100) == 100
    for wrong in (-1, 2**64):
        with pytest.raises(OverflowError):
            delegation.clamp_ttl(wrong)
    with pytest.raises(TypeError, match="^argument 'requested_secs': "):
        delegation.clamp_ttl("100")


def test_trust_config():
    assert TrustConfig().minimum_trust_level == "self_asserted"
    assert repr(TrustConfig()) == "TrustConfig(minimum_trust_level='self_asserted')"
    for text, level in (("Self-Asserted", "self_asserted"), ("SELF_ASSERTED", "self_asserted"),
                        ("unverified", "unverified"), ("Verified", "verified"), ("AUTHORITATIVE", "authoritative")):
        assert TrustConfig(text).minimum_trust_level == level
    assert repr(TrustConfig("verified")) == "TrustConfig(minimum_trust_level='verified')"
    with pytest.raises(ValueError) as raised:
        TrustConfig("Trusted")
    assert raised.value.args == (
        "unknown trust level 'trusted' (expected 'unverified', 'self_asserted', 'verified', or 'authoritative')",)
    with pytest.raises(TypeError, match="^argument 'minimum_trust_level': "):
        TrustConfig(2)


def test_orvane_config_defaults_and_values():
    config = OrvaneConfig()
    assert facts(config) == DEFAULTS
    assert repr(config) == "OrvaneConfig(did_method='key', key_algorithm='ed25519')"
    assert config.validate() is None
    for wrong in ((1,), ("x",), (None,)):
        with pytest.raises(TypeError):
            OrvaneConfig(*wrong)
    with pytest.raises(TypeError):
        OrvaneConfig(identity=IdentityConfig())
    # Every reading is a new object holding a copy; nothing can be set.
    assert config.identity is not config.identity
    assert config.delegation is not config.delegation
    for obj, name, value in ((config, "identity", IdentityConfig()), (config.identity, "did_method", "web"),
                             (config.delegation, "max_depth", 1), (config.trust, "minimum_trust_level", "verified")):
        with pytest.raises(AttributeError):
            setattr(obj, name, value)
        with pytest.raises(AttributeError):
            obj.extra = 1
    assert isinstance(config.identity, IdentityConfig) and isinstance(config.trust, TrustConfig)


# ---------------------------------------------------------------- loading from TOML


def test_empty_document_gives_the_defaults():
    assert facts(OrvaneConfig.from_toml_str("")) == DEFAULTS
    assert facts(OrvaneConfig.from_toml_str("[other]\nkey = 1\n")) == DEFAULTS


def test_full_document():
    config = OrvaneConfig.from_toml_str(textwrap.dedent("""\
        [identity]
        did_method = "web"
        key_algorithm = { p256 = {} }
        web_host = "agents.example"
        web_path = "team/a"

        [delegation]
        max_depth = 0
        default_ttl_secs = 999999
        max_ttl_secs = 10

        [trust]
        minimum_trust_level = "verified"

        [signer]
        backend = "pkcs11"

        [[idp]]
        issuer = "https://login.example"
        audience = "orvane"
        """))
    assert facts(config) == {**DEFAULTS, "did_method": "web", "key_algorithm": "p256", "web_host": "agents.example",
                             "web_path": "team/a", "max_depth": 0, "default_ttl_secs": 999999, "max_ttl_secs": 10,
                             "minimum_trust_level": "verified"}
    assert repr(config) == "OrvaneConfig(did_method='web', key_algorithm='p256')"
    assert config.validate() is None
    assert config.delegation.clamp_ttl(3600) == 10


def test_a_missing_key_raises_credential_error_with_the_report():
    with pytest.raises(orvane.CredentialError) as raised:
        OrvaneConfig.from_toml_str("[delegation]\nmax_depth = 5\ndefault_ttl_secs = 60\n")
    assert raised.type is orvane.CredentialError
    assert raised.value.args == (PREFIX + "TOML parse error at line 1, column 1\n"
                                          "  |\n"
                                          "1 | [delegation]\n"
                                          "  | ^^^^^^^^^^^^\n"
                                          "missing field `max_ttl_secs`\n",)


@pytest.mark.parametrize("text, cause", [
    ("identity.did_method = 'Web'", "unknown variant `Web`, expected one of `key`, `web`, `cheqd`, `indy`"),
    ("identity.key_algorithm = 'p-256'", "unknown variant `p-256`, expected `ed25519` or `p256`"),
    ("signer.backend = 'kms'",
     "unknown variant `kms`, expected one of `software`, `aws_kms`, `gcp_kms`, `azure_key_vault`, `pkcs11`"),
    ("delegation = [4294967296, 2, 3]", "invalid value: integer `4294967296`, expected u32"),
    ("delegation = [7]", "invalid length 1, expected struct DelegationConfig with 3 elements"),
    ("[idp]\nissuer = 'i'\naudience = 'a'", "invalid type: map, expected a sequence"),
    ("identity = 'web'", 'invalid type: string "web", expected struct IdentityConfig'),
])
def test_document_faults(text, cause):
    with pytest.raises(orvane.CredentialError) as raised:
        OrvaneConfig.from_toml_str(text)
    (message,) = raised.value.args
    assert message.startswith(PREFIX + "TOML parse error at line ")
    assert message.endswith("\n" + cause + "\n")


def test_syntax_fault_points_at_its_line():
    with pytest.raises(orvane.CredentialError) as raised:
        OrvaneConfig.from_toml_str("[identity]\ndid_method = web\n")
    (message,) = raised.value.args
    lines = message.split("\n")
    assert lines[0] == PREFIX + "TOML parse error at line 2, column 14"
    assert lines[1:4] == ["  |", "2 | did_method = web", "  |              ^"]


def test_validate_raises_validation_error_and_leaves_the_config_usable():
    config = OrvaneConfig.from_toml_str("[identity]\ndid_method = 'web'\n")
    with pytest.raises(orvane.ValidationError) as raised:
        config.validate()
    assert raised.value.args == ("missing required field: identity.web_host",)
    assert config.identity.did_method == "web"
    indy = OrvaneConfig.from_toml_str("identity.did_method = 'indy'")
    with pytest.raises(orvane.ValidationError, match=r"^missing required field: identity\.indy_namespace$"):
        indy.validate()
    assert OrvaneConfig.from_toml_str("identity = { did_method = 'web', web_host = '' }").validate() is None
    assert OrvaneConfig.from_toml_str("identity.did_method = 'cheqd'").validate() is None


def test_from_toml_str_arguments():
    for wrong in (b"", None, 5):
        with pytest.raises(TypeError, match="^argument 'toml': "):
            OrvaneConfig.from_toml_str(wrong)
    assert facts(OrvaneConfig.from_toml_str(toml="")) == DEFAULTS


def test_from_toml_reads_files(tmp_path, monkeypatch):
    text = "[trust]\nminimum_trust_level = 'authoritative'\n"
    (tmp_path / "orvane.toml").write_text(text, encoding="utf-8")
    assert facts(OrvaneConfig.from_toml(str(tmp_path / "orvane.toml"))) == facts(OrvaneConfig.from_toml_str(text))
    # A relative path is taken from the working directory.
    monkeypatch.chdir(tmp_path)
    assert OrvaneConfig.from_toml("orvane.toml").trust.minimum_trust_level == "authoritative"
    assert OrvaneConfig.from_toml(path="orvane.toml").trust.minimum_trust_level == "authoritative"

    missing = str(tmp_path / "missing.toml")
    with pytest.raises(orvane.CredentialError) as raised:
        OrvaneConfig.from_toml(missing)
    assert raised.value.args == (
        f"malformed credential claims: failed to read config file '{missing}': No such file or directory",)
    (tmp_path / "latin1.toml").write_bytes(b"web_host = 'caf\xe9'\n")
    with pytest.raises(orvane.CredentialError, match="^malformed credential claims: failed to read config file '"):
        OrvaneConfig.from_toml("latin1.toml")
    (tmp_path / "broken.toml").write_text("[delegation]\nmax_depth = 5\n", encoding="utf-8")
    with pytest.raises(orvane.CredentialError, match="missing field `default_ttl_secs`\n$"):
        OrvaneConfig.from_toml("broken.toml")
    # Only a str names the file.
    for wrong in (tmp_path / "orvane.toml", b"orvane.toml", None):
        with pytest.raises(TypeError, match="^argument 'path': "):
            OrvaneConfig.from_toml(wrong)


# ---------------------------------------------------------------- cross-checks with tomllib


@pytest.mark.parametrize("literal", [
    "0x10", "0o17", "0b101", "1_000", "+42", "0", "9_223_372_036_854_775_807",
])
def test_integer_spellings_read_as_tomllib_reads_them(literal):
    text = f"delegation = {{ max_depth = 1, default_ttl_secs = {literal}, max_ttl_secs = {literal} }}"
    expected = tomllib.loads(text)["delegation"]["max_ttl_secs"]
    delegation = OrvaneConfig.from_toml_str(text).delegation
    assert (delegation.default_ttl_secs, delegation.max_ttl_secs) == (expected, expected)


def toml_basic_string(text):
    """A TOML basic string of the text, escaping what TOML requires and a few
    more characters in each of its escape forms."""
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\u{code:04X}")
        elif code > 0xFFFF and code % 3 == 0:
            out.append(f"\\U{code:08X}")
        elif 0x80 <= code <= 0xFFFF and code % 5 == 0:
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


TEXTS = st.text(st.characters(blacklist_categories=("Cs",)), max_size=40)


@settings(max_examples=200, deadline=None)
@given(host=TEXTS, path=TEXTS, namespace=TEXTS, form=st.sampled_from(["basic", "literal", "multiline"]))
def test_texts_read_as_tomllib_reads_them(host, path, namespace, form):
    def encode(text):
        if form == "literal" and "'" not in text and not any(c in text for c in "\r\n\x7f") and all(
                c == "\t" or ord(c) >= 0x20 for c in text):
            return "'" + text + "'"
        if form == "multiline":
            return '"""' + toml_basic_string(text)[1:-1] + '"""'
        return toml_basic_string(text)

    text = (f"[identity]\nweb_host = {encode(host)}\nweb_path = {encode(path)}\n"
            f"indy_namespace = {encode(namespace)}\n")
    expected = tomllib.loads(text)["identity"]
    identity = OrvaneConfig.from_toml_str(text).identity
    assert (identity.web_host, identity.web_path, identity.indy_namespace) == (
        expected["web_host"], expected["web_path"], expected["indy_namespace"])


SECTION_VALUES = {
    "did_method": st.sampled_from(["key", "web", "cheqd", "indy"]),
    "key_algorithm": st.sampled_from(["ed25519", "p256"]),
    "cheqd_network": st.sampled_from(["mainnet", "testnet"]),
    "web_host": TEXTS,
    "max_depth": st.integers(0, 2**32 - 1),
    "default_ttl_secs": st.integers(0, 2**63 - 1),
    "max_ttl_secs": st.integers(0, 2**63 - 1),
    "minimum_trust_level": st.sampled_from(["unverified", "self_asserted", "verified", "authoritative"]),
}
SECTION_OF = {"did_method": "identity", "key_algorithm": "identity", "cheqd_network": "identity",
              "web_host": "identity", "max_depth": "delegation", "default_ttl_secs": "delegation",
              "max_ttl_secs": "delegation", "minimum_trust_level": "trust"}
REQUIRED = {"delegation": ["max_depth", "default_ttl_secs", "max_ttl_secs"], "trust": ["minimum_trust_level"]}


def toml_value(value):
    return str(value) if isinstance(value, int) else toml_basic_string(value)


@settings(max_examples=300, deadline=None)
@given(chosen=st.dictionaries(st.sampled_from(sorted(SECTION_VALUES)), st.none(), max_size=len(SECTION_VALUES))
       .flatmap(lambda keys: st.fixed_dictionaries({k: SECTION_VALUES[k] for k in keys})),
       noise=st.lists(st.sampled_from(["colour = 'blue'", "nested = { a = [1, 2.5] }", "when = 1979-05-27"]),
                      max_size=2, unique=True),
       inline=st.booleans())
def test_documents_read_as_tomllib_and_the_rules_say(chosen, noise, inline):
    """A generated document, written as headed or inline tables with unknown keys
    mixed in, is read by tomllib, and the configuration's rules are applied in
    Python to tomllib's tree: required keys of a present section, defaults for
    the rest. OrvaneConfig must agree, in value or in the missing key it names."""
    sections = {}
    for key, value in chosen.items():
        sections.setdefault(SECTION_OF[key], {})[key] = value
    lines = []
    for name, values in sections.items():
        pairs = [f"{k} = {toml_value(v)}" for k, v in values.items()] + noise
        if inline:
            lines.append(f"{name} = {{ {', '.join(pairs)} }}")
        else:
            lines.append(f"[{name}]")
            lines.extend(pairs)
    text = "\n".join(lines) + "\n"

    tree = tomllib.loads(text)
    missing = None
    for name in tree:
        for key in REQUIRED.get(name, []):
            if key not in tree[name]:
                missing = missing or key
                break
    if missing:
        with pytest.raises(orvane.CredentialError, match=f"\nmissing field `{missing}`\n$"):
            OrvaneConfig.from_toml_str(text)
        return
    expected = dict(DEFAULTS)
    for name, values in tree.items():
        expected.update({k: v for k, v in values.items() if k in DEFAULTS})
    assert facts(OrvaneConfig.from_toml_str(text)) == expected


# ---------------------------------------------------------------- the environment, in subprocesses


def from_env_in_subprocess(variables):
    """facts() of OrvaneConfig.from_env() in a fresh interpreter whose
    environment holds no OV_ variable but the given ones, and whether its
    validate() passes (or the error it raises)."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("OV_")}
    env.update(variables)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    code = textwrap.dedent("""\
        import json, orvane
        config = orvane.OrvaneConfig.from_env()
        i, d, t = config.identity, config.delegation, config.trust
        try:
            config.validate()
            valid = None
        except orvane.ValidationError as error:
            valid = str(error)
        print(json.dumps([{
            "did_method": i.did_method, "key_algorithm": i.key_algorithm, "web_host": i.web_host,
            "web_path": i.web_path, "cheqd_network": i.cheqd_network, "indy_namespace": i.indy_namespace,
            "max_depth": d.max_depth, "default_ttl_secs": d.default_ttl_secs, "max_ttl_secs": d.max_ttl_secs,
            "minimum_trust_level": t.minimum_trust_level}, valid, repr(config)]))
        """)
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    return json.loads(result.stdout)


def test_no_variables_give_the_defaults():
    values, valid, text = from_env_in_subprocess({})
    assert values == DEFAULTS == facts(OrvaneConfig.from_toml_str(""))
    assert valid is None
    assert text == "OrvaneConfig(did_method='key', key_algorithm='ed25519')"


ENVIRONMENTS = [
    ({"OV_DID_METHOD": "WEB", "OV_WEB_HOST": "Example.COM", "OV_WEB_PATH": ""},
     {"did_method": "web", "web_host": "Example.COM", "web_path": ""}, None),
    ({"OV_DID_METHOD": "web", "OV_WEB_HOST": ""}, {"did_method": "web", "web_host": ""}, None),
    ({"OV_DID_METHOD": "web"}, {"did_method": "web"}, "missing required field: identity.web_host"),
    ({"OV_DID_METHOD": " web"}, {}, None),
    ({"OV_DID_METHOD": "did:web"}, {}, None),
    ({"OV_DID_METHOD": "indy"}, {"did_method": "indy"}, "missing required field: identity.indy_namespace"),
    ({"OV_DID_METHOD": "Indy", "OV_INDY_NAMESPACE": "sovrin"}, {"did_method": "indy", "indy_namespace": "sovrin"},
     None),
    ({"OV_KEY_ALGORITHM": "P-256"}, {"key_algorithm": "p256"}, None),
    ({"OV_KEY_ALGORITHM": "secp256r1"}, {}, None),
    ({"OV_CHEQD_NETWORK": "MaInNeT", "OV_DID_METHOD": "cheqd"}, {"cheqd_network": "mainnet", "did_method": "cheqd"},
     None),
    ({"OV_TRUST_MIN_LEVEL": "Verified"}, {"minimum_trust_level": "verified"}, None),
    # A misspelt or hyphenated level is ignored without a word.
    ({"OV_TRUST_MIN_LEVEL": "self-asserted"}, {}, None),
    ({"OV_TRUST_MIN_LEVEL": "verifed"}, {}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "+7"}, {"max_depth": 7}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "007"}, {"max_depth": 7}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "0"}, {"max_depth": 0}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "0x10"}, {}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "7 "}, {}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "-1"}, {}, None),
    ({"OV_DELEGATION_MAX_DEPTH": "4294967296"}, {}, None),
    ({"OV_DELEGATION_MAX_DEPTH": ""}, {}, None),
    ({"OV_DELEGATION_TTL_SECS": str(U64_MAX), "OV_DELEGATION_MAX_TTL": "60"},
     {"default_ttl_secs": U64_MAX, "max_ttl_secs": 60}, None),
    ({"OV_DELEGATION_TTL_SECS": str(U64_MAX + 1)}, {}, None),
    ({"OV_SIGNER_BACKEND": "HSM", "OV_SIGNER_KEY_ID": "k", "OV_SIGNER_REGION": "r"}, {}, None),
    # Names are exact.
    ({"ov_did_method": "web", "OV_DID_METHODS": "web", "ORVANE_DID_METHOD": "web"}, {}, None),
]


@pytest.mark.parametrize("variables, changed, valid", ENVIRONMENTS)
def test_environment(variables, changed, valid):
    values, validation, _ = from_env_in_subprocess(variables)
    assert values == {**DEFAULTS, **changed}
    assert validation == valid


def test_environment_is_read_at_each_call():
    code = textwrap.dedent("""\
        import os, orvane
        before = orvane.OrvaneConfig.from_env()
        os.environ["OV_DELEGATION_MAX_DEPTH"] = "9"
        after = orvane.OrvaneConfig.from_env()
        del os.environ["OV_DELEGATION_MAX_DEPTH"]
        print(before.delegation.max_depth, after.delegation.max_depth, orvane.OrvaneConfig.from_env().delegation.max_depth)
        """)
    env = {name: value for name, value in os.environ.items() if not name.startswith("OV_")}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["3", "9", "3"]


def test_non_utf8_values_are_ignored():
    # Bytes that are not UTF-8 reach the process only through os.environb.
    code = textwrap.dedent("""\
        import os, orvane
        os.environb[b"OV_WEB_HOST"] = b"caf\\xe9"
        os.environb[b"OV_DID_METHOD"] = b"web\\xff"
        config = orvane.OrvaneConfig.from_env()
        print(config.identity.web_host, config.identity.did_method)
        """)
    env = {name: value for name, value in os.environ.items() if not name.startswith("OV_")}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["None", "key"]
