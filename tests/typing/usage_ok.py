"""Every part of movra's surface, used correctly: must pass `mypy --strict` and run cleanly."""

from collections.abc import Sequence
from typing import assert_type

import movra
from movra import package

V = movra.package.version


class Index:
    """Any object with __index__ is accepted wherever a number is."""

    def __index__(self) -> int:
        return 4


def newest(versions: Sequence[movra.package.version.Version]) -> movra.package.version.Version:
    return max(versions)


def bump(semver: package.version.SemVer) -> package.version.SemVer:
    copy = V.SemVer(semver)
    copy.minor = copy.minor + 1
    copy.patch = 0
    return copy


def main() -> None:
    # The module tree.
    assert movra.__all__ == ["package", "test_function", "init_tracing"]
    assert package.__all__ == ["version"]
    assert package.version.__all__ == ["Version", "SemVer", "DotSeparated", "Other"]
    assert_type(movra.package.__name__, str)

    # SemVer: text, copies, keywords.
    s = V.SemVer("1.2.3-rc.1+build.5")
    assert_type(s, movra.package.version.SemVer)
    assert V.SemVer(s) == s
    assert V.SemVer(V.Version("1.2.3")) == V.SemVer(major=1, minor=2, patch=3)
    k = V.SemVer(major=True, minor=Index(), patch=3, rc=("alpha", "1"), meta=None)
    assert str(k) == "1.4.3-alpha.1"
    assert V.SemVer(major=1, minor=0, patch=0, rc=[]) < V.SemVer(major=1, minor=0, patch=0)

    # SemVer properties: getters give plain values, setters take the wider types.
    assert_type(s.major, int)
    assert_type(s.minor, int)
    assert_type(s.patch, int)
    assert_type(s.rc, list[str] | None)
    assert_type(s.meta, list[str] | None)
    s.major = 7
    s.minor = Index()
    s.patch = False
    s.rc = ("beta",)
    s.meta = None
    assert str(s) == "7.4.0-beta"
    rc = s.rc
    if rc is not None:
        rc.append("ignored")
    assert s.rc == ["beta"]
    assert bump(s).minor == 5

    # DotSeparated.
    d = V.DotSeparated("1.2.x-y")
    assert V.DotSeparated(d) == d
    assert V.DotSeparated(V.Version("1.2")) == V.DotSeparated(parts=("1", "2"))
    assert_type(d.parts, list[str])
    d.parts = ["a", "b"]
    assert str(d) == "a.b"

    # Other.
    o = V.Other("nightly_2")
    assert V.Other(o) == o
    assert V.Other(V.Version("é")) == V.Other(value="é")
    assert_type(o.value, str)
    o.value = "anything at all"
    assert repr(o) == 'Other { value: "anything at all" }'

    # Version from text and from each of the four classes.
    versions = [
        V.Version("2.0.0"),
        V.Version(V.SemVer("1.0.0")),
        V.Version(V.DotSeparated("1.2")),
        V.Version(V.Other("nightly")),
        V.Version(V.Version("0.1")),
    ]
    assert [str(v) for v in sorted(versions)] == ["1.0.0", "2.0.0", "0.1", "1.2", "nightly"]
    assert str(newest(versions)) == "nightly"

    # The six comparisons on each class; == and != take any object.
    a, b = V.Version("1.0.0-rc.1"), V.Version("1.0.0")
    assert a < b and a <= b and b > a and b >= a and a != b and not a == b
    assert V.SemVer("1.0.0") >= V.SemVer("1.0.0+x")
    assert V.DotSeparated("1.10") < V.DotSeparated("1.9")
    assert V.Other("B") <= V.Other("a")
    assert a != s and not s == 1 and d != "a.b"
    for cls in (V.Version, V.SemVer, V.DotSeparated, V.Other):
        assert cls.__hash__ is None

    # The two functions.
    movra.test_function(a)
    movra.test_function(version=b)
    movra.init_tracing()
    try:
        movra.init_tracing()
    except RuntimeError as err:
        assert str(err) == "a global default trace dispatcher has already been set"


if __name__ == "__main__":
    main()
