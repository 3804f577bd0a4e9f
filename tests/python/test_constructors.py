"""Constructors of SemVer, DotSeparated and Other: positional and keyword forms, conversions."""

import pathlib

import pytest

from conftest import V, run_python


def sv(**kw):
    return V.SemVer(**kw)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class StrSub(str):
    pass


@pytest.mark.parametrize(
    "cls, message",
    [
        (V.SemVer, "SemVer() requires arguments"),
        (V.DotSeparated, "DotSeparated() requires arguments"),
        (V.Other, "Other() requires arguments"),
    ],
)
def test_no_arguments(cls, message):
    with pytest.raises(ValueError) as e:
        cls()
    assert str(e.value) == message


@pytest.mark.parametrize("cls", [V.SemVer, V.DotSeparated, V.Other])
def test_two_positional_arguments_are_refused_cleanly(cls):
    with pytest.raises(NotImplementedError) as e:
        cls("1.2.3", "x")
    assert str(e.value) == "not yet implemented"
    text = {V.SemVer: "1.2.3", V.DotSeparated: "a.b", V.Other: "abc"}[cls]
    assert str(cls(text)) == text


@pytest.mark.parametrize("cls", [V.SemVer, V.DotSeparated, V.Other])
def test_positional_and_keywords_mixed(cls):
    with pytest.raises(TypeError) as e:
        cls("1.2.3", major=1)
    assert str(e.value) == "Constructor expects *args or **kwargs, but not both"
    # nothing is read: a keyword value that would fail conversion is not looked at
    with pytest.raises(TypeError, match="but not both"):
        cls("1.2.3", major=object(), parts=5, value=5)


@pytest.mark.parametrize(
    "cls, arg, message",
    [
        (V.SemVer, 5, "Cannot construct SemVer from type 'int'"),
        (V.SemVer, None, "Cannot construct SemVer from type 'NoneType'"),
        (V.SemVer, b"1.2.3", "Cannot construct SemVer from type 'bytes'"),
        (V.DotSeparated, V.SemVer(major=1, minor=2, patch=3), "Cannot construct DotSeparated from type 'SemVer'"),
        (V.Other, V.DotSeparated(parts=[]), "Cannot construct Other from type 'DotSeparated'"),
        (V.SemVer, ["1"], "Cannot construct SemVer from type 'list'"),
    ],
)
def test_wrong_type(cls, arg, message):
    with pytest.raises(TypeError) as e:
        cls(arg)
    assert str(e.value) == message


def test_version_of_the_wrong_kind():
    v = V.Version(V.SemVer(major=1, minor=2, patch=3))
    with pytest.raises(TypeError) as e:
        V.DotSeparated(v)
    assert str(e.value) == (
        "Expected DotSeparated; found Version::SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"
    )
    assert str(e.value) == "Expected DotSeparated; found " + repr(v)
    with pytest.raises(TypeError) as e:
        V.SemVer(V.Version(V.Other(value='a"b')))
    assert str(e.value) == 'Expected SemVer; found Version::Other { value: "a\\"b" }'
    with pytest.raises(TypeError) as e:
        V.Other(V.Version(V.DotSeparated(parts=["x"])))
    assert str(e.value) == 'Expected Other; found Version::DotSeparated { parts: ["x"] }'


def test_copies_are_deep_and_independent():
    source = V.SemVer(major=1, minor=2, patch=3, rc=["a"])
    version = V.Version(source)
    from_version = V.SemVer(version)
    copy = V.SemVer(source)
    assert copy == source and copy is not source
    assert from_version == source
    from_version.major = 9
    copy.rc = ["z"]
    source.patch = 7
    assert str(version) == "1.2.3-a"
    assert str(copy) == "1.2.3-z"
    assert str(from_version) == "9.2.3-a"
    assert str(source) == "1.2.7-a"
    d = V.DotSeparated(parts=["x"])
    d2 = V.DotSeparated(d)
    d2.parts = ["y"]
    assert d.parts == ["x"]
    o = V.Other(value="x")
    vo = V.Version(o)
    o.value = "y"
    assert str(V.Other(vo)) == "x"


def test_semver_keyword_form():
    s = sv(major=1, minor=2, patch=3)
    assert (s.rc, s.meta) == (None, None)
    assert repr(s) == "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"
    assert sv(major=1, minor=2, patch=3, rc=None, meta=None).rc is None
    assert repr(sv(major=1, minor=0, patch=0, rc=[])) == (
        "SemVer { major: 1, minor: 0, patch: 0, rc: Some([]), meta: None }"
    )
    assert sv(major=1, minor=2, patch=3, rc=("alpha", "1")).rc == ["alpha", "1"]
    assert sv(major=True, minor=Index(2), patch=False).major == 1
    assert str(sv(major=True, minor=Index(2), patch=False)) == "1.2.0"
    # stored as given: no grammar check
    assert str(sv(major=1, minor=2, patch=3, rc=["a b", ""], meta=["."])) == "1.2.3-a b.+."


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(major=1, minor=2), TypeError, "Missing required keyword argument 'patch'"),
        (dict(minor=2), TypeError, "Missing required keyword argument 'major'"),
        (dict(major=1, foo=1), TypeError, "Missing required keyword argument 'minor'"),
        (dict(major=1, minor=2, patch=3, foo=1, bar=2), ValueError, "'foo' is an invalid keyword argument for SemVer()"),
        (dict(major=1, minor=2, patch=3, Major=1), ValueError, "'Major' is an invalid keyword argument for SemVer()"),
        (dict(major=4294967296, minor=2, patch=3), OverflowError, "out of range integral type conversion attempted"),
        (dict(major=1, minor=2**64 - 1, patch=3), OverflowError, "out of range integral type conversion attempted"),
        (dict(major=1, minor=2, patch=3, rc={"a"}), TypeError, "'set' object cannot be converted to 'Sequence'"),
        (dict(major=1, minor=2, patch=3, rc=V.DotSeparated(parts=[])), TypeError, "'DotSeparated' object cannot be converted to 'Sequence'"),
        (dict(major=1, minor=2, patch=3, meta=[1]), TypeError, "'int' object cannot be converted to 'str'"),
        # a bad value is reported before an unknown name
        (dict(foo=1, major="x", minor=2, patch=3), TypeError, None),
    ],
)
def test_semver_keyword_errors(kwargs, exc, message):
    with pytest.raises(exc) as e:
        V.SemVer(**kwargs)
    assert type(e.value) is exc
    if message is not None:
        assert str(e.value) == message
    assert not str(e.value).startswith("argument ")


@pytest.mark.parametrize(
    "value, exc",
    [(-1, OverflowError), (2**64, OverflowError), (1.0, TypeError), ("1", TypeError), (Index(-5), OverflowError)],
)
def test_convert_u32_refusals_come_from_the_interpreter(value, exc):
    with pytest.raises(exc) as e:
        V.SemVer(major=value, minor=0, patch=0)
    assert str(e.value) != "out of range integral type conversion attempted"
    assert not str(e.value).startswith("argument ")


def test_convert_u32_boundaries():
    assert sv(major=4294967295, minor=0, patch=0).major == 4294967295
    assert sv(major=Index(4294967295), minor=0, patch=0).major == 4294967295
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        sv(major=Index(2**32), minor=0, patch=0)

    class Boom:
        def __index__(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        sv(major=Boom(), minor=0, patch=0)


def test_string_is_not_a_list():
    with pytest.raises(TypeError) as e:
        sv(major=1, minor=2, patch=3, rc="ab")
    assert "str" in str(e.value)
    with pytest.raises(TypeError):
        V.DotSeparated(parts=StrSub("a"))


def test_dot_separated_keyword_form():
    assert V.DotSeparated(parts=["a b", ""]).parts == ["a b", ""]
    assert V.DotSeparated(parts=[]).parts == []
    assert str(V.DotSeparated(parts=(StrSub("x"), "y"))) == "x.y"
    with pytest.raises(TypeError) as e:
        V.DotSeparated(parts=["a", 1])
    assert str(e.value) == "'int' object cannot be converted to 'str'"
    with pytest.raises(ValueError) as e:
        V.DotSeparated(foo=1)
    assert str(e.value) == "invalid input to argument 'parts'"
    with pytest.raises(ValueError) as e:
        V.DotSeparated(parts=[], foo=1)
    assert str(e.value) == "'foo' is an invalid keyword argument for DotSeparated()"
    with pytest.raises(TypeError) as e:
        V.DotSeparated(parts=None)
    assert str(e.value) == "'NoneType' object cannot be converted to 'Sequence'"
    with pytest.raises(TypeError) as e:
        V.DotSeparated(parts=b"ab")
    assert "'int'" in str(e.value)


def test_other_keyword_form():
    assert V.Other(value="any text at all").value == "any text at all"
    with pytest.raises(ValueError) as e:
        V.Other(value="x", parts=[])
    assert str(e.value) == "'parts' is an invalid keyword argument for Other()"
    with pytest.raises(ValueError) as e:
        V.Other(parts=[])
    assert str(e.value) == "invalid input to argument 'value'"
    with pytest.raises(TypeError) as e:
        V.Other(value=5)
    assert str(e.value) == "'int' object cannot be converted to 'str'"


class Seq:
    """A sequence whose length and iteration can be told to misbehave."""

    def __init__(self, items, length=None, fail_at=None):
        self.items, self.length, self.fail_at = items, length, fail_at

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        if self.fail_at is not None and i == self.fail_at:
            raise LookupError("midway")
        return self.items[i]


@pytest.mark.parametrize("length", [2**40, 2**62, ValueError("no length"), -1])
def test_a_lying_length_hint_is_harmless(length):
    if length == -1:
        length = ValueError("negative")  # __len__ may not return a negative number
    d = V.DotSeparated(parts=Seq(["a", "b"], length=length))
    assert d.parts == ["a", "b"]


def test_huge_range_length_does_not_end_the_process():
    with pytest.raises(TypeError, match="'int' object cannot be converted"):
        V.DotSeparated(parts=range(10**9))


def test_iteration_error_propagates():
    with pytest.raises(LookupError, match="midway"):
        V.DotSeparated(parts=Seq(["a", "b", "c"], fail_at=1))


def test_lone_surrogate_in_keyword_value():
    with pytest.raises(UnicodeEncodeError):
        V.Other(value="a\udc80")
    with pytest.raises(UnicodeEncodeError):
        V.DotSeparated(parts=["ok", "\ud800"])


# ---------------------------------------------------------------------------------------------
# A __new__ or __init__ assigned to a class is what calling the class runs, as for any class.
# Each case runs in a fresh interpreter: once a __new__ is assigned to a class made in C, the
# interpreter cannot give the class its own back.


@pytest.mark.parametrize("name", ["Version", "SemVer", "DotSeparated", "Other"])
def test_an_assigned_new_is_called(name):
    code = f"""
import movra
cls = movra.package.version.{name}
calls = []
def replacement(c, *args, **kwargs):
    calls.append((c, args, kwargs))
    return "replaced"
cls.__new__ = replacement
assert cls("1.2.3") == "replaced"
assert cls("1.2.3", x=1) == "replaced"
assert calls == [(cls, ("1.2.3",), {{}}), (cls, ("1.2.3",), {{"x": 1}})], calls
print("ok")
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "ok"


@pytest.mark.parametrize(
    "name, text", [("Version", "1.2.3"), ("SemVer", "1.2.3"), ("DotSeparated", "1.2.3"), ("Other", "abc")]
)
def test_an_assigned_init_is_called_on_the_new_object(name, text):
    code = f"""
import movra
cls = movra.package.version.{name}
calls = []
cls.__init__ = lambda self, *args: calls.append((str(self), args))
obj = cls({text!r})
assert type(obj) is cls
assert calls == [({text!r}, ({text!r},))], calls
del cls.__init__
assert str(cls({text!r})) == {text!r} and len(calls) == 1, calls
print("ok")
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "ok"


# ---------------------------------------------------------------------------------------------
# Every way of calling a constructor meets the same rules: the class called with its arguments
# written out, with them unpacked from a tuple and a dict (or a dict subclass), the class called
# from C with a dict subclass as its keywords, and `cls.__new__(cls, ...)`. Each case is
# (class, the call's arguments as source text, the outcome: type name and repr, or exception
# name and message; a message of None is the parse-failure report, compared between the forms).

# The objects the cases pass, made once, so that making them is no part of any call.
SEMVER = V.SemVer("1.2.3")
VERSION_SEMVER = V.Version("1.2.3")
VERSION_DOTTED = V.Version("a.b")
DOTTED = V.DotSeparated("1.2.3")
OTHER = V.Other("abc")

SEMVER_123 = "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"
NOT_BOTH = ("TypeError", "Constructor expects *args or **kwargs, but not both")

CALL_CASES = [
    ("SemVer", "'1.2.3'", ("SemVer", SEMVER_123)),
    ("SemVer", "StrSub('1.2.3-a')", ("SemVer", 'SemVer { major: 1, minor: 2, patch: 3, rc: Some(["a"]), meta: None }')),
    ("SemVer", "'1.2'", ("RuntimeError", None)),
    ("SemVer", "", ("ValueError", "SemVer() requires arguments")),
    ("SemVer", "'1.2.3', 'x'", ("NotImplementedError", "not yet implemented")),
    ("SemVer", "'1.2.3', major=1", NOT_BOTH),
    ("SemVer", "'1.2.3', major=object()", NOT_BOTH),
    ("SemVer", "5", ("TypeError", "Cannot construct SemVer from type 'int'")),
    ("SemVer", "SEMVER", ("SemVer", SEMVER_123)),
    ("SemVer", "VERSION_SEMVER", ("SemVer", SEMVER_123)),
    ("SemVer", "VERSION_DOTTED", ("TypeError", 'Expected SemVer; found Version::DotSeparated { parts: ["a", "b"] }')),
    ("SemVer", "DOTTED", ("TypeError", "Cannot construct SemVer from type 'DotSeparated'")),
    ("SemVer", "major=1, minor=2, patch=3", ("SemVer", SEMVER_123)),
    ("SemVer", "patch=3, minor=2, major=1, rc=None", ("SemVer", SEMVER_123)),
    ("SemVer", "major=True, minor=Index(2), patch=3, rc=[], meta=('x', 'y')",
     ("SemVer", 'SemVer { major: 1, minor: 2, patch: 3, rc: Some([]), meta: Some(["x", "y"]) }')),
    ("SemVer", "minor=2", ("TypeError", "Missing required keyword argument 'major'")),
    ("SemVer", "major=1, foo=1", ("TypeError", "Missing required keyword argument 'minor'")),
    ("SemVer", "major=1, minor=2, patch=3, foo=1, bar=2", ("ValueError", "'foo' is an invalid keyword argument for SemVer()")),
    ("SemVer", "Major=1, major=1, minor=2, patch=3", ("ValueError", "'Major' is an invalid keyword argument for SemVer()")),
    ("SemVer", "major=1, minor=2, patch=4294967296, foo=1",
     ("OverflowError", "out of range integral type conversion attempted")),
    ("SemVer", "major=1, minor=2, patch=3, rc={'a'}", ("TypeError", "'set' object cannot be converted to 'Sequence'")),
    ("DotSeparated", "'a.b'", ("DotSeparated", 'DotSeparated { parts: ["a", "b"] }')),
    ("DotSeparated", "'a..b'", ("RuntimeError", None)),
    ("DotSeparated", "", ("ValueError", "DotSeparated() requires arguments")),
    ("DotSeparated", "'a', parts=[]", NOT_BOTH),
    ("DotSeparated", "VERSION_SEMVER", ("TypeError", "Expected DotSeparated; found Version::SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }")),
    ("DotSeparated", "parts=['x y', '']", ("DotSeparated", 'DotSeparated { parts: ["x y", ""] }')),
    ("DotSeparated", "foo=1", ("ValueError", "invalid input to argument 'parts'")),
    ("DotSeparated", "parts=[], foo=1", ("ValueError", "'foo' is an invalid keyword argument for DotSeparated()")),
    ("DotSeparated", "parts=[1]", ("TypeError", "'int' object cannot be converted to 'str'")),
    ("Other", "'abc'", ("Other", 'Other { value: "abc" }')),
    ("Other", "'1.2'", ("RuntimeError", None)),
    ("Other", "", ("ValueError", "Other() requires arguments")),
    ("Other", "'a', 'b'", ("NotImplementedError", "not yet implemented")),
    ("Other", "OTHER", ("Other", 'Other { value: "abc" }')),
    ("Other", "value='x y'", ("Other", 'Other { value: "x y" }')),
    ("Other", "value='x', parts=1", ("ValueError", "'parts' is an invalid keyword argument for Other()")),
    ("Other", "parts=1", ("ValueError", "invalid input to argument 'value'")),
    ("Other", "value=5, parts=1", ("TypeError", "'int' object cannot be converted to 'str'")),
    ("Version", "'1.2.3'", ("Version", "Version::SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }")),
    ("Version", "", ("ValueError", "Version() requires arguments")),
    ("Version", "'1.2.3', 'x'", ("ValueError", "Version() requires arguments")),
    ("Version", "'1.2.3', b=1, a=2", ("TypeError", "Version.__new__() got an unexpected keyword argument 'b'")),
    ("Version", "OTHER", ("Version", 'Version::Other { value: "abc" }')),
    ("Version", "5", ("TypeError", "Cannot construct Version from type 'int'")),
]


class DictSub(dict):
    pass


def captured(*args, **kwargs):
    return args, kwargs


def outcome(call):
    try:
        result = call()
    except Exception as e:  # noqa: BLE001 - the outcome is what is compared
        return type(e).__name__, str(e)
    return type(result).__name__, repr(result)


def call_from_c(cls, args, kwargs):
    """PyObject_Call(cls, args, kwargs), or PyObject_CallObject(cls, args) for no keywords."""
    import ctypes

    api = ctypes.pythonapi
    call = api.PyObject_Call if kwargs is not None else api.PyObject_CallObject
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object] * (3 if kwargs is not None else 2)
    return call(cls, tuple(args), kwargs) if kwargs is not None else call(cls, tuple(args))


# An empty keyword mapping has a test of its own below.
CALL_FORMS = {
    "written out": "cls({src})",
    "unpacked": "cls(*a, **k) if k else cls(*a)",
    "unpacked from a dict subclass": "cls(*a, **DictSub(k)) if k else cls(*a)",
    "from C with a dict subclass": "call_from_c(cls, a, DictSub(k) if k else None)",
    "__new__": "cls.__new__(cls, {src})",
}


def outcomes(name, src):
    """The outcome of every form of the call, by form."""
    ns = dict(globals(), cls=getattr(V, name))
    ns["a"], ns["k"] = eval(f"captured({src})", ns)
    return {form: outcome(lambda: eval(code.format(src=src), ns)) for form, code in CALL_FORMS.items()}


@pytest.mark.parametrize("name, src, expected", CALL_CASES)
def test_every_form_of_call_meets_the_same_rules(name, src, expected):
    got = outcomes(name, src)
    for form, result in got.items():
        if expected[1] is None:
            assert result[0] == expected[0], (form, result)
            assert result == got["written out"], form
        else:
            assert result == expected, form


@pytest.mark.parametrize("name", ["SemVer", "DotSeparated", "Other", "Version"])
def test_an_empty_keyword_mapping_counts_as_none(name):
    cls = getattr(V, name)
    text = "abc" if name == "Other" else "1.2.3"
    none = outcome(lambda: cls())
    with_text = outcome(lambda: cls(text))
    assert none[0] == "ValueError" and with_text[0] == name
    for empty in ({}, DictSub()):
        assert outcome(lambda: cls(**empty)) == none
        assert outcome(lambda: cls.__new__(cls, **empty)) == none
        assert outcome(lambda: call_from_c(cls, (), empty)) == none
        assert outcome(lambda: cls(text, **empty)) == with_text
        assert outcome(lambda: cls.__new__(cls, text, **empty)) == with_text


def test_the_classes_cannot_be_subclassed():
    for name in ["SemVer", "DotSeparated", "Other", "Version"]:
        with pytest.raises(TypeError):
            type("Sub", (getattr(V, name),), {})


# With an __init__ assigned, calling the class runs __new__ and then it: every case above has the
# same outcome, the __init__ running once for each object the call made (`__new__` alone runs
# none).
def test_every_form_of_call_with_an_assigned_init():
    cases = [(name, src) for name, src, _ in CALL_CASES]
    code = f"""
import sys
sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
import test_constructors as t
inits = []
for name in {sorted({name for name, _ in cases})!r}:
    getattr(t.V, name).__init__ = lambda self, *a, **k: inits.append(type(self).__name__)
print(repr([t.outcomes(name, src) for name, src in {cases!r}]))
print(len(inits))
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr.decode()
    lines = r.stdout.decode().splitlines()
    here = [outcomes(name, src) for name, src in cases]
    assert eval(lines[0]) == here
    made = sum(1 for got in here for form, result in got.items() if form != "__new__" and hasattr(V, result[0]))
    assert int(lines[1]) == made
