"""Every example in the README runs as written against the installed module.

Python blocks run in document order in one namespace, as a reader pasting them into one
interpreter would; a block with `>>>` prompts is a doctest whose output must match. A block
that imports movra itself must also run alone in a fresh interpreter. A drawn diagnostic
(a text block showing `>>>` and `RuntimeError:`) must be the message the call raises.
"""

import doctest
import re

import pytest

from conftest import REPO, run_python

README = REPO / "README.md"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def fenced_blocks(language):
    text = README.read_text(encoding="utf-8")
    return [
        (text.count("\n", 0, m.start()) + 2, m.group(2))  # the line of the block's first row
        for m in FENCE.finditer(text)
        if m.group(1) == language
    ]


PYTHON_BLOCKS = fenced_blocks("python")
DRAWN_ERRORS = [(line, body) for line, body in fenced_blocks("text") if "RuntimeError: " in body]


def test_readme_has_examples():
    assert len(PYTHON_BLOCKS) >= 5
    assert len(SELF_CONTAINED) >= 2  # the copying example and the Quick start's first block
    assert DRAWN_ERRORS


def run_block(namespace, line, code):
    name = f"README.md:{line}"
    if ">>>" not in code:
        exec(compile(code, name, "exec"), namespace)
        return
    test = doctest.DocTestParser().get_doctest(code, namespace, name, str(README), line - 1)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.append, clear_globs=False)
    assert runner.failures == 0, "".join(report)


def test_python_examples_run_in_order():
    namespace = {"__name__": "readme"}
    for line, code in PYTHON_BLOCKS:
        run_block(namespace, line, code)


SELF_CONTAINED = [(line, code) for line, code in PYTHON_BLOCKS if re.match(r"(>>> )?import movra\n", code)]


@pytest.mark.parametrize("line, code", SELF_CONTAINED, ids=[f"README.md:{line}" for line, _ in SELF_CONTAINED])
def test_self_contained_example_runs_in_a_fresh_interpreter(line, code):
    if ">>>" in code:
        program = (
            "import doctest, sys\n"
            f"test = doctest.DocTestParser().get_doctest({code!r}, {{}}, 'README', None, 0)\n"
            "runner = doctest.DocTestRunner()\n"
            "runner.run(test)\n"
            "sys.exit(1 if runner.failures else 0)\n"
        )
    else:
        program = code
    result = run_python(program)
    assert result.returncode == 0, (line, result.stdout.decode(), result.stderr.decode())


@pytest.mark.parametrize("line, block", DRAWN_ERRORS, ids=[f"README.md:{line}" for line, _ in DRAWN_ERRORS])
def test_drawn_diagnostic_is_the_raised_message(line, block):
    call, _, drawn = block.partition("\n")
    assert call.startswith(">>> ") and drawn.startswith("RuntimeError: "), line
    namespace = {}
    for code_line, code in PYTHON_BLOCKS:
        if code_line > line:
            break
        run_block(namespace, code_line, code)
    with pytest.raises(RuntimeError) as e:
        eval(call[4:], namespace)
    assert ANSI.sub("", str(e.value)) == drawn[len("RuntimeError: "):]
