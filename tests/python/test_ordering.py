"""Ordering and equality within each class and across the kinds a Version can hold."""

import operator
import random
import re

import pytest

from conftest import V

OPS = [operator.lt, operator.le, operator.eq, operator.ne, operator.gt, operator.ge]


def sv(major, minor, patch, rc=None, meta=None):
    return V.SemVer(major=major, minor=minor, patch=patch, rc=rc, meta=meta)


def expect_order(a, b, sign):
    """Checks all six operators for a pair whose comparison yields `sign` (-1, 0, 1)."""
    assert (a < b) == (sign < 0)
    assert (a <= b) == (sign <= 0)
    assert (a == b) == (sign == 0)
    assert (a != b) == (sign != 0)
    assert (a > b) == (sign > 0)
    assert (a >= b) == (sign >= 0)
    # and the mirror image
    assert (b < a) == (sign > 0)
    assert (b == a) == (sign == 0)


@pytest.mark.parametrize(
    "a, b, sign",
    [
        (sv(1, 2, 3, meta=["build", "5"]), sv(1, 2, 3), 0),
        (sv(1, 2, 3, meta=["a"]), sv(1, 2, 3, meta=["b"]), 0),
        (sv(1, 0, 0, rc=["rc", "1"]), sv(1, 0, 0), -1),
        (sv(1, 0, 0, rc=["rc", "10"]), sv(1, 0, 0, rc=["rc", "9"]), -1),
        (sv(1, 0, 0, rc=["rc"]), sv(1, 0, 0, rc=["rc", "1"]), -1),
        (sv(1, 0, 0, rc=[]), sv(1, 0, 0, rc=["0"]), -1),
        (sv(1, 0, 0, rc=[]), sv(1, 0, 0), -1),
        (sv(1, 0, 0, rc=["-x"]), sv(1, 0, 0, rc=["0"]), -1),
        (sv(2, 0, 0), sv(1, 99, 99), 1),
        (sv(1, 10, 0), sv(1, 9, 0), 1),
        (sv(1, 2, 10), sv(1, 2, 9), 1),
        (sv(0, 0, 0, rc=["z"]), sv(0, 0, 1, rc=["a"]), -1),  # numbers before rc
        (sv(4294967295, 0, 0), sv(4294967294, 9, 9), 1),
        (sv(1, 2, 3, rc=["B"]), sv(1, 2, 3, rc=["a"]), -1),
    ],
)
def test_semver_order(a, b, sign):
    expect_order(a, b, sign)


def ds(*parts):
    return V.DotSeparated(parts=list(parts))


@pytest.mark.parametrize(
    "a, b, sign",
    [
        (ds("1", "10"), ds("1", "9"), -1),
        (ds("a"), ds("a", "b"), -1),
        (ds(), ds("a"), -1),
        (ds(), ds(), 0),
        (ds("a.b", "c"), ds("a", "b", "c"), 1),  # same text, different lists
        (ds("a", ""), ds("a"), 1),
    ],
)
def test_dot_separated_order(a, b, sign):
    expect_order(a, b, sign)


def test_dot_separated_lists_of_every_shape_sort_as_their_parts():
    # Short lists are ordered from the object's own bytes and long ones from their heap block; a
    # mix of both, with shared prefixes and items of every length, sorts as the lists of parts do.
    rng = random.Random(20261217)
    lists = []
    for _ in range(400):
        parts = [
            "".join(rng.choice("0129aAz-") for _ in range(rng.choice([0, 1, 1, 2, 3, 8, 9, 30])))
            for _ in range(rng.randrange(9))
        ]
        lists.append(parts)
        if parts:  # a near neighbour: the last item changed or dropped
            lists.append(parts[:-1] + [parts[-1] + rng.choice("0z")])
            lists.append(parts[:-1])
    want = sorted(lists, key=lambda parts: [p.encode() for p in parts])
    assert [d.parts for d in sorted(ds(*parts) for parts in lists)] == want
    # the same lists as Versions, where their text parses as a dotted list
    texts = [".".join(p) for p in lists if p and all(p) and not all(x.isdigit() for x in p[:3])]
    versions = [V.Version(t) for t in texts]
    dotted = [v for v in versions if repr(v).startswith("Version::DotSeparated")]
    assert len(dotted) > 200
    assert [str(v) for v in sorted(dotted)] == sorted((str(v) for v in dotted), key=lambda t: [p.encode() for p in t.split(".")])


def ot(value):
    return V.Other(value=value)


@pytest.mark.parametrize(
    "a, b, sign",
    [
        ("B", "a", -1),
        ("z", "é", -1),
        ("", "a", -1),
        ("ab", "ab", 0),
        ("\uffff", "\U00010000", -1),  # UTF-8 byte order is code point order, not UTF-16's
        ("a\x00", "a", 1),
    ],
)
def test_other_order(a, b, sign):
    expect_order(ot(a), ot(b), sign)


def test_version_kind_order():
    semver = V.Version(sv(99, 0, 0))
    dotted = V.Version(ds("0"))
    other = V.Version(ot("a"))
    expect_order(semver, dotted, -1)
    expect_order(dotted, other, -1)
    expect_order(semver, other, -1)
    expect_order(V.Version(ds()), V.Version(ot("")), -1)
    # within a kind, the kind's own order; meta ignored through Version too
    expect_order(V.Version(sv(1, 2, 3, meta=["x"])), V.Version(sv(1, 2, 3)), 0)
    expect_order(V.Version(ds("1", "10")), V.Version(ds("1", "9")), -1)


@pytest.mark.parametrize(
    "obj",
    [sv(1, 2, 3), ds("a"), ot("x"), V.Version(sv(1, 2, 3))],
    ids=lambda o: type(o).__name__,
)
def test_self_comparison(obj):
    assert obj == obj and obj <= obj and obj >= obj
    assert not (obj != obj or obj < obj or obj > obj)


def test_foreign_operands_fall_back_to_the_host():
    s = sv(1, 2, 3)
    v = V.Version(s)
    assert (v == s) is False and (s == v) is False
    assert (v != s) is True
    with pytest.raises(TypeError):
        v < s  # noqa: B015
    with pytest.raises(TypeError):
        s >= v  # noqa: B015
    assert (s == 1) is False
    assert (s != "x") is True
    with pytest.raises(TypeError):
        s < None  # noqa: B015
    assert (ds("1") == ot("1")) is False
    for op in ("__lt__", "__eq__", "__ge__"):
        assert getattr(s, op)(v) is NotImplemented
        assert getattr(s, op)("1.2.3") is NotImplemented


@pytest.mark.parametrize(
    "obj", [sv(1, 2, 3), ds("a"), ot("x"), V.Version(ot("x"))], ids=lambda o: type(o).__name__
)
def test_unhashable(obj):
    with pytest.raises(TypeError):
        hash(obj)
    with pytest.raises(TypeError):
        {obj: 1}


# An independent model of the ordering, written from the rules rather than from the code.
SEMVER_RE = re.compile(
    r"v?([0-9]+)\.([0-9]+)\.([0-9]+)"
    r"(?:-((?:[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?))?"
    r"(?:\+((?:[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?))?"
)
DOTTED_RE = re.compile(r"(?:[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?")


def split(text):
    return [] if text == "" else [p.encode() for p in text.split(".")]


def model_key(text):
    m = SEMVER_RE.fullmatch(text)
    # A number above 4294967295 is no number, so such a text is not a semantic version.
    if m and all(int(m.group(i)) <= 0xFFFFFFFF for i in (1, 2, 3)):
        rc = m.group(4)
        rc_key = (1,) if rc is None else (0, split(rc))
        return (0, int(m.group(1)), int(m.group(2)), int(m.group(3)), rc_key)
    if DOTTED_RE.fullmatch(text):
        return (1, split(text))
    if text.isidentifier():
        return (2, text.encode())
    return None


def test_sorted_corpus_sample_agrees_with_model(corpus_lines):
    rng = random.Random(20261215)
    pool = sorted({t for t in corpus_lines if t.isascii()})
    sample = rng.sample(pool, 20000)
    rng.shuffle(sample)
    accepted = [t for t in sample if model_key(t) is not None]
    assert len(accepted) > 15000
    versions = [V.Version(t) for t in accepted]
    ours = [str(v) for v in sorted(versions)]
    # str() drops a leading "v" and leading zeros, so compare the model's order of the same objects
    model = [str(v) for _, v in sorted(zip(accepted, versions), key=lambda p: model_key(p[0]))]
    assert ours == model
    # equal keys are exactly the equal Versions
    for a, b in zip(sorted(versions), sorted(versions)[1:]):
        assert (a == b) == (a <= b and b <= a)
