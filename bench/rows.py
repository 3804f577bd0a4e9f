"""The benchmark's rows: each a loop and the data it runs over, made from one sample of the corpus.

bench.py times the rows, instructions.py counts their instructions, and a row also runs on its own,
which is what instructions.py runs under callgrind:

    python bench/rows.py ROW REPS SAMPLE_FILE

sets up ROW's data from the texts of SAMPLE_FILE (one a line, in that order), runs its loop REPS
times and prints how many items the loop goes over.
"""

import gc
import importlib
import pathlib
import random
import sys

import movra

V = movra.package.version

try:
    import packaging
    import packaging.version as pv
    import semver
except ImportError as exc:  # pragma: no cover - run.sh installs them
    sys.exit(f"peer library missing ({exc}); run bench/run.sh")


def optional(name):
    """A peer that bench/run.sh installs where the package index has it for this interpreter."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


semantic_version = optional("semantic_version")
pep440_rs = optional("pep440_rs")
libversion = optional("libversion")
univers_versions = optional("univers.versions")

HERE = pathlib.Path(__file__).resolve().parent
SEED = 20261215


def default_corpus():
    return HERE.parent / "tests" / "data" / "registry-versions.txt"


def load_sample(path, size, seed=SEED):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        distinct = sorted({line.rstrip("\n") for line in f})
    rng = random.Random(seed)
    if len(distinct) > size:
        distinct = rng.sample(distinct, size)
    rng.shuffle(distinct)
    return distinct


def digits_like(texts, seed=SEED):
    """Digit strings with the same length distribution as `texts`: the floor that int() sets.

    Lengths stop at the interpreter's limit for decimal conversion, past which int() refuses.
    """
    rng = random.Random(seed)
    limit = getattr(sys, "get_int_max_str_digits", lambda: 4300)() or 4300
    out = []
    for t in texts:
        n = max(1, min(len(t), limit))
        out.append(str(rng.randint(1, 9)) + "".join(rng.choice("0123456789") for _ in range(n - 1)))
    return out


# The loops are written out, all in the same shape, so that only the call differs.
def loop_movra_version(data):
    Version = V.Version
    for t in data:
        try:
            Version(t)
        except (RuntimeError, UnicodeEncodeError):
            pass


def loop_movra_semver(data):
    SemVer = V.SemVer
    for t in data:
        try:
            SemVer(t)
        except (RuntimeError, UnicodeEncodeError):
            pass


def loop_call_floor(data):
    """The interpreter's cheapest call with one argument, a tuple handed to tuple(), which gives it
    back: the floor of any constructor call, in the same loop."""
    make = tuple
    for t in data:
        try:
            make((t,))
        except (RuntimeError, UnicodeEncodeError):
            pass


def loop_int(data):
    for t in data:
        try:
            int(t)
        except (ValueError, UnicodeEncodeError):
            pass


def loop_packaging(data):
    Version, Invalid = pv.Version, pv.InvalidVersion
    for t in data:
        try:
            Version(t)
        except Invalid:
            pass


def loop_semver(data):
    parse = semver.Version.parse
    for t in data:
        try:
            parse(t)
        except (ValueError, TypeError):
            pass


def loop_semantic_version(data):
    Version = semantic_version.Version
    for t in data:
        try:
            Version(t)
        except ValueError:
            pass


def loop_pep440_rs(data):
    Version = pep440_rs.Version
    for t in data:
        try:
            Version(t)
        except ValueError:
            pass


def loop_libversion(data):
    Version = libversion.Version
    for t in data:
        try:
            Version(t)
        except (ValueError, TypeError):
            pass


def loop_univers(data):
    Version = univers_versions.SemverVersion
    for t in data:
        try:
            Version(t)
        except ValueError:
            pass


def loop_str(data):
    for v in data:
        str(v)


def loop_repr(data):
    for v in data:
        repr(v)


def sort_by_version(lines):
    sorted(lines, key=V.Version)


def sort_by_packaging(lines):
    sorted(lines, key=pv.Version)


def accepted(cls, data):
    out = []
    for t in data:
        try:
            cls(t)
        except Exception:
            continue
        out.append(t)
    return out


# The refusal rows of the peers: each over the texts of the sample it refuses itself, beside
# movra's "refused" row over the texts movra refuses. A peer that is not installed has no row.
# name -> (module, call, what the call raises on a refused text)
PEERS = {
    "packaging": (packaging, lambda: pv.Version, lambda: pv.InvalidVersion),
    "semver": (semver, lambda: semver.Version.parse, lambda: (ValueError, TypeError)),
    "semantic_version": (semantic_version, lambda: semantic_version.Version, lambda: ValueError),
    "pep440_rs": (pep440_rs, lambda: pep440_rs.Version, lambda: ValueError),
    "libversion": (libversion, lambda: libversion.Version, lambda: (ValueError, TypeError)),
    "univers": (univers_versions, lambda: univers_versions.SemverVersion, lambda: ValueError),
}

# The long texts of the per-byte refusal rows, refused by their last character and accepted
# without it, and how many times each loop goes over one (about 2 MB a loop).
LONG_SIZES = {"1k": 1_000, "100k": 100_000}


def long_text(size, refused):
    text = ("1." * (size // 2))[:-1]
    return text[:-1] + "!" if refused else text


def long_texts(size, refused):
    return [long_text(size, refused)] * max(4, 2_000_000 // size)


class Data:
    """The inputs of every row, each made on first use (a counted run makes only its own)."""

    def __init__(self, sample):
        self.sample = sample
        self._memo = {}

    def _get(self, name, make):
        if name not in self._memo:
            self._memo[name] = make()
        return self._memo[name]

    @property
    def movra_ok(self):
        return self._get("movra_ok", lambda: accepted(V.Version, self.sample))

    @property
    def packaging_ok(self):
        return self._get("packaging_ok", lambda: accepted(pv.Version, self.sample))

    @property
    def strict(self):
        return self._get("strict", lambda: accepted(V.SemVer, self.sample))

    @property
    def refused(self):
        def make():
            ok = set(self.movra_ok)
            refused = [t for t in self.sample if t not in ok]
            return refused * max(1, 2000 // max(1, len(refused)))
        return self._get("refused", make)

    def refused_by(self, peer):
        """The texts of the sample that `peer` refuses, repeated to at least 2,000 items."""
        def make():
            _, call, errors = PEERS[peer]
            make_one, caught = call(), errors()
            out = []
            for t in self.sample:
                try:
                    make_one(t)
                except caught:
                    out.append(t)
                except Exception:  # raised otherwise: not a refusal the loop would catch
                    pass
            return out * max(1, 2000 // max(1, len(out)))
        return self._get("refused_" + peer, make)

    @property
    def versions(self):
        return self._get("versions", lambda: [V.Version(t) for t in self.movra_ok])

    @property
    def texts(self):
        return self._get("texts", lambda: [str(v) for v in self.versions])

    @property
    def pk_versions(self):
        return self._get("pk_versions", lambda: [pv.Version(t) for t in self.packaging_ok])


# name -> (loop, the data it runs over). Every row's loop runs over a list, so that its cost per
# item is its time (or instruction count) over the list's length.
ROWS = {
    "int": (loop_int, lambda d: digits_like(d.sample)),
    "version": (loop_movra_version, lambda d: d.sample),
    "call_floor": (loop_call_floor, lambda d: d.sample),
    "packaging": (loop_packaging, lambda d: d.sample),
    "semver": (loop_semver, lambda d: d.sample),
    "semver_cls": (loop_movra_semver, lambda d: d.strict),
    "version_strict": (loop_movra_version, lambda d: d.strict),
    "int_strict": (loop_int, lambda d: digits_like(d.strict)),
    "sort": (sorted, lambda d: d.versions),
    "sort_str": (sorted, lambda d: d.texts),
    "sort_pk": (sorted, lambda d: d.pk_versions),
    "str": (loop_str, lambda d: d.versions),
    "repr": (loop_repr, lambda d: d.versions),
    "str_pk": (loop_str, lambda d: d.pk_versions),
    "refused": (loop_movra_version, lambda d: d.refused),
    "refused_pk": (loop_packaging, lambda d: d.refused),
    "key_sort": (sort_by_version, lambda d: d.movra_ok),
    "key_sort_pk": (sort_by_packaging, lambda d: d.packaging_ok),
    "key_sort_str": (sorted, lambda d: d.movra_ok),
}

# Each installed peer over its own refusals.
PEER_LOOPS = {
    "packaging": loop_packaging,
    "semver": loop_semver,
    "semantic_version": loop_semantic_version,
    "pep440_rs": loop_pep440_rs,
    "libversion": loop_libversion,
    "univers": loop_univers,
}
for _peer, (_module, _, _) in PEERS.items():
    if _module is not None:
        ROWS["refused_own_" + _peer] = (PEER_LOOPS[_peer], lambda d, p=_peer: d.refused_by(p))

# movra on long texts, refused and accepted: their cost per item over their size is the cost per
# byte.
ROW_BYTES = {}
for _name, _size in LONG_SIZES.items():
    ROWS["refused_" + _name] = (loop_movra_version, lambda d, n=_size: long_texts(n, True))
    ROWS["accepted_" + _name] = (loop_movra_version, lambda d, n=_size: long_texts(n, False))
    ROW_BYTES["refused_" + _name] = ROW_BYTES["accepted_" + _name] = _size



def read_sample(path):
    """The texts of a sample file as write_sample wrote them, in their order."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read().split("\n")[:-1]


def write_sample(path, sample):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(t + "\n" for t in sample))


def run_row(name, reps, sample_file):
    """Set up, then run the row `reps` times; prints the number of items."""
    fn, make = ROWS[name]
    data = make(Data(read_sample(sample_file)))
    gc.collect()
    for _ in range(reps):
        fn(data)
    print(len(data))


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ROWS or not sys.argv[2].isdigit():
        sys.exit(f"usage: python {sys.argv[0]} ROW REPS SAMPLE_FILE (ROW one of {', '.join(ROWS)})")
    run_row(sys.argv[1], int(sys.argv[2]), sys.argv[3])
