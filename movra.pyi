# Type stubs for the movra extension module: the module tree, the four version classes and the two functions.
#
# `movra.package` and `movra.package.version` are plain module objects held as attributes; they
# cannot be imported by dotted name. They are described here as classes nested in this module, so
# that `movra.package.version.SemVer` names a class both in calls and in annotations while
# `import movra.package` stays an error, as it is at run time. Their `__new__` takes a parameter
# that no value can fill, so calling them is an error too. The four version classes cannot be
# subclassed and are unhashable.
#
# Beyond what types can say: a `str` is itself a `Sequence[str]`, but the module refuses one
# where a list of strings is expected (`rc`, `meta`, `parts`); a `Version` given to `SemVer`,
# `DotSeparated` or `Other` must hold that kind; deleting a property raises AttributeError.

from collections.abc import Sequence
from typing import ClassVar, Never, Self, SupportsIndex, final, overload

__all__ = ["package", "test_function", "init_tracing"]

@final
class package:
    """The attribute `movra.package`: a module object holding `version`."""

    __all__: ClassVar[list[str]]
    def __new__(cls, _no_instances: Never, /) -> Self:
        """Not callable: `movra.package` is a module object."""
    @final
    class version:
        """The attribute `movra.package.version`: a module object holding the four classes."""

        __all__: ClassVar[list[str]]
        def __new__(cls, _no_instances: Never, /) -> Self:
            """Not callable: `movra.package.version` is a module object."""
        @final
        class Version:
            """A version of any of the three kinds; it never changes after construction."""

            def __new__(
                cls,
                source: str
                | package.version.SemVer
                | package.version.DotSeparated
                | package.version.Other
                | package.version.Version,
                /,
            ) -> Self:
                """Parses `source` as a SemVer, else a DotSeparated, else an Other (RuntimeError with a
                diagnostic when none matches the whole text), or copies the value of a version object."""
            __hash__: ClassVar[None]  # type: ignore[assignment]
            def __repr__(self) -> str:
                """The debug form, e.g. `Version::SemVer { major: 1, minor: 2, patch: 3, rc: Some(["rc", "1"]), meta: None }`."""
            def __str__(self) -> str:
                """The display form of the value held: a SemVer's numbers without leading zeros or `v`, a list's parts joined by dots, the identifier."""
            def __eq__(self, other: object, /) -> bool:
                """Whether both hold equal values; an object of another class is never equal."""
            def __ne__(self, other: object, /) -> bool:
                """The negation of `==`."""
            def __lt__(self, other: Self, /) -> bool:
                """Whether this ranks below `other`, of the same class (else TypeError)."""
            def __le__(self, other: Self, /) -> bool:
                """Whether this ranks below or equal to `other`, of the same class (else TypeError)."""
            def __gt__(self, other: Self, /) -> bool:
                """Whether this ranks above `other`, of the same class (else TypeError)."""
            def __ge__(self, other: Self, /) -> bool:
                """Whether this ranks above or equal to `other`, of the same class (else TypeError)."""

        @final
        class SemVer:
            """A semantic version: three numbers, an optional pre-release list and an optional build list."""

            @overload
            def __new__(cls, source: str | package.version.SemVer | package.version.Version, /) -> Self:
                """Parses `source` as a semantic version (RuntimeError with a diagnostic when it is not one),
                or copies a SemVer or a Version holding one."""
            @overload
            def __new__(
                cls,
                *,
                major: SupportsIndex,
                minor: SupportsIndex,
                patch: SupportsIndex,
                rc: Sequence[str] | None = None,
                meta: Sequence[str] | None = None,
            ) -> Self:
                """Builds a semantic version from its fields; each number from 0 to 4294967295."""
            @property
            def major(self) -> int:
                """The major number, 0 to 4294967295."""
            @major.setter
            def major(self, new_major: SupportsIndex, /) -> None:
                """Replaces the major; the new value is converted, not checked against the grammar."""
            @property
            def minor(self) -> int:
                """The minor number, 0 to 4294967295."""
            @minor.setter
            def minor(self, new_minor: SupportsIndex, /) -> None:
                """Replaces the minor; the new value is converted, not checked against the grammar."""
            @property
            def patch(self) -> int:
                """The patch number, 0 to 4294967295."""
            @patch.setter
            def patch(self, new_patch: SupportsIndex, /) -> None:
                """Replaces the patch; the new value is converted, not checked against the grammar."""
            @property
            def rc(self) -> list[str] | None:
                """The pre-release identifiers (after `-`), or None; they rank a pre-release below its release."""
            @rc.setter
            def rc(self, new_rc: Sequence[str] | None, /) -> None:
                """Replaces the rc; the new value is converted, not checked against the grammar."""
            @property
            def meta(self) -> list[str] | None:
                """The build identifiers (after `+`), or None; they take no part in comparisons."""
            @meta.setter
            def meta(self, new_meta: Sequence[str] | None, /) -> None:
                """Replaces the meta; the new value is converted, not checked against the grammar."""
            __hash__: ClassVar[None]  # type: ignore[assignment]
            def __repr__(self) -> str:
                """The debug form, e.g. `SemVer { major: 1, minor: 2, patch: 3, rc: Some(["rc", "1"]), meta: None }`."""
            def __str__(self) -> str:
                """The display form, e.g. `1.2.3-rc.1+build.5`: the numbers without leading zeros, no `v`."""
            def __eq__(self, other: object, /) -> bool:
                """Whether both hold equal values; an object of another class is never equal."""
            def __ne__(self, other: object, /) -> bool:
                """The negation of `==`."""
            def __lt__(self, other: Self, /) -> bool:
                """Whether this ranks below `other`, of the same class (else TypeError)."""
            def __le__(self, other: Self, /) -> bool:
                """Whether this ranks below or equal to `other`, of the same class (else TypeError)."""
            def __gt__(self, other: Self, /) -> bool:
                """Whether this ranks above `other`, of the same class (else TypeError)."""
            def __ge__(self, other: Self, /) -> bool:
                """Whether this ranks above or equal to `other`, of the same class (else TypeError)."""

        @final
        class DotSeparated:
            """A dot-separated list of parts."""

            @overload
            def __new__(cls, source: str | package.version.DotSeparated | package.version.Version, /) -> Self:
                """Parses `source` as a dot-separated list (RuntimeError with a diagnostic when it is not
                one), or copies a DotSeparated or a Version holding one."""
            @overload
            def __new__(cls, *, parts: Sequence[str]) -> Self:
                """Builds a dot-separated list from its parts."""
            @property
            def parts(self) -> list[str]:
                """The parts between the dots, compared as text."""
            @parts.setter
            def parts(self, new_parts: Sequence[str], /) -> None:
                """Replaces the parts; the new value is converted, not checked against the grammar."""
            __hash__: ClassVar[None]  # type: ignore[assignment]
            def __repr__(self) -> str:
                """The debug form, e.g. `DotSeparated { parts: ["1", "2"] }`."""
            def __str__(self) -> str:
                """The display form: the parts joined by dots, as given."""
            def __eq__(self, other: object, /) -> bool:
                """Whether both hold equal values; an object of another class is never equal."""
            def __ne__(self, other: object, /) -> bool:
                """The negation of `==`."""
            def __lt__(self, other: Self, /) -> bool:
                """Whether this ranks below `other`, of the same class (else TypeError)."""
            def __le__(self, other: Self, /) -> bool:
                """Whether this ranks below or equal to `other`, of the same class (else TypeError)."""
            def __gt__(self, other: Self, /) -> bool:
                """Whether this ranks above `other`, of the same class (else TypeError)."""
            def __ge__(self, other: Self, /) -> bool:
                """Whether this ranks above or equal to `other`, of the same class (else TypeError)."""

        @final
        class Other:
            """A version given as a single identifier."""

            @overload
            def __new__(cls, source: str | package.version.Other | package.version.Version, /) -> Self:
                """Parses `source` as an identifier (RuntimeError with a diagnostic when it is not one), or
                copies an Other or a Version holding one."""
            @overload
            def __new__(cls, *, value: str) -> Self:
                """Builds an Other holding `value`."""
            @property
            def value(self) -> str:
                """The identifier."""
            @value.setter
            def value(self, new_value: str, /) -> None:
                """Replaces the value; the new value is converted, not checked against the grammar."""
            __hash__: ClassVar[None]  # type: ignore[assignment]
            def __repr__(self) -> str:
                """The debug form, e.g. `Other { value: "nightly" }`."""
            def __str__(self) -> str:
                """The display form: the identifier."""
            def __eq__(self, other: object, /) -> bool:
                """Whether both hold equal values; an object of another class is never equal."""
            def __ne__(self, other: object, /) -> bool:
                """The negation of `==`."""
            def __lt__(self, other: Self, /) -> bool:
                """Whether this ranks below `other`, of the same class (else TypeError)."""
            def __le__(self, other: Self, /) -> bool:
                """Whether this ranks below or equal to `other`, of the same class (else TypeError)."""
            def __gt__(self, other: Self, /) -> bool:
                """Whether this ranks above `other`, of the same class (else TypeError)."""
            def __ge__(self, other: Self, /) -> bool:
                """Whether this ranks above or equal to `other`, of the same class (else TypeError)."""

def test_function(version: package.version.Version) -> None:
    """Writes "Got version: " and the display form of `version` to standard output."""

def init_tracing() -> None:
    """Installs the process-wide log formatter; a second call raises RuntimeError."""
