"""The end-to-end demonstration runs clean, and the examples meet only the module's own exception classes."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

import orvane

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

# The built-in classes the module raises for an argument of the wrong type or value, and for writing a read-only
# attribute; every other failure is one of the module's own classes.
BUILTINS_RAISED = {"TypeError", "ValueError", "OverflowError", "AttributeError"}

# Runs an example and prints, one a line, the class of every exception that first appears in the example's own
# code without a `raise` statement there: what a call into the module (or any other call the example makes
# directly) raised, whether the example then caught it or not. Exceptions raised inside other Python code and
# those the example raises itself are not the module's.
RECORDER = textwrap.dedent("""
    import dis, runpy, sys

    script = sys.argv[1]
    seen, raised = set(), []
    raise_ops = {dis.opmap[name] for name in ("RAISE_VARARGS", "RERAISE") if name in dis.opmap}

    def trace(frame, event, arg):
        if event == "exception":
            error = arg[1]
            if id(error) not in seen:
                seen.add(id(error))
                raised.append(error)  # kept alive so that no later exception reuses its id
                own = frame.f_code.co_filename == script
                if own and frame.f_code.co_code[frame.f_lasti] not in raise_ops:
                    print(f"{type(error).__module__}.{type(error).__qualname__}", file=sys.stderr)
        return trace

    sys.argv = [script]
    sys.settrace(trace)
    try:
        runpy.run_path(script, run_name="__main__")
    finally:
        sys.settrace(None)
""")


def test_the_demonstration_runs_and_ends_with_its_summary():
    result = subprocess.run([sys.executable, str(EXAMPLES / "end_to_end.py")], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "== Summary: 5 allowed, 9 refused" in result.stdout
    assert result.stderr == ""


def test_the_demonstration_runs_silently_as_a_function():
    sys.path.insert(0, str(EXAMPLES))
    try:
        import end_to_end
    finally:
        sys.path.remove(str(EXAMPLES))
    printed = []
    outcomes = end_to_end.run(say=printed.append)
    assert [allowed for _, allowed in outcomes].count(True) == 5
    assert [allowed for _, allowed in outcomes].count(False) == 9
    silent = end_to_end.run(say=lambda *_: None)
    assert [what for what, _ in silent] == [what for what, _ in outcomes]
    assert any(line.lstrip().startswith("== 10.") for line in printed)


def raised_classes(example):
    result = subprocess.run([sys.executable, "-c", RECORDER, str(example)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return set(result.stderr.split())


@pytest.mark.parametrize("example", sorted(EXAMPLES.glob("*.py")), ids=lambda path: path.name)
def test_every_exception_an_example_meets_is_the_module_s_own(example):
    for name in raised_classes(example):
        module, _, qualname = name.partition(".")
        if module == "builtins":
            assert qualname in BUILTINS_RAISED, f"{example.name} met {name}"
        else:
            assert module == "orvane", f"{example.name} met {name}"
            assert isinstance(getattr(orvane, qualname, None), type), f"{example.name} met {name}"


def test_the_recorder_sees_a_foreign_class_and_the_module_s_own(tmp_path):
    example = tmp_path / "example.py"
    example.write_text(textwrap.dedent("""
        import json
        import orvane

        def refused(call, error_class):
            try:
                call()
            except error_class:
                return
            raise AssertionError("accepted")

        refused(lambda: orvane.Scope(42), TypeError)
        refused(lambda: orvane.TrustAnchor.from_did_key("did:web:not-a-key"), orvane.OrvaneError)
        refused(lambda: {}["missing"], KeyError)
        try:
            raise PermissionError("the example's own")
        except PermissionError:
            pass
        refused(lambda: json.loads("{"), ValueError)
    """))
    seen = raised_classes(example)
    assert "builtins.KeyError" in seen
    assert "builtins.PermissionError" not in seen  # raised by the example itself
    assert "json.decoder.JSONDecodeError" not in seen  # first raised inside the json package, not by the example
    assert any(name.startswith("orvane.") for name in seen)
