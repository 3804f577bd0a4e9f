"""Hostile input: huge texts, NUL and surrogates, lying numbers and sequences, str subclasses, exhausted memory."""

import json
import re
import textwrap

import pytest

import movra
from conftest import FREE_THREADED, V, run_python

MB = 2**20
BIG = 10 * MB

CLASSES = [V.SemVer, V.DotSeparated, V.Other, V.Version]


def semver():
    return V.SemVer(major=1, minor=2, patch=3, rc=["kept"], meta=["m"])


def column_of(message):
    """The column named in the location line of a diagnostic."""
    return int(re.search(r":1:(\d+) \]\n", message).group(1))


# ---------------------------------------------------------------------------------------------
# Texts of ten megabytes and more


@pytest.mark.parametrize(
    "cls, text, check",
    [
        (V.SemVer, "1.2.3-" + "a" * BIG + "+b", lambda o: o.rc == ["a" * BIG] and o.meta == ["b"]),
        (V.SemVer, "1.2.3-" + "x." * (BIG // 2) + "y", lambda o: len(o.rc) == BIG // 2 + 1),
        (V.DotSeparated, "ab." * (BIG // 3) + "c", lambda o: len(o.parts) == BIG // 3 + 1),
        (V.Other, "_" + "é" * BIG, lambda o: o.value == "_" + "é" * BIG),
        (V.Version, "1.2.3+" + "b" * BIG, lambda o: repr(o).startswith("Version::SemVer {")),
        (V.Version, "1." * (BIG // 2) + "1", lambda o: repr(o).startswith("Version::DotSeparated {")),
        (V.Version, "a_" * (BIG // 2), lambda o: repr(o).startswith("Version::Other {")),
    ],
    ids=["semver-rc", "semver-many-rc", "dot-separated", "other-2-byte", "version-semver",
         "version-dot-separated", "version-other"],
)
def test_ten_megabyte_texts_are_accepted_whole(cls, text, check):
    obj = cls(text)
    assert str(obj) == text
    assert check(obj)


@pytest.mark.parametrize(
    "cls, text, column",
    [
        (V.SemVer, "1.2.3-" + "a" * BIG + " ", BIG + 7),
        (V.DotSeparated, "a" * BIG + "_", BIG + 1),
        (V.Other, "ü" * BIG + ".", BIG + 1),
        (V.Version, "x" * BIG + " ", BIG + 1),
        (V.Version, " " + "x" * BIG, 1),
    ],
    ids=["semver", "dot-separated", "other", "version", "version-at-start"],
)
def test_ten_megabyte_texts_that_fail_name_the_right_column(cls, text, column):
    with pytest.raises(RuntimeError) as e:
        cls(text)
    message = str(e.value)
    assert message.startswith("Error: \n")
    assert column_of(message) == column
    # The whole input line is drawn (less its trailing blanks), not a truncated piece of it.
    assert f" 1 │ {text.rstrip()}\n" in message


def test_ten_megabyte_values_through_keywords_and_setters():
    big = "v" * BIG
    o = V.Other(value=big)
    assert o.value == big
    d = V.DotSeparated(parts=[big, big])
    assert str(d) == big + "." + big
    s = semver()
    s.rc = [big]
    s.meta = (big,)
    assert str(s) == f"1.2.3-{big}+{big}"
    # A refused value of that size changes nothing.
    before = repr(s), repr(d), o.value
    with pytest.raises(UnicodeEncodeError):
        o.value = big + "\udc80"
    with pytest.raises(UnicodeEncodeError):
        d.parts = ["ok", big + "\ud800"]
    with pytest.raises(TypeError):
        s.rc = [big, big, 7]
    assert (repr(s), repr(d), o.value) == before


# ---------------------------------------------------------------------------------------------
# NUL characters and lone surrogates


@pytest.mark.parametrize(
    "cls, text",
    [
        (V.SemVer, "1.2.3\0tail"),
        (V.SemVer, "1.2.\0"),
        (V.DotSeparated, "a.b\0tail"),
        (V.Other, "\0"),
        (V.Version, "1.2.3-rc\0tail"),
    ],
)
def test_nul_ends_nothing_early(cls, text):
    # The NUL is an ordinary refused character: it is reported where it stands, and the text
    # after it is still part of the drawn line (the NUL drawn as its escape).
    with pytest.raises(RuntimeError) as e:
        cls(text)
    message = str(e.value)
    assert column_of(message) == text.index("\0") + 1
    assert "found '\\0'" in message
    shown = text.replace("\0", "\\0")
    assert f" 1 │ {shown}\n" in message
    assert "\0" not in message


def test_nul_in_values_is_kept(capfdbinary):
    o = V.Other(value="a\0b")
    assert o.value == "a\0b" and str(o) == "a\0b"
    d = V.DotSeparated(parts=["\0", "x\0y"])
    assert d.parts == ["\0", "x\0y"]
    s = semver()
    s.rc = ["\0\0"]
    s.meta = ["z\0"]
    assert s.rc == ["\0\0"] and str(s) == "1.2.3-\0\0+z\0"
    assert s > V.SemVer(major=1, minor=2, patch=3, rc=["\0"])
    o.value = "\0" * 3
    assert o.value == "\0\0\0"
    movra.test_function(V.Version(d))
    assert capfdbinary.readouterr().out == b"Got version: \0.x\0y\n"


@pytest.mark.parametrize("cls", [V.SemVer, V.DotSeparated, V.Other])
def test_lone_surrogate_in_text(cls):
    for text in ("\ud800", "1.2.3-\udfff", "a" * BIG + "\udc80"):
        with pytest.raises(UnicodeEncodeError):
            cls(text)


@pytest.mark.parametrize(
    "cls, kwargs",
    [
        (V.SemVer, dict(major=1, minor=2, patch=3)),
        (V.DotSeparated, dict(parts=["a"])),
        (V.Other, dict(value="a")),
    ],
)
def test_lone_surrogate_in_a_keyword_name(cls, kwargs):
    # The names are read as UTF-8 once every value was accepted.
    with pytest.raises(UnicodeEncodeError):
        cls(**kwargs, **{"\ud800": 1})


def test_lone_surrogate_in_a_setter_changes_nothing():
    d = V.DotSeparated(parts=["kept"])
    o = V.Other(value="kept")
    with pytest.raises(UnicodeEncodeError):
        d.parts = ["fine", "also fine", "\ud800"]
    with pytest.raises(UnicodeEncodeError):
        o.value = "\udfff"
    assert d.parts == ["kept"] and o.value == "kept"


# ---------------------------------------------------------------------------------------------
# Integers


class Index:
    def __init__(self, result):
        self.result = result

    def __index__(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


class LyingInt(int):
    """An int whose __index__ says something else: the int's own value is the one used."""

    def __index__(self):
        return 99


@pytest.mark.parametrize(
    "value, exc, prefixed",
    [
        (2**1000, OverflowError, False),
        (-(2**1000), OverflowError, False),
        (2**64 + 1, OverflowError, False),
        (Index(2**200), OverflowError, False),
        (Index(-1), OverflowError, False),
        (Index(ValueError("from __index__")), ValueError, False),
        (Index(OverflowError("own overflow")), OverflowError, False),
        (Index("5"), TypeError, True),
        (Index(5.0), TypeError, True),
        (Index(TypeError("typed")), TypeError, True),
    ],
)
@pytest.mark.parametrize("field", ["major", "minor", "patch"])
def test_hostile_numbers_leave_the_field_unchanged(field, value, exc, prefixed):
    s = semver()
    before = repr(s)
    with pytest.raises(exc) as e:
        setattr(s, field, value)
    assert str(e.value).startswith(f"argument 'new_{field}': ") == prefixed
    assert repr(s) == before
    # The keyword form raises the same class, without the prefix.
    kwargs = dict(major=1, minor=2, patch=3)
    kwargs[field] = value
    with pytest.raises(exc) as e:
        V.SemVer(**kwargs)
    assert not str(e.value).startswith("argument ")


def test_int_subclass_is_read_as_the_int_it_is():
    s = V.SemVer(major=LyingInt(5), minor=0, patch=0)
    assert s.major == 5
    s.minor = LyingInt(7)
    assert str(s) == "5.7.0"


# ---------------------------------------------------------------------------------------------
# Sequences that lie or fail


class Seq:
    """A sequence over `items` whose __len__ answers `length` and whose item `fail_at` raises `error`."""

    def __init__(self, items, length=None, fail_at=None, error=None):
        self.items, self.length, self.fail_at, self.error = items, length, fail_at, error

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        if i == self.fail_at:
            raise self.error
        return self.items[i]


class NegativeLength(Seq):
    def __len__(self):
        return -5  # the interpreter turns this into a ValueError


class StrLength(Seq):
    def __len__(self):
        return "3"  # the interpreter turns this into a TypeError


class BadIter(Seq):
    def __iter__(self):
        return 42  # not an iterator


@pytest.mark.parametrize(
    "seq",
    [
        NegativeLength(["a", "b"]),
        StrLength(["a", "b"]),
        Seq(["a", "b"], length=2**31 - 1),
        Seq(["a", "b"], length=0),
        Seq(["a", "b"], length=MemoryError("no length")),
    ],
    ids=["negative", "not-an-int", "max-32-bit", "zero", "raising-memoryerror"],
)
def test_a_lying_length_is_only_a_hint(seq):
    assert V.DotSeparated(parts=seq).parts == ["a", "b"]
    s = semver()
    s.rc = seq
    assert s.rc == ["a", "b"]


@pytest.mark.parametrize(
    "seq, exc, prefixed",
    [
        (Seq(["a", "b", "c"], fail_at=2, error=LookupError("midway")), LookupError, False),
        (Seq(["a", "b", "c"], length=2**31 - 1, fail_at=1, error=KeyError("midway")), KeyError, False),
        (Seq(["a", "b", "c"], fail_at=1, error=TypeError("midway")), TypeError, True),
        (Seq(["a", "b", 3, "c"]), TypeError, True),
        (BadIter(["a"]), TypeError, True),
    ],
    ids=["lookup-error", "huge-length-then-key-error", "type-error", "int-element", "bad-iter"],
)
@pytest.mark.parametrize("field", ["rc", "meta", "parts"])
def test_a_failing_sequence_leaves_the_field_unchanged(field, seq, exc, prefixed):
    obj = V.DotSeparated(parts=["kept"]) if field == "parts" else semver()
    before = repr(obj)
    with pytest.raises(exc) as e:
        setattr(obj, field, seq)
    assert type(e.value) is exc
    assert str(e.value).startswith(f"argument 'new_{field}': ") == prefixed
    assert repr(obj) == before
    with pytest.raises(exc) as e:
        if field == "parts":
            V.DotSeparated(parts=seq)
        else:
            V.SemVer(major=1, minor=2, patch=3, **{field: seq})
    assert not str(e.value).startswith("argument ")


# ---------------------------------------------------------------------------------------------
# str subclasses that misreport themselves


class Masked(str):
    """A str that claims to be something else through every method it can override."""

    def __str__(self):
        return "9.9.9"

    def __repr__(self):
        return "'9.9.9'"

    def encode(self, *args, **kwargs):
        return b"9.9.9"

    def __len__(self):
        return 1

    def __iter__(self):
        return iter("9")

    def __getitem__(self, i):
        return "9"

    def __eq__(self, other):
        return True

    def __hash__(self):
        return 0


@pytest.mark.parametrize(
    "cls, text",
    [(V.SemVer, "1.2.3-rc.1"), (V.DotSeparated, "1.2.a-b"), (V.Other, "ünï_1"), (V.Version, "1.0")],
)
def test_str_subclass_is_read_by_its_content(cls, text):
    assert str(cls(Masked(text))) == text
    assert repr(cls(Masked(text))) == repr(cls(text))
    with pytest.raises(RuntimeError) as e:
        cls(Masked(text + " "))
    assert column_of(str(e.value)) == len(text) + 1
    with pytest.raises(UnicodeEncodeError):
        cls(Masked(text + "\udc80"))


def test_str_subclass_values_are_stored_as_plain_text():
    o = V.Other(value=Masked("abc"))
    assert o.value == "abc" and type(o.value) is str
    o.value = Masked("x y")
    assert str(o) == "x y"
    d = V.DotSeparated(parts=[Masked("p"), "q"])
    d.parts = (Masked("é"), Masked(""))
    assert d.parts == ["é", ""] and all(type(p) is str for p in d.parts)
    s = semver()
    s.rc = [Masked("r")]
    assert str(s) == "1.2.3-r+m"
    # Still a str: never taken as a list of characters.
    with pytest.raises(TypeError):
        s.meta = Masked("ab")
    assert s.meta == ["m"]


# ---------------------------------------------------------------------------------------------
# Exhausted memory


def test_conversions_under_an_address_space_limit_raise_memoryerror():
    # A fresh process caps its own address space a little above what it uses, then asks for
    # copies far beyond the cap. Each attempt must fail with an exception (MemoryError, or the
    # diagnostic's own fallback for a report that could not be written), leave the objects it
    # touched as they were, and leave a working process behind.
    code = textwrap.dedent(
        r"""
        import json, os, resource, sys
        import movra
        V = movra.package.version
        MB = 2**20

        def mapped():
            with open("/proc/self/maps") as f:
                return f.read()

        if "libasan" in mapped() or "libtsan" in mapped():
            print(json.dumps({"skip": "a sanitizer runtime reserves more than the cap"}))
            sys.exit(0)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + 192 * MB, hard))

        outcome = {}
        def attempt(name, fn):
            try:
                fn()
            except MemoryError:
                outcome[name] = "MemoryError"
            except Exception as e:
                outcome[name] = "%s: %s" % (type(e).__name__, str(e)[:80])
            else:
                outcome[name] = "ok"

        chunk = "c" * (16 * MB)
        many = [chunk] * 64  # a gigabyte once copied
        s = V.SemVer(major=1, minor=2, patch=3, rc=["kept"])
        d = V.DotSeparated(parts=["kept"])
        o = V.Other(value="kept")
        attempt("list of long strings, keyword", lambda: V.DotSeparated(parts=many))
        attempt("list of long strings, SemVer keyword", lambda: V.SemVer(major=1, minor=2, patch=3, meta=many))
        attempt("list of long strings, rc setter", lambda: setattr(s, "rc", many))
        attempt("list of long strings, parts setter", lambda: setattr(d, "parts", many))

        class Huge:
            def __len__(self):
                return 2**31 - 1
            def __getitem__(self, i):
                if i >= 64:
                    raise IndexError(i)
                return chunk
        attempt("huge length hint, long strings", lambda: V.DotSeparated(parts=Huge()))
        attempt("range with a huge length", lambda: V.DotSeparated(parts=range(2**31 - 1)))
        del many, chunk

        text = "a" * (128 * MB)
        attempt("huge text, Other", lambda: V.Other(text))
        attempt("huge text, Version", lambda: V.Version(text))
        attempt("huge text, value setter", lambda: setattr(o, "value", text))
        del text
        bad = "!".rjust(128 * MB, "a")
        attempt("huge refused text", lambda: V.Other(bad))
        del bad

        wide = V.Other(value="\x01" * (48 * MB))  # its debug form is five times as long
        attempt("huge debug form", lambda: repr(wide))
        del wide

        after = [repr(s), repr(d), repr(o), str(V.Version("1.2.3-rc.1")), V.SemVer("4.5.6") > s]
        print(json.dumps({"outcome": outcome, "after": after}))
        """
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr.decode()
    report = json.loads(result.stdout.decode().splitlines()[-1])
    if "skip" in report:
        pytest.skip(report["skip"])
    outcome = report["outcome"]
    # A free-threaded interpreter's allocator reserves about a gigabyte of address space at start,
    # which the cap above counts as in use: a copy that fits in that reservation succeeds there.
    # Each attempt still ends in MemoryError or a whole result, and the objects and the process
    # stay usable (checked below).
    failed = {"MemoryError", "ok"} if FREE_THREADED else {"MemoryError"}
    fallback = "RuntimeError: Failed to write error to string: "
    assert outcome.pop("range with a huge length") == "TypeError: 'int' object cannot be converted to 'str'"
    refused = outcome.pop("huge refused text")
    assert refused in failed or refused.startswith(fallback), refused
    assert all(result in failed for result in outcome.values()), outcome
    assert len(outcome) == 9
    assert report["after"] == [
        "SemVer { major: 1, minor: 2, patch: 3, rc: Some([\"kept\"]), meta: None }",
        'DotSeparated { parts: ["kept"] }',
        'Other { value: "kept" }',
        "1.2.3-rc.1",
        True,
    ]
