"""Misuses of movra that `mypy --strict` must report: each `# E: <code>` line, and no other line."""

import movra
import movra.package  # E: import-not-found

V = movra.package.version

s = V.SemVer("1.2.3")
v = V.Version("1.2.3")
d = V.DotSeparated("1.2")
o = V.Other("nightly")

# Constructors.
V.SemVer(major=1, minor=2, patch=3, pre=["x"])  # E: call-overload
V.SemVer(major=1, minor=2)  # E: call-overload
V.SemVer(major=1.5, minor=2, patch=3)  # E: call-overload
V.SemVer("1.2.3", major=1)  # E: call-overload
V.SemVer(d)  # E: call-overload
V.DotSeparated(parts="1.2", value="x")  # E: call-overload
V.Other(value=3)  # E: call-overload
V.Version("1.2.3", "4")  # E: call-arg
V.Version(source="1.2.3")  # E: call-arg
V.Version(b"1.2.3")  # E: arg-type

# Properties: getters give the narrow types, setters refuse other types.
text: str = s.major  # E: assignment
pre: list[str] = s.rc  # E: assignment
s.major = "7"  # E: assignment
s.rc = [1]  # E: list-item
d.parts = None  # E: assignment
o.parts  # E: attr-defined
v.major  # E: attr-defined

# Comparisons across classes.
v < s  # E: operator
V.Other("a") >= V.DotSeparated("a")  # E: operator

# Functions.
movra.test_function(s)  # E: arg-type
movra.test_function(versio=v)  # E: call-arg
movra.init_tracing(True)  # E: call-arg

# The module objects and the classes.
movra.package()  # E: call-arg


class Newer(V.SemVer):  # E: misc
    pass
