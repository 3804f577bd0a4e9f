"""The type stubs name exactly what the module has: functions, module tree, classes, properties, keywords."""

import ast
import inspect
import pathlib
import types

import pytest

import movra
from conftest import REPO, V


def stub_path() -> pathlib.Path:
    """The stubs installed with the module when there are any, else the repository's."""
    here = pathlib.Path(movra.__file__).parent
    for candidate in (here / "movra-stubs" / "__init__.pyi", here / "movra.pyi"):
        if candidate.is_file():
            return candidate
    return REPO / "movra.pyi"


STUB = ast.parse(stub_path().read_text(encoding="utf-8"))


def classes_in(body) -> dict[str, ast.ClassDef]:
    return {node.name: node for node in body if isinstance(node, ast.ClassDef)}


def functions_in(body) -> list[ast.FunctionDef]:
    return [node for node in body if isinstance(node, ast.FunctionDef)]


def decorator_names(fn: ast.FunctionDef) -> list[str]:
    return [ast.unparse(d) for d in fn.decorator_list]


def annotations_in(node: ast.ClassDef) -> dict[str, str]:
    return {
        ast.unparse(n.target): ast.unparse(n.annotation)
        for n in node.body
        if isinstance(n, ast.AnnAssign)
    }


def properties_of(cls: type) -> set[str]:
    return {
        name
        for name, attr in vars(cls).items()
        if isinstance(attr, types.GetSetDescriptorType) and not name.startswith("__")
    }


def all_names(body) -> list[str]:
    for node in body:
        if isinstance(node, ast.Assign) and [ast.unparse(t) for t in node.targets] == ["__all__"]:
            return ast.literal_eval(node.value)
    raise AssertionError("no __all__ in the stubs")


PACKAGE = classes_in(STUB.body)["package"]
VERSION = classes_in(PACKAGE.body)["version"]
STUB_CLASSES = classes_in(VERSION.body)


def test_module_level_names():
    assert all_names(STUB.body) == movra.__all__
    top = [node.name for node in STUB.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert sorted(top) == sorted(movra.__all__)
    for fn in functions_in(STUB.body):
        runtime = inspect.signature(getattr(movra, fn.name))
        assert [a.arg for a in fn.args.args] == list(runtime.parameters), fn.name


def test_every_class_property_and_function_has_a_docstring():
    # An editor shows these on hover; the module's own docstrings are the runtime's, unchanged.
    undocumented = [
        f"line {node.lineno}: {node.name}"
        for node in ast.walk(STUB)
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not ast.get_docstring(node)
    ]
    assert undocumented == []


def test_module_tree():
    assert list(classes_in(PACKAGE.body)) == movra.package.__all__
    assert list(STUB_CLASSES) == movra.package.version.__all__
    for node in (PACKAGE, VERSION):
        assert annotations_in(node) == {"__all__": "ClassVar[list[str]]"}, node.name


@pytest.mark.parametrize("name", list(STUB_CLASSES))
def test_class_surface(name):
    node = STUB_CLASSES[name]
    cls = getattr(V, name)
    assert "final" in [ast.unparse(d) for d in node.decorator_list]
    fns = functions_in(node.body)
    getters = {fn.name for fn in fns if "property" in decorator_names(fn)}
    setters = {fn.name for fn in fns if f"{fn.name}.setter" in decorator_names(fn)}
    assert getters == properties_of(cls)
    assert setters == properties_of(cls)  # every property is read-write
    comparisons = {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"}
    assert comparisons | {"__new__"} <= {fn.name for fn in fns}
    assert annotations_in(node).get("__hash__") == "ClassVar[None]"
    assert cls.__hash__ is None


def keyword_overload(node: ast.ClassDef) -> ast.FunctionDef | None:
    for fn in functions_in(node.body):
        if fn.name == "__new__" and fn.args.kwonlyargs:
            return fn
    return None


SAMPLE_VALUES = {"SupportsIndex": 1, "Sequence[str] | None": ["x"], "Sequence[str]": ["x"], "str": "x"}


@pytest.mark.parametrize("name", list(STUB_CLASSES))
def test_constructor_keywords(name):
    """The keyword form takes the property names; the stubs' required ones are required."""
    cls = getattr(V, name)
    fn = keyword_overload(STUB_CLASSES[name])
    if fn is None:
        assert name == "Version"
        with pytest.raises(TypeError, match="unexpected keyword argument"):
            cls(value="1")
        return
    kwargs = {a.arg: SAMPLE_VALUES[ast.unparse(a.annotation)] for a in fn.args.kwonlyargs}
    assert set(kwargs) == properties_of(cls)
    cls(**kwargs)
    with pytest.raises(ValueError, match="invalid keyword argument"):
        cls(**kwargs, unknown="x")
    required = [a.arg for a, d in zip(fn.args.kwonlyargs, fn.args.kw_defaults) if d is None]
    for missing in required:
        rest = {k: v for k, v in kwargs.items() if k != missing}
        # With no keyword left the call would be the positional form; an unknown name keeps it the
        # keyword form, and names are checked only after the values, so the missing one is reported.
        for call in ([rest] if rest else []) + [{**rest, "unknown": "x"}]:
            with pytest.raises((TypeError, ValueError), match=f"'{missing}'"):
                cls(**call)


# --- The stubs against the runtime, member by member, both ways -------------------------------
#
# Each namespace (the module, `package`, `version`, each class) is described twice, once from the
# stub's syntax tree and once from the live objects, as {name: what it is}. "What it is" says
# the kind of member and, for a callable, its parameters as (kind, name) pairs, the name left
# out where a parameter is positional-only. The two descriptions must be equal.

import copy
import inspect as _inspect

P = _inspect.Parameter
MODULE_ATTRIBUTES = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}
# `__slotnames__` is the cache that copyreg leaves on a class once an object was copied or pickled.
CLASS_ATTRIBUTES = {"__doc__", "__module__", "__slotnames__"}


def parameters_of_stub(fn: ast.FunctionDef, method: bool) -> tuple:
    a = fn.args
    params = [(P.POSITIONAL_ONLY, None) for _ in a.posonlyargs]
    params += [(P.POSITIONAL_OR_KEYWORD, x.arg) for x in a.args]
    if a.vararg:
        params.append((P.VAR_POSITIONAL, None))
    params += [(P.KEYWORD_ONLY, x.arg) for x in a.kwonlyargs]
    if a.kwarg:
        params.append((P.VAR_KEYWORD, None))
    return tuple(params[1:] if method else params)


def parameters_of_runtime(obj, method: bool) -> tuple:
    params = list(_inspect.signature(obj).parameters.values())
    out = [(p.kind, None if p.kind in (P.POSITIONAL_ONLY, P.VAR_POSITIONAL, P.VAR_KEYWORD) else p.name)
           for p in params]
    return tuple(out[1:] if method else out)


def describe_stub(body, method: bool) -> dict:
    out: dict = {}
    for node in body:
        if isinstance(node, ast.ClassDef):
            out[node.name] = "namespace" if node.name in ("package", "version") else "class"
        elif isinstance(node, ast.FunctionDef):
            decorators = decorator_names(node)
            if "property" in decorators or any(d.endswith(".setter") for d in decorators):
                out[node.name] = "property"
            elif node.name == "__new__":
                out[node.name] = "constructor"  # overloads: the runtime takes any arguments
            else:
                out[node.name] = ("callable", parameters_of_stub(node, method))
        elif isinstance(node, ast.AnnAssign):
            name = ast.unparse(node.target)
            out[name] = "unhashable" if name == "__hash__" else "value"
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                out[ast.unparse(target)] = "value"
    return out


def describe_runtime(namespace) -> dict:
    is_module = isinstance(namespace, types.ModuleType)
    ignored = MODULE_ATTRIBUTES if is_module else CLASS_ATTRIBUTES
    out: dict = {}
    for name, attr in vars(namespace).items():
        if name in ignored:
            continue
        if isinstance(attr, types.ModuleType):
            out[name] = "namespace"
        elif isinstance(attr, type):
            out[name] = "class"
        elif isinstance(attr, (types.GetSetDescriptorType, property)):
            out[name] = "property"
        elif name == "__hash__" and attr is None:
            out[name] = "unhashable"
        elif name == "__new__":
            # A constructor that binds its arguments itself takes anything; the stubs' overloads
            # say what it accepts, and the keyword tests above hold it to them.
            assert parameters_of_runtime(attr, method=False) == ((P.VAR_POSITIONAL, None), (P.VAR_KEYWORD, None))
            out[name] = "constructor"
        elif callable(attr):
            out[name] = ("callable", parameters_of_runtime(attr, method=not is_module))
        else:
            out[name] = "value"
    return out


def stub_namespaces(stub: ast.Module) -> list:
    """(path, the stub's body, the runtime object) for every namespace of the module."""
    package = classes_in(stub.body)["package"]
    version = classes_in(package.body)["version"]
    found = [("movra", stub.body, movra), ("movra.package", package.body, movra.package),
             ("movra.package.version", version.body, movra.package.version)]
    for name, node in classes_in(version.body).items():
        found.append((f"movra.package.version.{name}", node.body, getattr(movra.package.version, name, None)))
    return found


def differences(stub: ast.Module) -> list[str]:
    out = []
    for path, body, runtime in stub_namespaces(stub):
        if runtime is None:
            out.append(f"{path}: in the stubs, not at run time")
            continue
        in_stub = describe_stub(body, method=isinstance(runtime, type))
        if not isinstance(runtime, type):
            in_stub.pop("__new__", None)  # the stubs' way of saying a namespace has no instances
        at_runtime = describe_runtime(runtime)
        for name in sorted(in_stub.keys() | at_runtime.keys()):
            s, r = in_stub.get(name, "missing"), at_runtime.get(name, "missing")
            if s != r:
                out.append(f"{path}.{name}: stubs {s}, run time {r}")
    runtime_classes = set(movra.package.version.__all__)
    stub_classes = {p.rsplit(".", 1)[1] for p, _, _ in stub_namespaces(stub)[3:]}
    out += [f"movra.package.version.{n}: at run time, not in the stubs" for n in runtime_classes - stub_classes]
    return out


def test_stubs_and_runtime_have_the_same_members_and_signatures():
    assert differences(STUB) == []


def semver_class(stub: ast.Module) -> ast.ClassDef:
    return classes_in(classes_in(classes_in(stub.body)["package"].body)["version"].body)["SemVer"]


def without_property(stub: ast.Module, name: str) -> ast.Module:
    stub = copy.deepcopy(stub)
    cls = semver_class(stub)
    cls.body = [n for n in cls.body if not (isinstance(n, ast.FunctionDef) and n.name == name)]
    return stub


def with_extra_property(stub: ast.Module, name: str) -> ast.Module:
    stub = copy.deepcopy(stub)
    semver_class(stub).body += ast.parse(f"@property\ndef {name}(self) -> int: ...\n").body
    return stub


def with_changed_signature(stub: ast.Module) -> ast.Module:
    stub = copy.deepcopy(stub)
    for fn in functions_in(stub.body):
        if fn.name == "test_function":
            fn.args = ast.parse("def f(v, /): ...").body[0].args
    return stub


@pytest.mark.parametrize(
    "mutate, expected",
    [
        (lambda s: without_property(s, "major"), "movra.package.version.SemVer.major: stubs missing, run time property"),
        (lambda s: with_extra_property(s, "epoch"), "movra.package.version.SemVer.epoch: stubs property, run time missing"),
        (with_changed_signature, "movra.test_function: stubs ('callable'"),
    ],
    ids=["property removed from the stubs", "property added to the stubs", "signature changed"],
)
def test_comparison_sees_a_stub_that_drifted(mutate, expected):
    found = differences(mutate(STUB))
    assert len(found) == 1 and found[0].startswith(expected), found


def test_comparison_sees_a_runtime_member_the_stubs_lack(monkeypatch):
    """A runtime class that gains a property, stood in by a Python class with the same members."""
    members = {k: v for k, v in vars(V.Other).items() if k not in CLASS_ATTRIBUTES}
    grown = type("Other", (), {**members, "__slots__": (), "epoch": property(lambda self: 0)})
    del grown.__slots__
    monkeypatch.setattr(V, "Other", grown)
    assert differences(STUB) == ["movra.package.version.Other.epoch: stubs missing, run time property"]
