"""Every example in the README and in docs/ runs as written against the installed module.

Python blocks of each document run in document order in one namespace, as a reader pasting them
into one interpreter would; a block with `>>>` prompts is a doctest whose output must match. A
block that imports movra itself must also run alone in a fresh interpreter. A drawn diagnostic
(a text block showing `>>>` and `RuntimeError:`) must be the message the call raises. A console
block (`$ ` before each command, the output after it) runs in bash from the repository's root
with the installed `movra` command first on PATH, and must print exactly what it shows (standard
error included). `sh` blocks are set-up and maintainer commands (installing, the test command
itself, CI jobs); the README's main-job command is run here too.
"""

import doctest
import os
import pathlib
import re
import subprocess
import sysconfig

import pytest

from conftest import REPO, run_python

README = REPO / "README.md"
DOCUMENTS = [README, *sorted((REPO / "docs").glob("*.md"))]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
ANSI = re.compile(r"\x1b\[[0-9;]*m")
SCRIPTS = pathlib.Path(sysconfig.get_path("scripts"))


def fenced_blocks(document, language):
    text = document.read_text(encoding="utf-8")
    return [
        (text.count("\n", 0, m.start()) + 2, m.group(2))  # the line of the block's first row
        for m in FENCE.finditer(text)
        if m.group(1) == language
    ]


def name_of(document, line):
    return f"{document.relative_to(REPO)}:{line}"


def blocks(language, keep=lambda body: True):
    return [(doc, line, body) for doc in DOCUMENTS for line, body in fenced_blocks(doc, language) if keep(body)]


PYTHON_BLOCKS = blocks("python")
DRAWN_ERRORS = blocks("text", lambda body: "RuntimeError: " in body)
CONSOLE_BLOCKS = blocks("console")
SELF_CONTAINED = [(d, line, code) for d, line, code in PYTHON_BLOCKS if re.match(r"(>>> )?import movra\n", code)]


def ids(found):
    return [name_of(doc, line) for doc, line, _ in found]


def test_documents_have_examples():
    assert {d.name for d in DOCUMENTS} >= {"README.md", "development.md", "performance.md"}
    in_readme = [b for b in PYTHON_BLOCKS if b[0] == README]
    assert len(in_readme) >= 5
    assert len([b for b in SELF_CONTAINED if b[0] == README]) >= 2  # the Quick start's first block, the copying example
    assert DRAWN_ERRORS
    assert len([b for b in CONSOLE_BLOCKS if b[0] == README]) >= 2


def run_block(namespace, document, line, code):
    name = name_of(document, line)
    if ">>>" not in code:
        exec(compile(code, name, "exec"), namespace)
        return
    test = doctest.DocTestParser().get_doctest(code, namespace, name, str(document), line - 1)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.append, clear_globs=False)
    assert runner.failures == 0, "".join(report)


@pytest.mark.parametrize("document", DOCUMENTS, ids=[d.name for d in DOCUMENTS])
def test_python_examples_run_in_order(document):
    namespace = {"__name__": "readme"}
    for doc, line, code in PYTHON_BLOCKS:
        if doc == document:
            run_block(namespace, doc, line, code)


@pytest.mark.parametrize("document, line, code", SELF_CONTAINED, ids=ids(SELF_CONTAINED))
def test_self_contained_example_runs_in_a_fresh_interpreter(document, line, code):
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
    assert result.returncode == 0, (name_of(document, line), result.stdout.decode(), result.stderr.decode())


@pytest.mark.parametrize("document, line, block", DRAWN_ERRORS, ids=ids(DRAWN_ERRORS))
def test_drawn_diagnostic_is_the_raised_message(document, line, block):
    call, _, drawn = block.partition("\n")
    assert call.startswith(">>> ") and drawn.startswith("RuntimeError: "), line
    namespace = {}
    for doc, code_line, code in PYTHON_BLOCKS:
        if doc == document and code_line < line:
            run_block(namespace, doc, code_line, code)
    with pytest.raises(RuntimeError) as e:
        eval(call[4:], namespace)
    assert ANSI.sub("", str(e.value)) == drawn[len("RuntimeError: "):]


def run_shell(script: str) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    env.pop("CLICOLOR_FORCE", None)
    env["NO_COLOR"] = "1"
    env["PATH"] = str(SCRIPTS) + os.pathsep + env.get("PATH", "")
    return subprocess.run(
        ["bash", "-c", "exec 2>&1\n" + script], cwd=REPO, env=env, stdout=subprocess.PIPE, timeout=300
    )


@pytest.mark.parametrize("document, line, block", CONSOLE_BLOCKS, ids=ids(CONSOLE_BLOCKS))
def test_console_example_prints_what_it_shows(document, line, block):
    assert (SCRIPTS / "movra").is_file(), f"no movra command in {SCRIPTS}"
    rows = block.split("\n")[:-1]
    assert rows and rows[0].startswith("$ "), name_of(document, line)
    commands = "\n".join(row[2:] for row in rows if row.startswith("$ "))
    shown = "".join(row + "\n" for row in rows if not row.startswith("$ "))
    assert run_shell(commands).stdout.decode() == shown


def test_readme_main_job_runs_the_installed_command():
    setup = [body for _, body in fenced_blocks(README, "sh") if "pip install ." in body][0]
    main_job = setup.strip().split(" && ")[-1]
    assert main_job == ".venv/bin/movra examples/sample-versions.txt"
    result = run_shell(main_job.replace(".venv/bin/", ""))
    assert result.returncode == 0
    assert result.stdout.decode().endswith("movra: 3 of 42 lines refused\n")
