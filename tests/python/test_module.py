"""The module tree, the class objects and the one-interpreter rule."""

import copy
import pickle
import sys
import weakref

import pytest

import movra
from conftest import V, run_python

CLASSES = [V.Version, V.SemVer, V.DotSeparated, V.Other]


def test_module_tree():
    assert movra.__name__ == "movra"
    assert movra.__all__ == ["package", "test_function", "init_tracing"]
    assert movra.package.__name__ == "package"
    assert movra.package.__all__ == ["version"]
    assert movra.package.__doc__ is None
    assert movra.package.version.__name__ == "version"
    assert movra.package.version.__all__ == ["Version", "SemVer", "DotSeparated", "Other"]
    assert movra.package.version.__doc__ is None
    assert isinstance(movra.__doc__, str) and movra.__doc__
    assert not hasattr(movra, "__path__")  # not a package


def test_submodules_are_not_importable():
    with pytest.raises(ModuleNotFoundError):
        __import__("movra.package")
    assert "package" not in sys.modules and "movra.package" not in sys.modules
    from movra import package

    assert package is movra.package


@pytest.mark.parametrize(
    "cls, doc, signature",
    [
        (V.Version, "Python wrapper around a [`Version`]", "(*args)"),
        (V.SemVer, "Python wrapper type for [`SemVer`]", "(*args, **kwargs)"),
        (V.DotSeparated, "Python wrapper around [`DotSeparated`]", "(*args, **kwargs)"),
        (V.Other, "Python wrapper around the [`Other`] version type", "(*args, **kwargs)"),
    ],
)
def test_class_objects(cls, doc, signature):
    name = cls.__name__
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"
    assert cls.__doc__ == doc
    assert cls.__text_signature__ == signature
    assert cls.__hash__ is None
    assert cls.__base__ is object
    assert not cls.__flags__ & (1 << 14)  # not tracked by the cyclic collector
    assert getattr(movra.package.version, name) is cls


@pytest.mark.parametrize("cls", CLASSES)
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_class_attributes_are_mutable():
    V.Other.extra_attribute = 42
    try:
        assert V.Other(value="x").extra_attribute == 42
    finally:
        del V.Other.extra_attribute
    assert not hasattr(V.Other, "extra_attribute")


def instances():
    s = V.SemVer(major=1, minor=2, patch=3)
    return [V.Version(s), s, V.DotSeparated(parts=["a"]), V.Other(value="x")]


@pytest.mark.parametrize("obj", instances(), ids=lambda o: type(o).__name__)
def test_instances_are_unhashable_without_dict_or_weakrefs(obj):
    with pytest.raises(TypeError, match="unhashable"):
        hash(obj)
    with pytest.raises(TypeError):
        {obj}
    with pytest.raises(TypeError):
        weakref.ref(obj)
    with pytest.raises(AttributeError):
        obj.no_such_attribute = 1
    assert not hasattr(obj, "__dict__")


# The classes name their module "builtins", where pickle cannot find them: copying goes through
# the constructors, and text is what crosses between processes.
@pytest.mark.parametrize("operation", [pickle.dumps, copy.copy, copy.deepcopy], ids=lambda f: f.__qualname__)
@pytest.mark.parametrize("obj", instances(), ids=lambda o: type(o).__name__)
def test_instances_refuse_pickle_and_copy(obj, operation):
    with pytest.raises(TypeError) as excinfo:
        operation(obj)
    assert str(excinfo.value) == f"cannot pickle 'builtins.{type(obj).__name__}' object"


@pytest.mark.parametrize(
    "func, signature", [(movra.test_function, "(version)"), (movra.init_tracing, "()")]
)
def test_module_functions(func, signature):
    assert func.__doc__ is None
    assert func.__text_signature__ == signature
    assert func.__module__ == "movra"
    assert func.__self__ is movra


def test_reimport_yields_the_same_module():
    code = """
import sys, movra
first = movra
first.marker = "kept"
del sys.modules["movra"]
import movra as second
assert second is first, "a new module object was built"
assert second.marker == "kept"
assert second.package.version.Version is first.package.version.Version
print("ok")
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "ok"


def test_second_interpreter_is_refused():
    code = r"""
import sys, sysconfig
import movra
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
if hasattr(interpreters, "new_config"):
    iid = interpreters.create(interpreters.new_config("legacy"))
else:
    iid = interpreters.create(isolated=False)
script = '''
try:
    import movra
except ImportError as e:
    if FREE_THREADED:
        # A free-threaded interpreter loads no single-phase module into a second interpreter:
        # it refuses with its own message before movra's check runs.
        assert str(e) == "module movra does not support loading in subinterpreters", str(e)
    else:
        assert "do not yet support subinterpreters" in str(e), str(e)
        assert ", see " in str(e)
else:
    raise AssertionError("import succeeded in a second interpreter")
'''
script = "FREE_THREADED = %r\n" % bool(sysconfig.get_config_var("Py_GIL_DISABLED")) + script
if hasattr(interpreters, "exec"):
    err = interpreters.exec(iid, script)
    assert err is None, err
else:
    interpreters.run_string(iid, script)
interpreters.destroy(iid)
import movra as again
assert again is movra
print("ok")
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "ok"


def test_concurrent_first_imports_share_one_module():
    code = """
import sys, threading
results = []
barrier = threading.Barrier(8)
def worker():
    barrier.wait()
    import movra
    results.append(movra)
threads = [threading.Thread(target=worker) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join()
assert len(results) == 8 and all(m is results[0] for m in results)
print("ok")
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr.decode()
