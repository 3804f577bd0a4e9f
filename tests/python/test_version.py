"""The Version class: its constructor, copies and text forms."""

import random

import pytest

from conftest import V


class StrSub(str):
    pass


@pytest.mark.parametrize(
    "text, kind, display",
    [
        ("1.2.3", "SemVer", "1.2.3"),
        ("v1.2.3-rc.1+b.5", "SemVer", "1.2.3-rc.1+b.5"),
        ("1.2", "DotSeparated", "1.2"),
        ("1.2.3.4", "DotSeparated", "1.2.3.4"),
        ("latest", "DotSeparated", "latest"),
        ("", "DotSeparated", ""),
        ("foo_bar", "Other", "foo_bar"),
        ("nightly_2", "Other", "nightly_2"),
        ("é", "Other", "é"),
    ],
)
def test_text_decides_the_kind(text, kind, display):
    v = V.Version(text)
    assert str(v) == display
    assert repr(v).startswith(f"Version::{kind} {{")
    held = getattr(V, kind)(v)
    assert repr(v) == "Version::" + repr(held)
    assert str(v) == str(held)


def test_str_subclass_is_parsed_as_text():
    assert repr(V.Version(StrSub("1.2.3"))) == repr(V.Version("1.2.3"))


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        ((), {}, ValueError, "Version() requires arguments"),
        (("1.2.3", "4"), {}, ValueError, "Version() requires arguments"),
        ((), {"value": "1"}, TypeError, "Version.__new__() got an unexpected keyword argument 'value'"),
        (("1.2.3",), {"value": "1"}, TypeError, "Version.__new__() got an unexpected keyword argument 'value'"),
        (("1", "2"), {"b": 1, "a": 2}, TypeError, "Version.__new__() got an unexpected keyword argument 'b'"),
        ((5,), {}, TypeError, "Cannot construct Version from type 'int'"),
        ((None,), {}, TypeError, "Cannot construct Version from type 'NoneType'"),
        ((b"1.2.3",), {}, TypeError, "Cannot construct Version from type 'bytes'"),
        ((["1.2.3"],), {}, TypeError, "Cannot construct Version from type 'list'"),
    ],
)
def test_refusals(args, kwargs, exc, message):
    with pytest.raises(exc) as e:
        V.Version(*args, **kwargs)
    assert type(e.value) is exc
    assert str(e.value) == message


def test_empty_keyword_mapping_counts_as_none():
    assert str(V.Version("1.2.3", **{})) == "1.2.3"


def test_text_that_fails_every_grammar():
    with pytest.raises(RuntimeError) as e:
        V.Version("1.2.3 ")
    assert str(e.value).startswith("Error: \n")


def test_lone_surrogate_propagates():
    with pytest.raises(UnicodeEncodeError):
        V.Version("1.2.\udc80")


@pytest.mark.parametrize(
    "source",
    [
        V.SemVer(major=1, minor=2, patch=3, rc=["a"], meta=["b"]),
        V.DotSeparated(parts=["x", "y"]),
        V.Other(value="z"),
    ],
    ids=lambda o: type(o).__name__,
)
def test_copy_from_each_kind_is_independent(source):
    v = V.Version(source)
    before = str(v)
    assert repr(v) == "Version::" + repr(source)
    if isinstance(source, V.SemVer):
        source.major = 99
    elif isinstance(source, V.DotSeparated):
        source.parts = ["changed"]
    else:
        source.value = "changed"
    assert str(v) == before
    # and the other way: an object made from the Version is its own copy
    again = type(source)(v)
    assert str(again) == before


def test_copy_of_a_version():
    a = V.Version("1.2.3-rc.1")
    b = V.Version(a)
    assert b == a and b is not a
    assert repr(b) == repr(a)


def test_format_uses_the_display_form():
    v = V.Version("v01.2.3+x")
    assert f"{v}" == format(v) == "1.2.3+x"


@pytest.mark.parametrize("cls, prefix", [(V.Other, ""), (V.Version, "Version::")])
@pytest.mark.parametrize("text", ["é" * 150 + "x", "x" * 200 + "é", "ǅ" + "a" * 200])
def test_long_forms_beyond_ascii(cls, prefix, text):
    # Longer than a form's stack buffer: measured first, then written.
    v = cls(text)
    assert str(v) == text
    assert repr(v) == f'{prefix}Other {{ value: "{text}" }}'


def test_text_forms_of_dotted_lists_of_every_shape():
    # Lists that fit the object are written from its own bytes, a few at a time; longer ones from
    # their heap block. Items of every length, in every position, some needing an escape or not
    # ASCII, give the same forms on both paths.
    escapes = {'"': '\\"', "\\": "\\\\", "\x00": "\\0"}
    rng = random.Random(20261217)
    for _ in range(600):
        alphabet = "0129aAz-" if rng.random() < 0.8 else '0129aAz-"\\\x00é'
        parts = [
            "".join(rng.choice(alphabet) for _ in range(rng.choice([0, 1, 2, 3, 4, 5, 7, 8, 9, 30])))
            for _ in range(rng.randrange(10))
        ]
        d = V.DotSeparated(parts=parts)
        quoted = ", ".join('"' + "".join(escapes.get(c, c) for c in p) + '"' for p in parts)
        assert repr(d) == f"DotSeparated {{ parts: [{quoted}] }}", parts
        assert repr(V.Version(d)) == "Version::" + repr(d)
        assert str(d) == ".".join(parts)
