"""Many threads sharing movra objects: no crash, no deadlock, no torn value, and the results of a serial run."""

import collections
import gc
import json
import sys
import textwrap
import threading
import traceback

import pytest

import movra
from conftest import V, run_python

THREADS = 16
DEADLINE = 60.0  # seconds for a whole stress run; a thread still alive then is taken as deadlocked

TEXTS = [
    "1.2.3", "v1.2.3-rc.1+build.5", "1.2.3-rc.10", "1.2.3-rc.9", "1.2.3-", "0.0.0-alpha.beta",
    "4294967295.0.0", "1.2", "1.2.3.4", "latest", "", "a-b.c-d", "foo_bar", "nightly_2", "é",
]


@pytest.fixture
def busy_switching():
    """Makes the interpreter hand the GIL between threads as often as it can."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(previous)


def run_threads(count, work):
    """Runs work(i) on `count` threads started together; returns their results in order."""
    barrier = threading.Barrier(count)
    results = [None] * count
    failures = []

    def body(i):
        try:
            barrier.wait(timeout=DEADLINE)
            results[i] = work(i)
        except BaseException:  # noqa: BLE001 - reported below with the thread's number
            failures.append(f"thread {i}:\n{traceback.format_exc()}")

    threads = [threading.Thread(target=body, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=DEADLINE)
    stuck = [t.name for t in threads if t.is_alive()]
    assert not stuck, f"threads still running after {DEADLINE} s (deadlock?): {stuck}"
    assert not failures, "\n".join(failures)
    return results


def read_everything(objects, versions):
    """Every read-only operation on shared objects; a pure function of their values."""
    out = []
    for o in objects:
        out.append((str(o), repr(o)))
        if isinstance(o, V.SemVer):
            out.append((o.major, o.minor, o.patch, o.rc, o.meta))
        elif isinstance(o, V.DotSeparated):
            out.append(o.parts)
        else:
            out.append(o.value)
        out.append(repr(type(o)(o)))  # a copy made while other threads copy the same object
        out.append(repr(V.Version(o)))
    for a in versions:
        out.append([(a < b, a <= b, a == b, a != b, a > b, a >= b) for b in versions])
        out.append(repr(V.Version(a)))
        out.append(repr(V.Version(str(a))))
    out.append([str(v) for v in sorted(versions)])
    return out


def test_shared_readers_agree_with_a_serial_run(busy_switching):
    versions = [V.Version(t) for t in TEXTS]
    objects = [V.SemVer(t) for t in TEXTS[:7]] + [V.DotSeparated(t) for t in TEXTS[7:12]]
    objects += [V.Other(t) for t in TEXTS[12:]]
    expected = read_everything(objects, versions)

    def work(_):
        return [read_everything(objects, versions) for _ in range(40)]

    for per_thread in run_threads(THREADS, work):
        assert all(result == expected for result in per_thread)


def written_values(i):
    """What writer i stores: values no other writer and no initial value share."""
    return {
        "major": 1000 + i,
        "rc": [f"w{i}", "x" * (i + 1), str(i)],
        "meta": [f"m{i}"] * (i + 1),
        "parts": [f"p{i}"] * (i + 2),
        "value": f"value_{i}" * (i + 1),
    }


def test_concurrent_setters_leave_one_written_value_never_a_torn_one(busy_switching):
    s = V.SemVer("0.0.0-init")
    d = V.DotSeparated("init")
    o = V.Other("init")
    writers = THREADS // 2
    allowed = collections.defaultdict(list)
    for key, value in [("major", 0), ("rc", ["init"]), ("meta", None), ("parts", ["init"]), ("value", "init")]:
        allowed[key].append(value)
    for i in range(writers):
        for key, value in written_values(i).items():
            allowed[key].append(value)

    def check_semver(sv):
        assert sv.major in allowed["major"] and sv.minor == 0 and sv.patch == 0
        assert sv.rc in allowed["rc"] and sv.meta in allowed["meta"]

    def work(i):
        for _ in range(2000):
            if i < writers:
                w = written_values(i)
                s.major = w["major"]
                s.rc = w["rc"]
                s.meta = tuple(w["meta"])
                d.parts = w["parts"]
                o.value = w["value"]
            else:
                check_semver(s)
                # Copies, reparsed text forms and a Version made from the shared object all see
                # whole field values.
                check_semver(V.SemVer(s))
                check_semver(V.SemVer(str(s)))
                check_semver(V.SemVer(V.Version(s)))
                assert d.parts in allowed["parts"]
                assert V.DotSeparated(str(d)).parts in allowed["parts"]
                assert o.value in allowed["value"]
                assert V.Other(str(V.Other(o))).value in allowed["value"]
                assert (s == s) and not (s < s)
        return True

    assert run_threads(THREADS, work) == [True] * THREADS
    check_semver(s)
    assert s.major != 0 and s.rc != ["init"]
    assert d.parts in allowed["parts"][1:] and o.value in allowed["value"][1:]


# The values the writers below store, per property: lists that live inside the object and lists
# of a block of their own (long items, many items), so that a reader beside a setter meets both
# the slot being rewritten and a block being freed.
FIELD_VALUES = {
    "major": [0, 7, 4294967295],
    "minor": [1, 65536],
    "patch": [2, 99],
    "rc": [["rc", "1"], ["x" * 300, "y"], [str(i) for i in range(40)]],
    "meta": [None, ["b"], ["m" * 200] * 3],
    "parts": [["1", "2"], ["cccc", "dd", "eeee"], ["p" * 500, "q"], [str(i) for i in range(60)]],
    "value": ["v", "w" * 40, "\u00e9t\u00e9_" * 50],
}
SEMVER_FIELDS = ["major", "minor", "patch", "rc", "meta"]


def semver_forms():
    """The display and debug forms of every SemVer the writers can leave behind."""
    shown, debug = set(), set()
    for major in FIELD_VALUES["major"]:
        for minor in FIELD_VALUES["minor"]:
            for patch in FIELD_VALUES["patch"]:
                for rc in FIELD_VALUES["rc"]:
                    for meta in FIELD_VALUES["meta"]:
                        s = V.SemVer(major=major, minor=minor, patch=patch, rc=rc, meta=meta)
                        shown.add(str(s))
                        debug.add(repr(s))
    return shown, debug


def forms_of(cls, field):
    objects = [cls(**{field: value}) for value in FIELD_VALUES[field]]
    return {str(o) for o in objects}, {repr(o) for o in objects}


def assert_usable(objects):
    """Every object can still be set and read: none was left held by a lost update."""
    for o in objects:
        if isinstance(o, V.SemVer):
            o.major, o.rc, o.meta = 5, ["done"], None
            assert (o.major, o.rc, o.meta, V.SemVer(o).rc) == (5, ["done"], None, ["done"])
        elif isinstance(o, V.DotSeparated):
            o.parts = ["done"]
            assert o.parts == ["done"] and str(o) == "done"
        else:
            o.value = "done"
            assert o.value == "done" and V.Other(o).value == "done"


def test_readers_alone_leave_every_object_usable():
    # Many threads hammering the getters of the same few objects, and nothing else: every read
    # holds the object for a moment, and all those holds must be given back.
    s = V.SemVer("1.2.3-rc.1+b.2")
    d = V.DotSeparated(parts=["p" * 300, "q"])
    o = V.Other("shared_value")

    def work(_):
        for _ in range(3000):
            assert (s.major, s.minor, s.patch, s.rc, s.meta) == (1, 2, 3, ["rc", "1"], ["b", "2"])
            assert d.parts == ["p" * 300, "q"] and o.value == "shared_value"
        return True

    assert run_threads(THREADS, work) == [True] * THREADS
    assert_usable([s, d, o])


def collect_until(stop):
    """Collects garbage in a loop, with cyclic garbage to find, until `stop` is set. A pause of a
    millisecond between collections lets the other threads on between the pauses a collection
    makes on a free-threaded build, where back-to-back collections of a slow (sanitized) build
    would leave them almost no time to run."""
    while not stop.wait(0.001):
        cycle = [V.SemVer("1.0.0")]
        cycle.append(cycle)
        del cycle
        gc.collect()


def test_readers_beside_setters_of_every_property_see_only_values_that_were_set(busy_switching):
    # Writers set every property of shared objects to values of FIELD_VALUES while readers use
    # those objects every way there is, and a thread collects garbage throughout (each collection
    # stops every other thread). A read sees each property whole, one of the values set: no torn
    # text, no refusal, no crash, no deadlock.
    shown, debug = semver_forms()
    d_shown, d_debug = forms_of(V.DotSeparated, "parts")
    o_shown, o_debug = forms_of(V.Other, "value")
    semvers = [V.SemVer("0.1.2-rc.1") for _ in range(3)]
    dotted = [V.DotSeparated(parts=["1", "2"]) for _ in range(3)]
    others = [V.Other(value="v") for _ in range(3)]
    writers = THREADS // 3

    def check_semver(x):
        for field in SEMVER_FIELDS:
            assert getattr(x, field) in FIELD_VALUES[field], field

    def write(i):
        for k in range(300):
            pick = i + k
            for n, field in enumerate(SEMVER_FIELDS):
                values = FIELD_VALUES[field]
                setattr(semvers[(pick + n) % 3], field, values[pick % len(values)])
            dotted[pick % 3].parts = FIELD_VALUES["parts"][pick % 4]
            others[pick % 3].value = FIELD_VALUES["value"][pick % 3]

    def read(_):
        for _ in range(150):
            for x in semvers:
                check_semver(x)
                check_semver(V.SemVer(x))
                check_semver(V.SemVer(V.Version(x)))
                assert str(x) in shown and repr(x) in debug
                assert str(V.Version(x)) in shown
            for x in dotted:
                assert x.parts in FIELD_VALUES["parts"] and V.DotSeparated(x).parts in FIELD_VALUES["parts"]
                assert str(x) in d_shown and repr(x) in d_debug
            for x in others:
                assert x.value in FIELD_VALUES["value"] and V.Other(x).value in FIELD_VALUES["value"]
                assert str(x) in o_shown and repr(x) in o_debug
            for group in (semvers, dotted, others):
                a, b = group[0], group[1]
                # Each comparison sees its own moment of the two values: only its type is known.
                outcomes = (a < b, a <= b, a == b, a != b, a > b, a >= b, a == a, a < a)
                assert all(type(t) is bool for t in outcomes) and outcomes[-2:] == (True, False)

    stop = threading.Event()
    collector = threading.Thread(target=collect_until, args=(stop,), daemon=True)
    collector.start()
    try:
        run_threads(THREADS, lambda i: write(i) if i < writers else read(i))
    finally:
        stop.set()
        collector.join(timeout=DEADLINE)
    assert not collector.is_alive(), "the collecting thread did not finish (deadlock?)"
    for x in semvers:
        check_semver(x)
    assert_usable(semvers + dotted + others)


def test_sorts_and_text_forms_beside_list_setters(busy_switching):
    # Sorting shared lists and making their text forms while other threads replace the lists
    # those objects hold: each sort returns the same objects, each form is one that was set, and
    # once the writers stop the sorts agree with a serial sort.
    parts_options = FIELD_VALUES["parts"] + [["0"], ["9", "x"], ["a"] * 20]
    d_shown = {".".join(p) for p in parts_options}
    dotted = [V.DotSeparated(parts=parts_options[i % len(parts_options)]) for i in range(24)]
    semvers = [V.SemVer(f"1.{i % 5}.0-rc.{i}") for i in range(24)]
    versions = [V.Version(t) for t in TEXTS] * 2
    rc_options = FIELD_VALUES["rc"] + [["a"], []]
    rc_seen = rc_options + [x.rc for x in semvers]  # the values set, and those first parsed
    writers = THREADS // 3

    def write(i):
        for k in range(400):
            dotted[(i * 7 + k) % len(dotted)].parts = parts_options[k % len(parts_options)]
            semvers[(i * 5 + k) % len(semvers)].rc = rc_options[k % len(rc_options)]

    def read(_):
        for _ in range(60):
            for group in (dotted, semvers, versions):
                ordered = sorted(group)
                assert sorted(map(id, ordered)) == sorted(map(id, group))
            assert all(str(x) in d_shown for x in dotted)
            assert all(x.rc in rc_seen for x in semvers)
            assert [str(v) for v in sorted(versions)] == expected_versions

    expected_versions = [str(v) for v in sorted(versions)]
    run_threads(THREADS, lambda i: write(i) if i < writers else read(i))
    for group, rebuild in ((dotted, lambda x: V.DotSeparated(parts=x.parts)), (semvers, lambda x: V.SemVer(str(x)))):
        copies = [rebuild(x) for x in group]
        assert [repr(x) for x in sorted(group)] == [repr(x) for x in sorted(copies)]
    assert_usable(dotted + semvers)


def test_every_class_constructed_at_once_matches_serial_construction(busy_switching):
    def build(i):
        n = i % 7
        return [
            repr(V.SemVer(f"{n}.{n}.{n}-rc.{i}")),
            repr(V.SemVer(major=n, minor=i, patch=1, rc=[str(i)], meta=None)),
            repr(V.DotSeparated(parts=[f"p{i}", "q"])),
            repr(V.DotSeparated(f"a.{i}")),
            repr(V.Other(value=f"id{i}")),
            repr(V.Other(f"id_{i}")),
            repr(V.Version(f"{n}.0")),
            str(V.Version(V.SemVer(f"1.{i}.0"))),
        ]

    expected = [[build(i * 1000 + k) for k in range(200)] for i in range(THREADS)]
    results = run_threads(THREADS, lambda i: [build(i * 1000 + k) for k in range(200)])
    assert results == expected


def test_test_function_lines_while_other_threads_set_the_source():
    # In a fresh process whose descriptor 1 is a pipe: callers turn a shared SemVer into a
    # Version and print it while writers change that SemVer's fields. Each caller keeps count
    # of the display forms it passed; the lines must be exactly those, whole and unmixed.
    code = textwrap.dedent(
        f"""
        import collections, json, sys, threading
        import movra
        V = movra.package.version
        sys.setswitchinterval(1e-6)
        s = V.SemVer("0.0.0")
        barrier = threading.Barrier({THREADS})
        passed = collections.Counter()
        lock = threading.Lock()
        def writer(i):
            barrier.wait()
            for k in range(400):
                s.major = 100 + i
                s.rc = ["r%d" % i] * (k % 3 + 1)
                s.meta = None if k % 2 else ["b" * 300, str(i)]
        def caller(i):
            barrier.wait()
            mine = collections.Counter()
            for _ in range(400):
                v = V.Version(s)
                mine[str(v)] += 1
                movra.test_function(v)
            with lock:
                passed.update(mine)
        threads = [threading.Thread(target=writer if i % 2 else caller, args=(i,)) for i in range({THREADS})]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps(passed), file=sys.stderr)
        """
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr.decode()
    passed = collections.Counter(json.loads(result.stderr.decode().splitlines()[-1]))
    assert sum(passed.values()) == (THREADS // 2) * 400
    lines = result.stdout.split(b"\n")
    assert lines.pop() == b""
    written = collections.Counter()
    for line in lines:
        assert line.startswith(b"Got version: "), line[:80]
        written[line[len(b"Got version: "):].decode()] += 1
    assert written == passed
    writers = [i for i in range(THREADS) if i % 2]
    for text in passed:
        v = V.SemVer(text)
        assert v.major == 0 or v.major - 100 in writers
        assert v.rc is None or (len(set(v.rc)) == 1 and int(v.rc[0][1:]) in writers)
        assert v.meta is None or (v.meta[0] == "b" * 300 and int(v.meta[1]) in writers)


def test_first_import_from_many_threads_while_using_the_module():
    # Every thread imports the module and uses it at once; all of them get the same module and
    # the same class objects, and every test_function line arrives.
    code = textwrap.dedent(
        f"""
        import sys, threading
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier({THREADS})
        seen = []
        def worker(i):
            barrier.wait()
            import movra
            v = movra.package.version
            versions = [v.Version("1.%d.0" % i), v.Version(v.SemVer(major=1, minor=i, patch=0))]
            assert versions[0] == versions[1] and not versions[0] < versions[1]
            movra.test_function(versions[0])
            seen.append((movra, v.Version, v.SemVer, v.DotSeparated, v.Other, movra.test_function))
        threads = [threading.Thread(target=worker, args=(i,)) for i in range({THREADS})]
        for t in threads: t.start()
        for t in threads: t.join()
        assert len(seen) == {THREADS}, len(seen)
        for column in zip(*seen):
            assert all(x is column[0] for x in column)
        assert sys.modules["movra"] is seen[0][0]
        print("one module", file=sys.stderr)
        """
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr.decode().splitlines() == ["one module"]
    lines = sorted(result.stdout.decode().splitlines())
    assert lines == sorted(f"Got version: 1.{i}.0" for i in range(THREADS))

