"""Properties of SemVer, DotSeparated and Other, and the per-object access state."""

import pytest

from conftest import V


def base():
    return V.SemVer(major=1, minor=2, patch=3)


class Index:
    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __index__(self):
        if self.hook:
            self.hook()
        return self.value


def test_getters_return_new_objects():
    s = V.SemVer(major=1, minor=2, patch=3, rc=["alpha", "1"], meta=[])
    assert (s.major, s.minor, s.patch) == (1, 2, 3)
    assert type(s.major) is int
    rc = s.rc
    assert rc == ["alpha", "1"] and type(rc) is list
    rc.append("x")
    assert s.rc == ["alpha", "1"]
    assert s.rc is not s.rc
    assert s.meta == []
    d = V.DotSeparated(parts=["a"])
    d.parts.append("b")
    assert d.parts == ["a"]


@pytest.mark.parametrize("field", ["major", "minor", "patch"])
def test_number_setters(field):
    s = base()
    setattr(s, field, 7)
    assert getattr(s, field) == 7
    setattr(s, field, True)
    assert getattr(s, field) == 1
    setattr(s, field, Index(4294967295))
    assert getattr(s, field) == 4294967295
    before = repr(s)
    for value in (4294967296, 2**64 - 1):
        with pytest.raises(OverflowError) as e:
            setattr(s, field, value)
        assert str(e.value) == "out of range integral type conversion attempted"
    for value in (-1, 2**64):
        with pytest.raises(OverflowError) as e:
            setattr(s, field, value)
        assert not str(e.value).startswith("argument")
    for value in (1.5, "1", None):
        with pytest.raises(TypeError) as e:
            setattr(s, field, value)
        assert type(e.value) is TypeError
        assert str(e.value).startswith(f"argument 'new_{field}': ")
    assert repr(s) == before


def test_setting_major_changes_only_major():
    s = V.SemVer(major=1, minor=2, patch=3, rc=["a"], meta=["b"])
    s.major = 7
    assert str(s) == "7.2.3-a+b"


@pytest.mark.parametrize("field", ["rc", "meta"])
def test_list_setters(field):
    s = base()
    setattr(s, field, ["alpha", "1"])
    assert getattr(s, field) == ["alpha", "1"]
    setattr(s, field, ("x",))
    assert getattr(s, field) == ["x"]
    setattr(s, field, [])
    assert getattr(s, field) == []
    setattr(s, field, None)
    assert getattr(s, field) is None
    setattr(s, field, ["keep"])
    cases = [
        ("ab", None),
        ({"a"}, f"argument 'new_{field}': 'set' object cannot be converted to 'Sequence'"),
        (V.DotSeparated(parts=["a"]), f"argument 'new_{field}': 'DotSeparated' object cannot be converted to 'Sequence'"),
        (["a", 3], f"argument 'new_{field}': 'int' object cannot be converted to 'str'"),
    ]
    for value, message in cases:
        with pytest.raises(TypeError) as e:
            setattr(s, field, value)
        assert str(e.value).startswith(f"argument 'new_{field}': ")
        if message:
            assert str(e.value) == message
    with pytest.raises(UnicodeEncodeError):
        setattr(s, field, ["\udc00"])
    assert getattr(s, field) == ["keep"]


# Lists short enough to live inside the object, lists of many items or long items (kept in a
# block of their own), and non-ASCII text, through both lists of one SemVer and through parts.
LIST_SHAPES = [
    [],
    [""],
    ["1", "2", "3"],
    ["x" * 254, "y" * 255, "", "z" * 70000],
    [str(i) for i in range(5000)],
    ["\u00e9\u4e2d", "\U0001F600", "a\x00b"],
]


@pytest.mark.parametrize("items", LIST_SHAPES, ids=range(len(LIST_SHAPES)))
def test_lists_of_every_shape_round_trip(items):
    s = base()
    s.rc = items
    s.meta = list(reversed(items))
    assert s.rc == items and s.meta == list(reversed(items))
    assert str(s) == "1.2.3-" + ".".join(items) + "+" + ".".join(reversed(items))
    copy = V.SemVer(s)
    s.rc = ["other"]
    assert copy.rc == items and copy.meta == list(reversed(items))
    d = V.DotSeparated(parts=items)
    assert d.parts == items and V.DotSeparated(V.Version(d)).parts == items
    assert str(d) == ".".join(items)
    assert (d == V.DotSeparated(parts=list(items))) and not (d < V.DotSeparated(parts=list(items)))


def test_empty_and_absent_rc_differ():
    s = base()
    s.rc = []
    assert str(s) == "1.2.3-"
    assert s < base()
    s.rc = None
    assert str(s) == "1.2.3" and s == base()


def test_parts_and_value_setters():
    d = V.DotSeparated(parts=["a"])
    d.parts = ["with blank", ""]
    assert d.parts == ["with blank", ""]
    with pytest.raises(TypeError) as e:
        d.parts = None
    assert str(e.value) == "argument 'new_parts': 'NoneType' object cannot be converted to 'Sequence'"
    with pytest.raises(TypeError) as e:
        d.parts = "abc"
    assert str(e.value).startswith("argument 'new_parts': ")
    assert d.parts == ["with blank", ""]
    o = V.Other(value="x")
    o.value = "not an identifier at all!"
    assert o.value == "not an identifier at all!"
    with pytest.raises(TypeError) as e:
        o.value = 5
    assert str(e.value) == "argument 'new_value': 'int' object cannot be converted to 'str'"
    with pytest.raises(AttributeError):
        o.parts  # noqa: B018
    with pytest.raises(AttributeError):
        o.parts = ["a"]


@pytest.mark.parametrize(
    "obj, field",
    [(base(), f) for f in ("major", "minor", "patch", "rc", "meta")]
    + [(V.DotSeparated(parts=["a"]), "parts"), (V.Other(value="x"), "value")],
)
def test_delete_is_refused(obj, field):
    before = getattr(obj, field)
    with pytest.raises(AttributeError) as e:
        delattr(obj, field)
    assert str(e.value) == "can't delete attribute"
    assert getattr(obj, field) == before


class CauseError(TypeError):
    pass


def test_type_error_prefix_keeps_the_cause_and_spares_subclasses():
    root = ValueError("root")

    class Raising:
        def __index__(self):
            try:
                raise root
            except ValueError as exc:
                raise TypeError("inner") from exc

    s = base()
    with pytest.raises(TypeError) as e:
        s.major = Raising()
    assert str(e.value) == "argument 'new_major': inner"
    assert e.value.__cause__ is root

    class RaisingSub:
        def __index__(self):
            raise CauseError("sub")

    with pytest.raises(CauseError) as e:
        s.major = RaisingSub()
    assert str(e.value) == "sub"


class Parts:
    """A sequence whose iteration runs a callback on the object being set."""

    def __init__(self, items, hook):
        self.items, self.hook = items, hook

    def __len__(self):
        return len(self.items)

    def __iter__(self):
        self.hook()
        return iter(self.items)

    def __getitem__(self, i):
        return self.items[i]


def test_conversion_may_read_the_object_being_set():
    # The value is converted before the write hold is taken, so reading, comparing and even
    # setting the same object from inside the conversion meets no hold.
    s = base()
    seen = []
    s.major = Index(5, hook=lambda: seen.append((s.major, str(s), repr(s), s == base(), s < base())))
    assert seen == [(1, "1.2.3", repr(base()), True, False)]
    assert s.major == 5
    d = V.DotSeparated(parts=["a"])
    d.parts = Parts(["x", "y"], hook=lambda: seen.append(d.parts))
    assert seen[-1] == ["a"] and d.parts == ["x", "y"]
    v_seen = []
    o = V.Other(value="x")
    s.rc = Parts(["r"], hook=lambda: v_seen.append(V.Version(s)))
    assert str(v_seen[0]) == "5.2.3" and s.rc == ["r"]
    del o


def test_conversion_that_sets_the_same_object_loses_to_the_outer_setter():
    s = base()

    def inner():
        s.major = 99
        s.rc = ["inner"]

    s.major = Index(5, hook=inner)
    assert s.major == 5
    assert s.rc == ["inner"]


def test_object_is_usable_after_every_failure():
    s = base()

    def boom():
        raise RuntimeError("in conversion")

    for value in (Index(1, hook=boom), Parts(["a"], hook=boom)):
        with pytest.raises(RuntimeError, match="in conversion"):
            if isinstance(value, Index):
                s.major = value
            else:
                s.rc = value
    s.major = 3
    s.rc = ["ok"]
    assert str(s) == "3.2.3-ok"
    assert s == V.SemVer(s)


def test_finalizer_run_by_a_getter_can_set_the_same_object():
    # Building the returned list may start the cyclic collector; a finalizer it runs must find
    # the object free, because the getter no longer holds it while Python code can run.
    import gc

    s = V.SemVer("1.2.3-a.b")
    d = V.DotSeparated("a.b")
    errors = []

    class Trap:
        def __init__(self):
            self.me = self

        def __del__(self):
            try:
                s.rc = ["x"]
                d.parts = ["y"]
            except Exception as exc:  # noqa: BLE001 - collected and reported below
                errors.append(repr(exc))

    old = gc.get_threshold()
    gc.set_threshold(1)
    kept = []  # kept, so that every new list counts towards the next collection
    try:
        for _ in range(500):
            Trap()
            kept += [s.rc, s.meta, d.parts]
    finally:
        gc.set_threshold(*old)
        gc.collect()
    assert errors == []
    assert s.rc == ["x"] and d.parts == ["y"]
