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
        with pytest.raises((TypeError, ValueError), match=f"'{missing}'"):
            cls(**{k: v for k, v in kwargs.items() if k != missing})
