"""The module in the life of its process: fork, signals, a nested first import, sub-interpreters.

Each scenario runs in a fresh interpreter with a time limit, so that a call that never returns
fails its test instead of hanging the suite.
"""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import movra

POSIX = pytest.mark.skipif(os.name != "posix", reason="needs fork, pipes and POSIX signals")

# Long enough for a loaded machine; a scenario that hangs fails at this limit.
LIMIT = 60


def run_script(code: str) -> subprocess.CompletedProcess:
    """Runs dedented `code` in a fresh interpreter that imports the same movra."""
    env = dict(os.environ)
    mod_dir = str(pathlib.Path(movra.__file__).parent)
    env["PYTHONPATH"] = mod_dir + os.pathsep + env.get("PYTHONPATH", "")
    try:
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, timeout=LIMIT
        )
    except subprocess.TimeoutExpired as e:
        stderr = (e.stderr or b"").decode("utf-8", "replace")
        pytest.fail(f"the scenario did not end within {LIMIT} s; stderr:\n{stderr}")


def check(result: subprocess.CompletedProcess, expected: str) -> None:
    stderr = result.stderr.decode("utf-8", "replace")
    assert result.returncode == 0, stderr
    assert stderr.splitlines()[-1:] == [expected], stderr


# Points standard output at a pipe that nobody reads and fills it, so that the next write blocks.
FULL_PIPE = """
import os
read_end, write_end = os.pipe()
os.dup2(write_end, 1)
os.set_blocking(1, False)
try:
    while True:
        os.write(1, b"x" * 4096)
except BlockingIOError:
    pass
try:
    while True:
        os.write(1, b"x")
except BlockingIOError:
    pass
os.set_blocking(1, True)
"""


@POSIX
def test_forked_child_writes_while_the_parent_thread_is_blocked_in_a_write():
    code = (
        "import os, sys, threading, time, warnings\n"
        "import movra\n"
        "Version = movra.package.version.Version\n"
        "warnings.simplefilter('ignore', DeprecationWarning)  # forking with threads\n"
        + FULL_PIPE
        + """
v = Version("1.2.3")
started = threading.Event()
def blocked_writer():
    started.set()
    movra.test_function(v)  # blocks on the full pipe, inside the writer's lock
threading.Thread(target=blocked_writer, daemon=True).start()
started.wait()
time.sleep(0.5)
pid = os.fork()
if pid == 0:
    out = os.open(os.devnull, os.O_WRONLY)
    os.dup2(out, 1)
    movra.test_function(v)
    os._exit(0)
for _ in range(400):
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.05)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    sys.stderr.write("the child's test_function blocked\\n")
    sys.stderr.flush()
    os._exit(1)
sys.stderr.write(f"child exit status {os.waitstatus_to_exitcode(status)}\\n")
sys.stderr.flush()
os._exit(0)
"""
    )
    check(run_script(code), "child exit status 0")


@POSIX
def test_a_signal_handler_that_raises_interrupts_a_blocked_write():
    code = (
        "import os, signal, sys\n"
        "import movra\n"
        "Version = movra.package.version.Version\n"
        + FULL_PIPE
        + """
def handler(signum, frame):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.2, 0.2)
try:
    movra.test_function(Version("1.2.3"))
except KeyboardInterrupt:
    signal.setitimer(signal.ITIMER_REAL, 0)
    sys.stderr.write("KeyboardInterrupt\\n")
else:
    sys.stderr.write("returned\\n")
sys.stderr.flush()
os._exit(0)
"""
    )
    check(run_script(code), "KeyboardInterrupt")


@POSIX
def test_a_blocked_write_goes_on_after_handlers_that_do_not_raise():
    code = (
        "import os, signal, sys, threading, time\n"
        "import movra\n"
        "Version = movra.package.version.Version\n"
        + FULL_PIPE
        + """
calls = []
signal.signal(signal.SIGALRM, lambda signum, frame: calls.append(signum))
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
drained = []
def drain():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})  # the main thread gets them
    time.sleep(0.5)
    while True:
        chunk = os.read(read_end, 65536)
        drained.append(chunk)
        if chunk.endswith(b"\\n"):
            break
reader = threading.Thread(target=drain)
reader.start()
movra.test_function(Version("1.2.3"))
signal.setitimer(signal.ITIMER_REAL, 0)
reader.join()
data = b"".join(drained)
assert calls, "no handler ran during the write"
assert data.lstrip(b"x") == b"Got version: 1.2.3\\n", data[-40:]
sys.stderr.write("line written whole\\n")
sys.stderr.flush()
os._exit(0)
"""
    )
    check(run_script(code), "line written whole")


# CPython 3.11 collects garbage while an extension module's initialisation allocates; 3.12 and
# later collect only where the interpreter checks for pending work, after the initialisation.
@pytest.mark.skipif(sys.version_info[:2] != (3, 11), reason="CPython 3.11 collects garbage inside module initialisation")
def test_nested_first_import_from_a_finalizer_fails_and_the_outer_import_completes():
    code = """
import _imp, ctypes, gc, importlib.util, os, sys
results = []
class Importer:
    def __del__(self):
        try:
            ctypes.CDLL(spec.origin, mode=os.RTLD_NOLOAD)
        except OSError:
            # The library is not loaded yet: more garbage, for the next collection.
            again = Importer()
            again.cycle = again
            return
        try:
            import movra
        except ImportError as e:
            results.append(str(e))
        else:
            results.append("imported")
spec = importlib.util.find_spec("movra")
create = _imp.create_dynamic
gc.collect()
gc.disable()
for _ in range(3):
    garbage = Importer()
    garbage.cycle = garbage
    del garbage
gc.set_threshold(1)
gc.enable()
module = create(spec)  # loads the library and initialises the module, collecting garbage
gc.set_threshold(700)
import movra
assert movra is module
assert results, "no finalizer ran during the initialisation"
assert all("being initialised" in r for r in results), results
sys.stderr.write("outer import completed\\n")
"""
    check(run_script(code), "outer import completed")


@pytest.mark.skipif(sys.version_info[:2] != (3, 12), reason="CPython 3.12 initialises the module in an interpreter that then refuses it")
def test_import_refused_in_an_isolated_interpreter_leaves_the_module_to_the_next():
    code = """
import sys
import _xxsubinterpreters as interpreters
isolated = interpreters.create(isolated=True)
try:
    interpreters.run_string(isolated, "import movra")
except interpreters.RunFailedError as e:
    assert "ImportError" in str(e), str(e)
else:
    raise AssertionError("an isolated interpreter imported movra")
interpreters.destroy(isolated)
import movra
assert str(movra.package.version.Version("1.2.3")) == "1.2.3"
legacy = interpreters.create(isolated=False)
try:
    interpreters.run_string(legacy, "import movra")
except interpreters.RunFailedError as e:
    assert "do not yet support subinterpreters" in str(e), str(e)
else:
    raise AssertionError("a second interpreter imported movra")
sys.stderr.write("main interpreter owns movra\\n")
"""
    check(run_script(code), "main interpreter owns movra")
