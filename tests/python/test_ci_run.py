"""CI's own failure paths, run: `.ci/run`, copied into a folder of its own,
with a stand-in for each command it runs (make, each CPython on PATH or under
pyenv, and the environments it makes, through which it runs pip and pytest).
Each stand-in notes its call, fails where the test says, and else does what
the run needs of it (makes an environment, names a module file). Every call a
green run makes fails in turn, whether the run makes it in the foreground or
in the background: the run fails, shows the failed call's output, and names
the step in its closing lines; a call whose failure the run takes in its
stride (a package without a wheel for a new CPython, no test marked apart)
leaves it green."""

import concurrent.futures
import contextlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys

import pytest

import children
import waiting
from conftest import INSTALLS

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

REPO = pathlib.Path(__file__).resolve().parents[2]
# A stand-in run takes a second or two; this bounds a hang, not its speed.
LIMIT = 120
# What the stand-in make says `make test` installs for the tests.
MAKE_TEST_HAS = "acl btrfs-progs xfsprogs e2fsprogs g++ python3-dev pytest xdist numpy pyarrow"
# The tools the run uses besides its stand-ins, each linked into a folder
# that is the rest of its PATH, so that no interpreter of this machine is seen.
TOOLS = ["bash", "awk", "cat", "cp", "dirname", "grep", "ls", "mkdir", "nproc", "rm", "sed", "sleep", "sort",
         "touch"]
UNIT, RECORD, HAD = "\x1f", "\x1e", "\x1d"

STAND_IN = r"""#!/bin/bash
# Notes its call (who, the arguments, PYTHONPATH; then what the tests may not
# skip for want of), fails where STAND_IN_FAIL names it, else acts its part.
me=$0
case "$me" in
    "$STAND_IN_ROOT"/*) who=${me#"$STAND_IN_ROOT"/} ;;
    *) who=${me##*/} ;;
esac
call=$(printf '%s\x1f' "$who" "$@"; printf 'PYTHONPATH=%s' "${PYTHONPATH-}")
# The same call in every copy of the project.
call=${call//"$STAND_IN_ROOT"/<project>}
# On one line: bash writes what it prints a line at a time, and a call written
# in two could take in another's, made meanwhile in the background.
call=${call//$'\n'/ }
printf '%s\x1d%s\x1e' "$call" "${TAVROLIN_TESTS_HAVE-}" >> "$STAND_IN_LOG"
if [ "$call" = "${STAND_IN_FAIL-}" ]; then
    # Where a call goes on meanwhile, it fails once that one is under way.
    if [ -n "${STAND_IN_GOES_ON-}" ]; then
        until [ -s "$STAND_IN_LOG.going-on" ]; do sleep 0.01; done
    fi
    echo "stand-in $who fails here" >&2
    exit "${STAND_IN_STATUS:-1}"
fi
if [ "$call" = "${STAND_IN_GOES_ON-}" ]; then
    # A long pass, with a worker of its own (as pytest's), until it is ended:
    # the two noted by their numbers once both run.
    sleep 600 &
    echo "$$ $!" >> "$STAND_IN_LOG.going-on"
    wait
    exit 1
fi
minor() {
    case "$who" in
        python3.*) echo "${who#python3.}" ;;
        *) cat "$(dirname "$me")/../stand-in-minor" ;;
    esac
}
if [ "$who" = make ]; then
    case " $* " in
        *" tests-have "*) echo "$STAND_IN_MAKE_TEST_HAS"; exit 0 ;;
    esac
    for setting; do
        case $setting in
            VENV=*) venv=${setting#VENV=} ;;
            RECHECK_DIR=*) recheck=${setting#RECHECK_DIR=} ;;
        esac
    done
    mkdir -p "$venv/bin" "$venv/lib"
    [ -e "$venv/bin/python" ] || cp "$me" "$venv/bin/python"
    echo 11 > "$venv/stand-in-minor"
    case " $* " in
        *" install-tests "*) touch "$venv/lib/tavrolin.abi3.so" ;;
        *" recheck-module "*) mkdir -p "$recheck" && touch "$recheck/tavrolin.abi3.so" ;;
    esac
elif [ "$1 $2" = "-m venv" ]; then
    mkdir -p "$3/bin"
    cp "$me" "$3/bin/python"
    minor > "$3/stand-in-minor"
elif [ "$1" = -c ]; then
    case "$2" in
        *version_info*) [[ "$2" == *"(3, $(minor))"* ]] ;;
        *"print(tavrolin.__file__)"*)
            if [ -n "${PYTHONPATH-}" ]; then
                echo "${PYTHONPATH%%:*}/tavrolin.abi3.so"
            else
                echo "$(dirname "$me")/../lib/tavrolin.abi3.so"
            fi ;;
    esac
elif [ "$1 $2" = "-m pytest" ]; then
    echo "1 passed"
fi
"""


class Run:
    """`.ci/run` copied into `folder`, its commands stood in for: CPython 3.$m
    on PATH for each m of `on_path`, and under pyenv for each m of `pyenv`."""

    def __init__(self, folder, on_path=(12, 13), pyenv=()):
        self.folder = folder
        self.project = folder / "project"
        (self.project / ".ci").mkdir(parents=True)
        (self.project / "tests" / "python").mkdir(parents=True)
        shutil.copy(REPO / ".ci" / "run", self.project / ".ci" / "run")
        self.bin = folder / "bin"
        tools = folder / "tools"
        self.bin.mkdir()
        tools.mkdir()
        for tool in TOOLS:
            (tools / tool).symlink_to(shutil.which(tool))
        stand_in = folder / "stand-in"
        stand_in.write_text(STAND_IN)
        stand_in.chmod(0o755)
        for name in ["make", *(f"python3.{minor}" for minor in on_path)]:
            shutil.copy(stand_in, self.bin / name)
        self.pyenv = folder / "pyenv"
        for minor in pyenv:
            place = self.pyenv / "versions" / f"3.{minor}.0" / "bin"
            place.mkdir(parents=True)
            shutil.copy(stand_in, place / f"python3.{minor}")
        self.path = f"{self.bin}:{tools}"
        self.log = folder / "calls"

    def environment(self, fail=None, status=1, goes_on=None):
        """The run's environment: the call `fail` failing with `status`, and
        the call `goes_on` going on until it is ended."""
        self.log.write_bytes(b"")
        env = {"PATH": self.path, "PYENV_ROOT": str(self.pyenv), "HOME": str(self.folder), "JOBS": "2",
               "STAND_IN_ROOT": str(self.project), "STAND_IN_LOG": str(self.log),
               "STAND_IN_MAKE_TEST_HAS": MAKE_TEST_HAS, "STAND_IN_STATUS": str(status)}
        if fail is not None:
            env["STAND_IN_FAIL"] = fail
        if goes_on is not None:
            env["STAND_IN_GOES_ON"] = goes_on
        return env

    def command(self):
        return [shutil.which("bash"), str(self.project / ".ci" / "run")]

    def calls(self):
        """Each call the run made, with what its tests may not skip for want of."""
        return [tuple(record.split(HAD)) for record in self.log.read_text().split(RECORD) if record]

    def __call__(self, fail=None, status=1):
        """The run, the call `fail` failing with `status`: its status, its
        output, and each call it made with what its tests may not skip for want of."""
        done = subprocess.run(self.command(), env=self.environment(fail, status), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=LIMIT)
        return done.returncode, done.stdout + done.stderr, self.calls()


def readable(call):
    return " ".join(call.split(UNIT))


def named(output):
    """The steps a run's closing lines name as failed."""
    lines = output.splitlines()
    heads = [i for i, line in enumerate(lines) if re.fullmatch(r"== CI failed \(at \d+ s\), in:", line)]
    if not heads:
        return []
    return [line.strip() for line in lines[heads[-1] + 1:] if line.startswith("   ")]


# The step a run names where a call of its fails (by the call, read as text;
# \1 stands for the CPython's minor version), or None where the run passes.
STEPS = [
    (r"make deps test-deps python-test-deps ", "the environment of make test and make recheck"),
    (r"make -s --no-print-directory tests-have ", "the environment of make test and make recheck"),
    (r"make install-tests ", "make test"),
    (r"make test-(ctest|python) ", "make test"),
    (r"make recheck-(build|module) ", "make recheck"),
    (r"make recheck-(ctest|python) ", "make recheck"),
    (r"python3\.(\d+) -c import sys; sys\.exit\(sys\.version_info", r"finding CPython 3.\1"),
    (r"python3\.(\d+) -m venv ", r"the environment of CPython 3.\1"),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pip install -q pytest pytest-xdist ",
     r"the environment of CPython 3.\1"),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pip install -q (numpy|pyarrow) ", None),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pip install -q pandas polars ",
     r"pandas and Polars in the environment of CPython 3.\1"),
    (r"build/ci-venv/bin/python -c import tavrolin; print\(tavrolin\.__file__\) PYTHONPATH=$",
     "the module for the later CPythons"),
    (r"build/ci-venv/bin/python -c import tavrolin; print\(tavrolin\.__file__\) PYTHONPATH=<project>/build/ci-recheck$",
     "the module with the debug rechecks for the later CPythons"),
    (r"build/ci-venv-3\.(\d+)/bin/python -c import os, sys, tavrolin;.* PYTHONPATH=<project>/build/ci-abi3$",
     "the module for the later CPythons"),
    (r"build/ci-venv-3\.(\d+)/bin/python -c import os, sys, tavrolin;.* PYTHONPATH=<project>/build/ci-abi3-debug$",
     "the module with the debug rechecks for the later CPythons"),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pytest .* "
     r"-m not apart and not of_the_suite and not same_under_every_cpython --ignore=\S+ tests/python ",
     r"the Python suite under CPython 3.\1"),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pytest .* -m not apart tests/python/test_exit_table\.py ",
     r"the exit table under CPython 3.\1, against the module with the debug rechecks"),
    (r"build/ci-venv/bin/python -m pytest .* -m apart tests/python PYTHONPATH=$",
     "the Python suite's tests marked apart"),
    (r"build/ci-venv/bin/python -m pytest .* -m apart and not of_the_suite tests/python "
     r"PYTHONPATH=<project>/build/ci-recheck$",
     "the Python suite's tests marked apart, against the module with the debug rechecks"),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pytest .* "
     r"-m apart and not of_the_suite and not same_under_every_cpython --ignore=\S+ tests/python ",
     r"the Python suite's tests marked apart under CPython 3.\1"),
    (r"build/ci-venv-3\.(\d+)/bin/python -m pytest .* -m apart tests/python/test_exit_table\.py ",
     r"the exit table's tests marked apart under CPython 3.\1, against the module with the debug rechecks"),
]


def step_of(call):
    text = readable(call)
    found = [(pattern, name) for pattern, name in STEPS if re.fullmatch(pattern + ".*", text, re.S)]
    assert len(found) == 1, f"{text!r} is named by {len(found)} steps of the table: {found}"
    pattern, name = found[0]
    return None if name is None else re.fullmatch(pattern + ".*", text, re.S).expand(name)


# Each run of pytest a green run makes, whole: who runs it, every argument,
# and the folder its pytest imports the module from. Any argument added,
# dropped or changed (a `--collect-only` left in a pass, the exit table run
# twice under a later CPython or not at all) fails the comparison.
FIRST = "build/ci-venv/bin/python"
PYTEST = ["-m", "pytest", "-q"]
LATER_LEAVE_OUT = " and not of_the_suite and not same_under_every_cpython"
EXIT_TABLE = "tests/python/test_exit_table.py"
ABI3, ABI3_DEBUG, RECHECKED = "<project>/build/ci-abi3", "<project>/build/ci-abi3-debug", "<project>/build/ci-recheck"


def apart(python, tests, folder, narrower="", leaving_out=()):
    """A pass of the tests marked apart: its collection, then its run."""
    return [[python, *PYTEST, "-p", "no:cacheprovider", first, "-m", "apart" + narrower, *leaving_out, tests,
             f"PYTHONPATH={folder}"] for first in ("--collect-only", "-rs")]


def every_pass(minors):
    """The runs of pytest of a green run with CPython 3.m for each m of `minors`."""
    passes = [*apart(FIRST, "tests/python", ""), *apart(FIRST, "tests/python", RECHECKED, " and not of_the_suite")]
    for minor in minors:
        python = f"build/ci-venv-3.{minor}/bin/python"
        passes += [
            # The suite but the exit table, against the module; the exit table against the module with
            # the debug rechecks.
            [python, *PYTEST, "-rs", "-p", "no:cacheprovider", "-n", "2", "-m", "not apart" + LATER_LEAVE_OUT,
             f"--ignore={EXIT_TABLE}", "tests/python", f"PYTHONPATH={ABI3}"],
            [python, *PYTEST, "-rs", "-p", "no:cacheprovider", "-n", "2", "-m", "not apart", EXIT_TABLE,
             f"PYTHONPATH={ABI3_DEBUG}"],
            *apart(python, "tests/python", ABI3, LATER_LEAVE_OUT, [f"--ignore={EXIT_TABLE}"]),
            *apart(python, EXIT_TABLE, ABI3_DEBUG)]
    return passes


# And the runs of make, whole: the first CPython's environment, its two
# builds, and each one's tests that share the machine.
SETTINGS = ["VENV=<project>/build/ci-venv", "PYTHON=<project>/build/ci-venv/bin/python", "BUILD_DIR=build/ci-py",
            "RECHECK_DIR=build/ci-recheck", "JOBS=2"]
MAKES = [["make", "deps", "test-deps", "python-test-deps", *SETTINGS, "PYTHONPATH="],
         ["make", "install-tests", *SETTINGS, "PYTHONPATH="],
         *(["make", f"{target}-{part}", *SETTINGS, "SUITE_PARTS=side-by-side", "PYTHONPATH="]
           for target in ("test", "recheck") for part in ("ctest", "python")),
         ["make", "recheck-module", *SETTINGS, "PYTHONPATH="], ["make", "recheck-build", *SETTINGS, "PYTHONPATH="]]


def runs_of(calls, who):
    """The calls of `calls` that run `who` (pytest, or make but to ask what it installs), whole, sorted."""
    whole = [call.split(UNIT) for call, _ in calls]
    if who == "pytest":
        return sorted(call for call in whole if call[1:3] == ["-m", "pytest"])
    return sorted(call for call in whole if call[0] == "make" and call[1] != "-s")


@pytest.fixture(scope="module")
def green(tmp_path_factory):
    """A run whose every call succeeds, with 3.12 and 3.13 on PATH."""
    run = Run(tmp_path_factory.mktemp("green"))
    status, output, calls = run()
    assert status == 0 and named(output) == [], output
    return output, calls


def test_a_run_whose_calls_all_succeed_runs_every_pass_and_passes(green):
    output, calls = green
    for who, expected in (("pytest", every_pass((12, 13))), ("make", MAKES)):
        made = runs_of(calls, who)
        assert made == sorted(expected), (
            f"the runs of {who} a green run makes are not those CI is to make; made and not expected: "
            f"{[' '.join(call) for call in made if call not in expected]}; expected and not made: "
            f"{[' '.join(call) for call in expected if call not in made]}")
    # Every pass judges its skips by what it installed: the first later
    # CPython's environment has pandas and Polars too, the others do not.
    have = {readable(call): set(had.split()) for call, had in calls if " -m pytest " in readable(call)}
    assert {text: had for text, had in have.items() if "ci-venv-3.12" in text} == {
        text: set(MAKE_TEST_HAS.split()) | {"pandas", "polars"} for text in have if "ci-venv-3.12" in text}
    assert {text: had for text, had in have.items() if "ci-venv-3.12" not in text} == {
        text: set(MAKE_TEST_HAS.split()) for text in have if "ci-venv-3.12" not in text}
    # Each call is one of a step the table names.
    assert [step_of(call) for call, _ in calls]
    # A pass of the tests marked apart whose collection finds some runs them,
    # the first CPython's against each module and each later one's twice.
    ran_apart = {step_of(call) for call, _ in calls
                 if " -m apart" in readable(call) and "--collect-only" not in readable(call)}
    assert len(ran_apart) == 6 and all("marked apart" in step for step in ran_apart), ran_apart


def each_call(green):
    _, calls = green
    return list(dict.fromkeys(call for call, _ in calls))


def test_each_call_failing_fails_the_run_naming_its_step(green, tmp_path):
    calls = each_call(green)

    def failing(i, call):
        status, output, made = Run(tmp_path / str(i))(fail=call)
        return call, status, output, made

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        runs = list(pool.map(lambda pair: failing(*pair), enumerate(calls)))
    wrong = []
    for call, status, output, made in runs:
        name = step_of(call)
        # Its own output is shown; an interpreter asked its version is
        # passed by quietly, the run saying why.
        shown = "stand-in " + call.split(UNIT)[0] + " fails here" in output or (
            name is not None and name.startswith("finding CPython ") and
            f"CPython {name[16:]}: on this machine, but no interpreter of it runs as {name[16:]}" in output)
        if name is None:
            # Taken in the run's stride: the package is left out of what
            # that environment's passes may not skip for want of.
            package = re.search(r"install -q (\w+)", readable(call)).group(1)
            minor = re.search(r"ci-venv-3\.(\d+)/", readable(call)).group(1)
            passes = [set(had.split()) for text, had in ((readable(c), h) for c, h in made)
                      if f"ci-venv-3.{minor}/bin/python -m pytest" in text]
            if status != 0 or not passes or any(package in had for had in passes):
                wrong.append((readable(call), "not taken in its stride", output[-2000:]))
        elif status == 0 or name not in named(output) or not shown:
            wrong.append((readable(call), f"should fail naming {name!r}", output[-2000:]))
    assert wrong == []


def test_pytest_finding_no_test_fails_a_run_but_where_it_runs_the_tests_marked_apart(green, tmp_path):
    runs = [call for call in each_call(green) if " -m pytest " in readable(call)]

    def finding_none(i, call):
        status, output, _ = Run(tmp_path / str(i))(fail=call, status=5)
        return call, status, output

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(lambda pair: finding_none(*pair), enumerate(runs)))
    wrong = [(readable(call), output[-2000:]) for call, status, output in outcomes
             if (status == 0) != (" -m apart " in readable(call))
             or status != 0 and step_of(call) not in named(output)]
    assert wrong == []


@pytest.mark.parametrize("on_path, pyenv, expected", [
    # A version the machine lacks is named and passed by.
    ((12,), (), [("CPython 3.13: not on this machine, skipped", None)]),
    # One under pyenv alone is found there.
    ((12,), (13,), [("", r"build/ci-venv-3\.13/bin/python -m pytest .* -m not apart .*tests/python .*")]),
    # A later one under pyenv runs too.
    ((12, 13), (14,), [("", r"build/ci-venv-3\.14/bin/python -m pytest .* -m not apart .*tests/python .*")]),
], ids=["3.13 absent", "3.13 under pyenv alone", "3.14 under pyenv"])
def test_each_cpython_the_machine_has_gets_its_pass(tmp_path, on_path, pyenv, expected):
    status, output, calls = Run(tmp_path, on_path, pyenv)()
    assert status == 0, output
    for line, call in expected:
        assert line in output.splitlines() or not line, output
        assert call is None or any(re.fullmatch(call, readable(c)) for c, _ in calls), output


def test_a_machine_without_a_later_cpython_has_no_pass_with_pandas_and_fails(tmp_path):
    status, output, calls = Run(tmp_path, (), ())()
    assert status != 0 and "a pass with pandas and Polars" in named(output), output
    assert not any(" -m pytest " in readable(call) and "pandas" in had.split() for call, had in calls), output


def test_a_cpython_the_machine_has_that_does_not_run_fails_the_run(tmp_path):
    run = Run(tmp_path, (12, 13), (14,))
    # The interpreter under pyenv runs as another version, as a broken one may.
    interpreter = run.pyenv / "versions" / "3.14.0" / "bin" / "python3.14"
    interpreter.write_text(interpreter.read_text().replace('echo "${who#python3.}"', "echo 9"))
    status, output, _ = run()
    assert status != 0 and "finding CPython 3.14" in named(output), output
    assert "CPython 3.14: on this machine, but no interpreter of it runs as 3.14" in output.splitlines(), output


# A run that ends while a long pass goes on in the background, in a process
# group of its own (the later CPythons' environments, `make recheck` and its
# workers): each row the call that goes on, the start of its text, and how
# the run ends, by a step failing early (one the rest needs) or stopped by a
# signal to its process group (a terminal's Ctrl-C or hang-up, a service
# manager's SIGTERM), which reaches no group of its own. The run ends, and
# once it has, nothing of it is left running. (Stopped by Ctrl-C while it
# waits for such a pass, bash may wait on unless the run traps the signal:
# on a loaded machine one run in ten or so did. It is started as from a
# terminal: from a run of this suite under nohup, or as a script's background
# job, bash would get SIGHUP or SIGINT ignored, which it may not trap.)
ENDED = {
    "an early step fails": ("python3.12 -m venv ", "make deps test-deps python-test-deps ", None),
    "stopped by SIGTERM": ("make recheck-python VENV=", None, signal.SIGTERM),
    "stopped by Ctrl-C": ("make recheck-python VENV=", None, signal.SIGINT),
    "stopped by a hang-up": ("make recheck-python VENV=", None, signal.SIGHUP),
}


def running(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("way", ENDED)
def test_a_run_that_ends_while_a_long_pass_goes_on_leaves_nothing_running(green, tmp_path, way):
    going_on, failing, stop = ENDED[way]

    def call(start):
        return next(call for call in each_call(green) if readable(call).startswith(start))

    run = Run(tmp_path)
    going = pathlib.Path(f"{run.log}.going-on")
    env = run.environment(fail=failing and call(failing), goes_on=call(going_on))
    with open(tmp_path / "output", "wb") as output:
        process = subprocess.Popen(run.command(), env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True,
                                   preexec_fn=children.as_from_a_terminal)
    left = []

    def began():
        return going.is_file() and going.read_text().endswith("\n")

    try:
        waiting.until(lambda: began() or process.poll() is not None, f"the call {going_on!r} under way")
        # Whether the long pass began is told by the mark it leaves, not by the run still running:
        # a step that fails early may end the run before this process looks again, on a busy
        # machine one look in three.
        assert began(), f"the run ended before its long pass began:\n{(tmp_path / 'output').read_text()}"
        left = [int(pid) for pid in going.read_text().split()]
        if stop is not None:
            # Nothing of the run ends it while its long pass goes on but the signal.
            assert process.poll() is None, f"the run ended before it was stopped:\n{(tmp_path / 'output').read_text()}"
            os.killpg(process.pid, stop)
        status = process.wait(timeout=LIMIT)
        said = (tmp_path / "output").read_text()
        # It fails, naming the step that failed, or the one it was stopped at.
        assert status != 0 and (step_of(call(failing)) in named(said) if stop is None else named(said)), said
        try:
            waiting.until(lambda: not any(running(pid) for pid in left), "the long pass ending with the run")
        except AssertionError:
            raise AssertionError(f"a run that ended ({way}) left its long pass {going_on.strip()!r} and its worker "
                                 f"running (processes {[pid for pid in left if running(pid)]}):\n{said}") from None
    finally:
        for pid in left:
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()


# A pass that runs against a module starts once that module is built, whatever other pass still runs:
# with the C++ tests or the Python suite of `make test` or of `make recheck` going on (each row), every
# other is seen to start meanwhile: the other part of each, and under each later CPython the suite
# against the module and the exit table against the one with the debug rechecks. A pass held back
# until another that does not feed it ends leaves cores idle at the run's end.
PARTS = [f"make {target}-{part} VENV=" for target in ("test", "recheck") for part in ("ctest", "python")]
LATER_PASSES = [*(re.escape(part) + ".*" for part in PARTS),
                *(fr"build/ci-venv-3\.{minor}/bin/python -m pytest .* -m not apart{tests} .*"
                  for minor in (12, 13)
                  for tests in (" and not of_the_suite", r" tests/python/test_exit_table\.py"))]


@pytest.mark.parametrize("going_on", [*PARTS, "make recheck-build VENV="])
def test_every_pass_starts_once_its_module_is_built_while_any_other_goes_on(green, tmp_path, going_on):
    """And with the rest of `make recheck`'s tree going on, every pass but its C++ tests, which run on it."""
    run = Run(tmp_path)
    expected = [pattern for pattern in LATER_PASSES
                if not (going_on.startswith("make recheck-build")
                        and pattern.startswith(re.escape("make recheck-ctest")))]
    going = pathlib.Path(f"{run.log}.going-on")
    env = run.environment(goes_on=next(call for call in each_call(green) if readable(call).startswith(going_on)))

    def started():
        made = [readable(call) for call, _ in run.calls()] if run.log.is_file() else []
        return [pattern for pattern in expected if not any(re.fullmatch(pattern, text, re.S) for text in made)]

    with open(tmp_path / "output", "wb") as output:
        process = subprocess.Popen(run.command(), env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True,
                                   preexec_fn=children.as_from_a_terminal)
    try:
        waiting.until(lambda: (going.is_file() and not started()) or process.poll() is not None,
                      f"the later passes started while {going_on!r} goes on")
        assert process.poll() is None and started() == [], (
            f"not started while {going_on!r} went on: {started()}\n{(tmp_path / 'output').read_text()}")
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        if going.is_file():
            for pid in going.read_text().split():
                with contextlib.suppress(ProcessLookupError):
                    os.kill(int(pid), signal.SIGKILL)


# ---------------------------------------------------------------------------
# The Makefile's own failure paths that CI relies on: `make test` and
# `make recheck` with their interpreter, CMake and ctest stood in for, each
# of which fails in turn.

MAKE_STAND_IN = r"""#!/bin/bash
# Notes its call (who, the arguments, PYTHONPATH and what the tests may not
# skip for want of), then answers as its part: the status a scenario gives
# it, and for ctest a log of one test passed and one failed, and where asked
# for it a report (JUnit's, as ctest writes it) of those and two skipped, a
# GoogleTest test and one that exits with its skipping status, each saying
# why. The project's own scripts are run by this suite's interpreter.
who=${0##*/}
printf '%s\x1f' "$who" "$@" "PYTHONPATH=${PYTHONPATH-}" "HAVE=${TAVROLIN_TESTS_HAVE-}" >> "$STAND_IN_LOG"
printf '\x1e' >> "$STAND_IN_LOG"
case "$who $*" in
    "python -P -c import cmake; print(cmake.CMAKE_BIN_DIR)") dirname "$0" ;;
    "python cmake/"*) exec "$STAND_IN_PYTHON" "$@" ;;
    "python -m pytest "*"-m not apart "*) echo "the tests that share the machine ran"; exit "${SIDE_BY_SIDE:-0}" ;;
    "python -m pytest "*"-m apart "*) echo "the tests marked apart ran"; exit "${APART:-0}" ;;
    "python -m pip install -v "*) exit "${BUILD:-0}" ;;
    "cmake --build "*) exit "${BUILD:-0}" ;;
    # A tree configured is made, as CMake makes it.
    "cmake -S "*) mkdir -p "$4" ;;
    ctest*)
        while [ $# -gt 0 ]; do
            case $1 in
                --test-dir) tree=$2 ;;
                --output-junit) report=$2 ;;
            esac
            shift
        done
        read -r -d "" junit <<'REPORT' || true
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="1" disabled="0" skipped="2" hostname="" time="0">
	<testcase name="Passing.Test" classname="Passing.Test" time="0.01" status="run">
		<properties/>
		<system-out>[ RUN      ] Passing.Test
[       OK ] Passing.Test (0 ms)
</system-out>
	</testcase>
	<testcase name="Failing.Test" classname="Failing.Test" time="0.01" status="fail">
		<failure message="Failed"/>
		<properties/>
		<system-out>the log of the failed test
</system-out>
	</testcase>
	<testcase name="Files.AsAnotherUser" classname="Files.AsAnotherUser" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<properties/>
		<system-out>Running main() from tests/engine/main.cpp
Note: Google Test filter = Files.AsAnotherUser
[==========] Running 1 test from 1 test suite.
[----------] 1 test from Files
[ RUN      ] Files.AsAnotherUser
tests/engine/core/test_files.cpp:120: Skipped
other users are taken on only by the superuser

[  SKIPPED ] Files.AsAnotherUser (0 ms)
[----------] 1 test from Files (0 ms total)
[==========] 1 test from 1 test suite ran. (0 ms total)
[  PASSED  ] 0 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Files.AsAnotherUser
</system-out>
	</testcase>
	<testcase name="Engine.Mounts" classname="Engine.Mounts" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<properties/>
		<system-out>mounts are made only by the superuser
</system-out>
	</testcase>
</testsuite>
REPORT
        [ -z "${report-}" ] || printf '%s\n' "$junit" > "$tree/$report"
        echo "      Start  1: Passing.Test"
        echo " 1/2 Test  #1: Passing.Test .......................   Passed    0.01 sec"
        echo "      Start  2: Failing.Test"
        echo " 2/2 Test  #2: Failing.Test .......................***Failed    0.01 sec"
        echo "the log of the failed test"
        exit "${CTEST:-0}" ;;
    # Each package installed, but where DPKG_STATES ("name=state ...") says
    # otherwise; a state "unknown" is a package dpkg has never had.
    "dpkg-query "* | "dpkg -s "*)
        for package; do :; done
        state=installed
        for given in ${DPKG_STATES-}; do
            [ "${given%%=*}" = "$package" ] && state=${given#*=}
        done
        if [ "$state" = unknown ]; then
            echo "dpkg-query: no packages found matching $package" >&2
            exit 1
        fi
        if [ "$who" = dpkg-query ]; then
            printf '%s\n' "$state"
        else
            # As dpkg answers: a package dpkg has a record of is "there",
            # though all it left is its configuration.
            [ "$state" != not-installed ]
        fi ;;
    "id -u") echo "${UID_OF_MAKE:-0}" ;;
esac
"""


@pytest.fixture(scope="module")
def make_stand_ins(tmp_path_factory):
    """A copy of the Makefile, and stand-ins for the interpreter (with CMake and
    ctest beside it, where the interpreter's cmake package says they are), for
    dpkg-query and dpkg (every package installed), apt-get and id (the
    superuser), and for sudo, kept apart, in a folder of its own."""
    folder = tmp_path_factory.mktemp("make")
    project = folder / "project"
    (project / "tests" / "python").mkdir(parents=True)
    (project / "cmake").mkdir()
    shutil.copy(REPO / "Makefile", project / "Makefile")
    shutil.copy(REPO / "cmake" / "skip_reasons.py", project / "cmake" / "skip_reasons.py")
    bin_ = folder / "bin"
    sudo = folder / "sudo"
    bin_.mkdir()
    sudo.mkdir()
    for place, name in [*((bin_, name) for name in ("python", "cmake", "ctest", "dpkg-query", "dpkg", "apt-get",
                                                     "id")), (sudo, "sudo")]:
        (place / name).write_text(MAKE_STAND_IN)
        (place / name).chmod(0o755)
    return project, bin_


def make(make_stand_ins, tmp_path, target, *settings, path=None, **statuses):
    """`make target` with the stand-ins answering by `statuses`: its status,
    output, and the calls made. `path`: the folders the rest of PATH is,
    after the stand-ins' (by default this process's PATH)."""
    project, bin_ = make_stand_ins
    build = tmp_path / "build"
    build.mkdir(exist_ok=True)
    log = tmp_path / "calls"
    log.write_bytes(b"")
    # Nothing of the make that may run this suite (its settings, which it
    # hands its recipes) reaches this one.
    env = {"PATH": f"{bin_}:{os.environ['PATH'] if path is None else path}", "HOME": os.environ.get("HOME", "/"),
           "STAND_IN_LOG": str(log), "STAND_IN_PYTHON": sys.executable,
           **{key.upper(): str(value) for key, value in statuses.items()}}
    done = subprocess.run([shutil.which("make"), "--no-print-directory", target, f"PYTHON={bin_}/python",
                           f"BUILD_DIR={build}", f"RECHECK_DIR={build}", "JOBS=2", *settings],
                          cwd=project, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=LIMIT)
    calls = [record.split(UNIT)[:-1] for record in log.read_text().split(RECORD) if record]
    return done.returncode, done.stdout + done.stderr, calls


def suite_parts(calls):
    """Each run of pytest among `calls`, whole (its PYTHONPATH last), in order."""
    return [call[:-1] for call in calls if call[:3] == ["python", "-m", "pytest"]]


def parts_run(target, parts, build):
    """The runs of pytest `make target` makes for the suite's `parts` ("not apart", the part that shares
    the machine, on two workers, and "apart"), whole: a `--collect-only` left in one fails the comparison."""
    return [["python", "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider",
             *(["-n", "2"] if part == "not apart" else []), "-m", part + NARROWER[target], "tests/python",
             f"PYTHONPATH={build if target == 'recheck' else ''}"] for part in parts]


# (what the stand-ins answer, whether make fails, the suite's parts that ran)
SUITE = [
    ({}, False, ["not apart", "apart"]),
    ({"side_by_side": 1}, True, ["not apart", "apart"]),
    ({"side_by_side": 5}, True, ["not apart", "apart"]),
    ({"apart": 1}, True, ["not apart", "apart"]),
    ({"apart": 5}, False, ["not apart", "apart"]),
    ({"side_by_side": 1, "apart": 5}, True, ["not apart", "apart"]),
    ({"ctest": 8}, True, []),
    ({"build": 1}, True, []),
]


# What each target leaves out of both parts: `make recheck`, run under the CPython `make test`
# runs, the tests of the suite's own machinery, which call nothing of the module.
NARROWER = {"test": "", "recheck": " and not of_the_suite"}


@pytest.mark.parametrize("target", ["test", "recheck"])
@pytest.mark.parametrize("statuses, fails, parts", SUITE,
                         ids=[" ".join(f"{k} {v}" for k, v in s.items()) or "all pass" for s, _, _ in SUITE])
def test_make_fails_where_a_part_of_the_suite_fails_and_runs_both(make_stand_ins, tmp_path, target, statuses,
                                                                  fails, parts):
    status, output, calls = make(make_stand_ins, tmp_path, target, **statuses)
    assert (status != 0, suite_parts(calls)) == (fails, parts_run(target, parts, tmp_path / "build")), output
    # Each part judges its skips by what the test targets installed.
    project, _ = make_stand_ins
    have = have_of_make(project)
    for call in calls:
        if call[:3] == ["python", "-m", "pytest"]:
            assert call[-1] == "HAVE=" + " ".join(have), call


def have_of_make(project):
    return subprocess.run([shutil.which("make"), "-s", "--no-print-directory", "tests-have"], cwd=project,
                          capture_output=True, text=True, check=True).stdout.split()


def test_make_test_installs_everything_a_skip_may_want_but_what_one_pass_of_ci_adds(make_stand_ins):
    project, _ = make_stand_ins
    assert {install for _, install in INSTALLS} - {"pandas", "polars"} <= set(have_of_make(project))


# Each target that runs ctest, and the build tree it runs it over (by the
# names `make` gives the stand-ins): a test still running after 15 minutes
# is stopped and fails, so that a fault which leaves one waiting cannot
# hold the run, whoever runs it; and a tree that registers no test fails,
# where ctest would pass it.
CTESTS = {"test": "{build}", "recheck": "{build}", "test-ctest": "{build}", "recheck-ctest": "{build}",
          "asan": "build/asan"}


@pytest.mark.parametrize("target", CTESTS)
def test_ctest_stops_a_test_that_runs_past_its_time(make_stand_ins, tmp_path, target):
    status, output, calls = make(make_stand_ins, tmp_path, target)
    assert status == 0, output
    tree = CTESTS[target].format(build=tmp_path / "build")
    assert [call[:-2] for call in calls if call[0] == "ctest"] == [
        ["ctest", "--test-dir", tree, "--output-on-failure", "--timeout", "900", "-j", "2", "--no-tests=error",
         "--output-junit", "ctest.xml"]], output


def run_or_build(call):
    """Whether `call` (of the stand-ins' log) runs tests, or builds or installs: else None."""
    if call[0] == "ctest" or call[1:3] == ["-m", "pytest"] or call[1] == "cmake/skip_reasons.py" or (
            call[1] == "-c" and call[2].startswith("import os, sys, tavrolin")):
        return "runs"
    if call[0] in ("cmake", "apt-get", "sudo") or call[1:4] == ["-m", "pip", "install"]:
        return "builds"
    return None


@pytest.mark.parametrize("target", ["test", "recheck"])
def test_the_two_parts_of_a_target_run_what_it_runs_of_them_and_build_nothing(make_stand_ins, tmp_path, target):
    """`make test-ctest` then `make test-python` run the very calls `make test` runs after its build, and
    build nothing, so that a caller may run them at once over the one tree; `make recheck`'s alike."""
    for folder in ("whole", "ctest", "python"):
        (tmp_path / folder).mkdir()
    _, output, whole = make(make_stand_ins, tmp_path / "whole", target)
    parts = []
    for part in ("ctest", "python"):
        status, said, calls = make(make_stand_ins, tmp_path / part, f"{target}-{part}")
        assert status == 0, said
        parts += calls
    assert "builds" in map(run_or_build, whole), output
    tree = str(tmp_path / "whole" / "build"), str(tmp_path / "ctest" / "build"), str(tmp_path / "python" / "build")
    same = [[word.replace(tree[1], tree[0]).replace(tree[2], tree[0]) for word in call] for call in parts]
    assert ([call for call in same if run_or_build(call)] ==
            [call for call in whole if run_or_build(call) == "runs"]), output


def test_ctest_shows_what_did_not_pass_and_fails_make(make_stand_ins, tmp_path):
    status, output, _ = make(make_stand_ins, tmp_path, "test", ctest=8)
    assert status != 0
    assert "2/2 Test  #2: Failing.Test" in output and "the log of the failed test" in output, output
    assert "Passing.Test" not in output, output


@pytest.mark.parametrize("target", CTESTS)
def test_ctest_shows_the_reason_each_test_it_skipped_gave(make_stand_ins, tmp_path, target):
    """ctest names a skipped test alone, and a user who is not the superuser meets dozens: each is
    told with what it said, a GoogleTest test's reason without its framework's lines."""
    status, output, _ = make(make_stand_ins, tmp_path, target)
    assert status == 0, output
    told = output.splitlines()
    assert {"\t  Files.AsAnotherUser: other users are taken on only by the superuser",
            "\t  Engine.Mounts: mounts are made only by the superuser"} <= set(told), output


def test_a_run_of_the_suite_side_by_side_leaves_the_tests_marked_apart_to_its_caller(make_stand_ins, tmp_path):
    side_by_side = parts_run("test", ["not apart"], tmp_path / "build")
    status, output, calls = make(make_stand_ins, tmp_path, "test", "SUITE_PARTS=side-by-side", apart=1)
    assert (status, suite_parts(calls)) == (0, side_by_side), output
    status, output, calls = make(make_stand_ins, tmp_path, "test", "SUITE_PARTS=side-by-side", side_by_side=1)
    assert (status != 0, suite_parts(calls)) == (True, side_by_side), output


# ---------------------------------------------------------------------------
# What `make test` installs, and asks for: each Debian package the tests want
# that dpkg-query does not state installed (a package removed but not purged
# keeps a record, and only its configuration), installed as the superuser,
# through sudo for another user; a user with neither is told which packages to
# ask an administrator for, and the run stops there.

# The tools the Makefile's recipes run besides the stand-ins: PATH holds these
# alone, so that no sudo or apt-get of this machine is seen.
MAKE_TOOLS = ["grep", "dirname"]

# (the user, whether sudo is there, each package's state, the calls to
# install, whether make fails, words its output holds)
INSTALLING = {
    "every package installed": (0, False, "", [], False, None),
    "a package removed but not purged": (
        0, False, "acl=config-files",
        ["apt-get update -qq", "apt-get install -y -qq acl"], False, "installing Debian packages: acl"),
    "packages never installed, half installed, or unpacked": (
        0, False, "xfsprogs=unknown btrfs-progs=half-installed libgtest-dev=unpacked",
        ["apt-get update -qq", "apt-get install -y -qq libgtest-dev btrfs-progs xfsprogs"], False, None),
    "a package missing for a user with sudo": (
        1000, True, "acl=not-installed",
        ["sudo apt-get update -qq", "sudo apt-get install -y -qq acl"], False, None),
    "packages missing for a user without sudo": (
        1000, False, "acl=config-files xfsprogs=unknown", [], True,
        "missing Debian packages: xfsprogs acl; installing them takes the superuser, and this user is not root "
        "and has no sudo: ask an administrator to install them (apt-get install xfsprogs acl), or run make as "
        "root"),
    "every package installed, for a user without sudo": (1000, False, "", [], False, None),
}


@pytest.mark.parametrize("case", INSTALLING)
def test_make_test_installs_each_package_dpkg_does_not_state_installed_or_names_it(make_stand_ins, tmp_path,
                                                                                   case):
    uid, with_sudo, states, installs, fails, words = INSTALLING[case]
    tools = tmp_path / "tools"
    tools.mkdir()
    for tool in MAKE_TOOLS:
        (tools / tool).symlink_to(shutil.which(tool))
    path = os.pathsep.join([*([str(make_stand_ins[1].parent / "sudo")] if with_sudo else []), str(tools)])
    status, output, calls = make(make_stand_ins, tmp_path, "test", path=path, uid_of_make=uid,
                                 dpkg_states=states)
    # Each call noted ends with its PYTHONPATH and what the tests may not skip for want of.
    made = [" ".join(call[:-2]) for call in calls if call[0] in ("apt-get", "sudo")]
    assert (made, status != 0) == (installs, fails), output
    assert words is None or words in output.splitlines(), output
    # A run stopped for want of a package goes no further; no shell is left to say "not found".
    assert not fails or suite_parts(calls) == [], output
    assert "not found" not in output, output


# ---------------------------------------------------------------------------
# A run of the suite started with nothing of the caller's environment but
# PATH=/usr/bin:/bin (as Debian's plain `su` leaves a superuser's, and as
# `env -i` makes it) finds every system tool a test names where Debian puts it.

SYSTEM_FOLDERS = ["/usr/local/sbin", "/usr/sbin", "/sbin"]
FOUND = """
import os
import shutil


def test_each_tool_is_found():
    missing = [name for name in os.environ["TOOLS"].split() if shutil.which(name) is None]
    assert not missing, "not found: " + " ".join(missing)
"""


def tools_the_tests_name():
    """Each program of the system's own folders that a test of the suite names as a whole word in
    quotes, and every mkfs.* there where a test builds the name ("mkfs." + kind)."""
    there = {entry.name for folder in SYSTEM_FOLDERS if os.path.isdir(folder) for entry in os.scandir(folder)}
    named = set()
    for source in (REPO / "tests" / "python").glob("*.py"):
        text = source.read_text()
        named |= {word for word in re.findall(r"[\"']([\w.+-]+)[\"']", text) if word in there}
        if re.search(r"[\"']mkfs\.[\"']\s*\+", text):
            named |= {name for name in there if name.startswith("mkfs.")}
    return sorted(named)


def test_a_run_whose_path_has_no_system_folder_finds_every_system_tool_a_test_runs(tmp_path):
    tools = tools_the_tests_name()
    # Those the tests of users and groups and of loop-mounted disks run, at least.
    assert {"newusers", "useradd", "groupadd", "losetup"} <= set(tools), tools
    (tmp_path / "test_found.py").write_text(FOUND)
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
                          "test_found.py"], cwd=tmp_path, capture_output=True, text=True, timeout=LIMIT,
                         env={"PATH": "/usr/bin:/bin", "TOOLS": " ".join(tools),
                              "PYTHONPATH": str(REPO / "tests" / "python")})
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_readme_names_each_package_make_test_installs():
    """The set-up tells a user who is not root which packages to ask for: each one `make test`
    installs, as the Makefile lists them."""
    makefile = (REPO / "Makefile").read_text()
    lists = dict(re.findall(r"^(BUILD_PACKAGES|TEST_PACKAGES) := (.*)$", makefile, re.M))
    packages = lists["TEST_PACKAGES"].replace("$(BUILD_PACKAGES)", lists["BUILD_PACKAGES"]).split()
    setup = (REPO / "README.md").read_text().partition("## Set-up")[2].partition("\n## ")[0]
    named = set(re.findall(r"[\w.+-]+", " ".join(re.findall(r"`([^`]*)`", setup))))
    assert set(packages) - named == set(), setup


# Which module each pass runs against: the folder its pytest imports the module from (PYTHONPATH,
# where the installed module is the first CPython's own) and what that folder holds.

# Each pass's step, and the folder its pytest is pointed at.
FOLDERS = [
    (r"the Python suite under CPython 3\.\d+", "<project>/build/ci-abi3"),
    (r"the exit table under CPython 3\.\d+, against the module with the debug rechecks",
     "<project>/build/ci-abi3-debug"),
    (r"the Python suite's tests marked apart", ""),
    (r"the Python suite's tests marked apart, against the module with the debug rechecks",
     "<project>/build/ci-recheck"),
    (r"the Python suite's tests marked apart under CPython 3\.\d+", "<project>/build/ci-abi3"),
    (r"the exit table's tests marked apart under CPython 3\.\d+, against the module with the debug rechecks",
     "<project>/build/ci-abi3-debug"),
]


def test_each_pass_runs_against_the_module_its_step_names(tmp_path):
    """A pass named for the module with the debug rechecks imports that module, and every other
    pass the release module: a pass pointed at the wrong folder runs green against the wrong
    module. The stand-in make leaves in each module it builds which it is."""
    run = Run(tmp_path)
    make = run.bin / "make"
    text = make.read_text()
    for built, which in (('"$venv/lib/tavrolin.abi3.so"', "release"), ('"$recheck/tavrolin.abi3.so"', "debug")):
        assert f"touch {built}" in text
        text = text.replace(f"touch {built}", f"echo {which} > {built}")
    make.write_text(text)
    status, output, calls = run()
    assert status == 0, output
    wrong, passes = [], 0
    for call, _ in calls:
        if " -m pytest " not in readable(call):
            continue
        passes += 1
        step = step_of(call)
        folders = [folder for pattern, folder in FOLDERS if re.fullmatch(pattern, step)]
        assert len(folders) == 1, f"the pass {step!r} is named by {len(folders)} rows of FOLDERS: {readable(call)!r}"
        given = call.split(UNIT)[-1].removeprefix("PYTHONPATH=")
        if given != folders[0]:
            wrong.append(f"{step} runs pytest against {given or 'the installed module'}, not "
                         f"{folders[0] or 'the installed module'}")
    holds = {name: (run.project / "build" / name / "tavrolin.abi3.so").read_text().strip()
             for name in ("ci-abi3", "ci-abi3-debug")}
    wrong += [f"build/{name} holds the {which} module" for name, which in holds.items()
              if which != ("debug" if name.endswith("-debug") else "release")]
    assert passes >= len(FOLDERS) and wrong == [], "; ".join(wrong)


# Each target that builds the module or the tests, and whether a compiler warning fails its build:
# the tests' builds fail on one, and so does the demo's, which shares their tree; the user's do not.
WARNINGS = [("install-tests", "ON"), ("test", "ON"), ("recheck-build", "ON"), ("recheck-module", "ON"),
            ("recheck", "ON"), ("install-demo", "ON"), ("demo", "ON"), ("install", "OFF")]


@pytest.mark.parametrize("target, as_errors", WARNINGS, ids=[target for target, _ in WARNINGS])
def test_the_tests_builds_fail_on_a_warning_and_the_users_does_not(make_stand_ins, tmp_path, target, as_errors):
    status, output, calls = make(make_stand_ins, tmp_path, target)
    assert status == 0, output
    builds = [call for call in calls if call[:4] == ["python", "-m", "pip", "install"] or call[:2] == ["cmake", "-S"]]
    stated = [[setting.rpartition("TAVROLIN_WARNINGS_AS_ERRORS=")[2] for setting in call
               if "TAVROLIN_WARNINGS_AS_ERRORS=" in setting] for call in builds]
    assert builds and stated == [[as_errors]] * len(builds), (
        f"make {target} configures its build without TAVROLIN_WARNINGS_AS_ERRORS={as_errors} "
        f"({[' '.join(call) for call in builds]}): CMake keeps the switch the last build left, so a "
        + ("compiler warning would not fail it" if as_errors == "ON" else "user's build could fail on a warning"))


def test_make_demo_and_make_test_configure_their_one_build_tree_alike_and_the_demo_builds_the_module_alone(
        make_stand_ins, tmp_path):
    """A newcomer's two commands, one after the other in either order, share one build of the module:
    each builds into the one tree (and installs into the one environment) with the other's settings,
    so where nothing changed the second compiles nothing. A setting that differed (a switch, a build
    folder) would compile every source again. The demo builds the module's target alone, with what
    it needs; the tests, everything."""
    builds = {}
    for target in ("demo", "test"):
        status, output, calls = make(make_stand_ins, tmp_path, target)
        assert status == 0, output
        builds[target] = [call[:-2] for call in calls if call[:4] == ["python", "-m", "pip", "install"]]
    assert len(builds["test"]) == 1, builds
    test = builds["test"][0]
    assert builds["demo"] == [[*test[:-1], "--config-settings=build.targets=tavrolin", test[-1]]], (
        f"make demo's build is not make test's of the module alone: {' '.join(*builds['demo'])} beside "
        f"{' '.join(test)}")
