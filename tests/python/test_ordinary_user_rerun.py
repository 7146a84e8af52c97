"""The superuser's rerun of the engine's test program as the user `nobody` (tests/engine/
as_an_ordinary_user.py), held to what it promises with a stand-in for the program: a script that
says which ids it runs with and does what its row asks. The rerun runs where its starter is the
superuser (never skipping there), as `nobody` with that user's group alone (none its starter holds
lent to it), whatever the umask and however private the starter's temporary folder and the program
are; it fails where the program fails or leaves anything in its temporary folder; and it leaves
nothing of its own however it ends."""

import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

import children
import left_as_found

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = [pytest.mark.of_the_suite,
              pytest.mark.skipif(os.geteuid() != 0, reason="the rerun as another user is made only by the superuser")]

RERUN = pathlib.Path(__file__).resolve().parents[1] / "engine" / "as_an_ordinary_user.py"
NOBODY = 65534
# A rerun of the stand-in ends far within this: it bounds a hang.
LIMIT = 120
# How long what the rerun's guardian removes may take to go: far beyond what it takes on a busy machine.
SEEN_WITHIN = 60
# The places a temporary folder of the rerun may be made in, besides its starter's own.
PLACES = left_as_found.SHARED_PLACES

STAND_IN = """#!/bin/sh
echo "ids $(id -u) $(id -g) $(id -G)"
case "$TAVROLIN_STAND_IN" in
leaves) : > "$TMPDIR/left" ;;
fails) echo "a test failed"; exit 3 ;;
waits) exec sleep 3600 ;;
keeps)
    # A folder of its own where the engine's program keeps its own (tests/engine/left_as_found.hpp):
    # in TMPDIR where every user may pass through to it, else in /tmp; left, as by a guardian that
    # did not get to remove it.
    place=$(realpath "$TMPDIR") at=$(realpath "$TMPDIR")
    while :; do
        case $(stat -c %a "$at") in *[1357]) ;; *) place=/tmp; break ;; esac
        [ "$at" = / ] && break
        at=$(dirname "$at")
    done
    mkdir "$place/$TAVROLIN_STAND_IN_FOLDER" ;;
esac
echo "[  PASSED  ] 1 test."
"""
PASSED = "['ids 65534 65534 65534', '[  PASSED  ] 1 test.']\n"

# Each row: how the rerun is started (its umask, whether its temporary folder and the program lie in a
# folder of mode 0700, the groups its starter holds besides its own), what the stand-in does, and
# the rerun's status, last line of output (None: none) and error, byte for byte.
ROWS = {
    "as nobody alone, its starter holding other groups": (0o022, False, [0, 4242], "", 0, PASSED, ""),
    "under the umask 077, its temporary folder and the program private": (0o077, True, [], "", 0, PASSED, ""),
    "under the umask 027, its temporary folder private": (0o027, True, [], "", 0, PASSED, ""),
    "the program leaving a file in its temporary folder": (
        0o022, False, [], "leaves", 1, None,
        f"run as user {NOBODY}, the engine's tests left ['left'] in their temporary folder\n"),
    "the program failing": (
        0o022, False, [], "fails", 1, None,
        f"run as user {NOBODY}, the engine's tests ended with status 3:\nids 65534 65534 65534\na test failed\n\n"),
}


def gone_within(found):
    """What `found()` still finds once it finds nothing, or SEEN_WITHIN has passed."""
    deadline = time.monotonic() + SEEN_WITHIN
    while (left := found()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return left


def left_of_the_rerun():
    """Every folder a rerun makes, and every process running a program in one or working there,
    found anywhere."""
    found = [str(folder) for place in PLACES for folder in pathlib.Path(place).glob("tavrolin-ordinary-*")]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                program = os.readlink(f"/proc/{entry}/exe")
                if "/tavrolin-ordinary-" in program or "/tavrolin-ordinary-" in os.readlink(f"/proc/{entry}/cwd"):
                    found.append(f"process {entry} running {program}")
            except OSError:
                continue
    return found


@pytest.mark.parametrize("name", ROWS)
def test_the_rerun_runs_the_program_as_nobody_alone_in_a_folder_it_reaches_and_judges_what_it_left(tmp_path, name):
    mask, private, groups, does, status, output, error = ROWS[name]
    before = left_of_the_rerun()
    # pytest's own folders are the superuser's alone; the run's temporary folder is one every user
    # enters, as /tmp is (left_as_found), unless the whole run's is private.
    folder = pathlib.Path(tempfile.mkdtemp(dir=tmp_path if private else None))
    folder.chmod(0o700 if private else 0o755)
    try:
        said = rerun_in(folder, private, mask, groups, does)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert said == (status, output, error)
    assert gone_within(lambda: [found for found in left_of_the_rerun() if found not in before]) == []


# Each row: whether the rerun's temporary folder and the program lie in a folder of mode 0700, and its umask.
KEPT = {"its temporary folder shared": (False, 0o022), "its temporary folder private": (True, 0o077)}


@pytest.mark.parametrize("name", KEPT)
def test_what_the_program_keeps_where_the_engine_s_keeps_its_folder_is_judged_and_left_nowhere(tmp_path, name):
    """The engine's program keeps its temporary files in a folder it makes in its TMPDIR where every
    user may pass through to it, else in /tmp: the rerun gives it a TMPDIR of the rerun's own where
    that user may, so that what the program leaves there is judged with the rest, and removed with the
    rerun's folder, never left in /tmp or in the starter's TMPDIR."""
    private, mask = KEPT[name]
    kept = f"tavrolin-engine-stand-in-{os.getpid()}-{time.monotonic_ns()}"
    places = list(dict.fromkeys([*PLACES, tempfile.gettempdir()]))
    folder = pathlib.Path(tempfile.mkdtemp(dir=tmp_path if private else None))
    folder.chmod(0o700 if private else 0o755)
    try:
        said = rerun_in(folder, private, mask, [], "keeps", TAVROLIN_STAND_IN_FOLDER=kept)
        left = [place for place in places if os.path.lexists(os.path.join(place, kept))]
    finally:
        for place in places:
            shutil.rmtree(os.path.join(place, kept), ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
    assert left == []
    assert said == (1, None, f"run as user {NOBODY}, the engine's tests left [{kept!r}] in their temporary folder\n")


def rerun_in(folder, private, mask, groups, does, **variables):
    """The rerun's status, last line of output after the one that tells it runs (None where it printed
    no other) and error, started in
    `folder` as the row says; the temporary folder it ran in checked empty after."""
    temporary = folder / "tmp"
    temporary.mkdir()
    temporary.chmod(0o700 if private else 0o1777)
    program = folder / "tavrolin_tests"
    program.write_text(STAND_IN)
    program.chmod(0o700 if private else 0o755)
    environment = dict(os.environ, TMPDIR=str(temporary), TAVROLIN_STAND_IN=does, **variables)
    done = subprocess.run([sys.executable, str(RERUN), str(program)], env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=LIMIT, extra_groups=groups,
                          preexec_fn=lambda: os.umask(mask))
    # What the rerun's guardian removes, it removes once the rerun has ended.
    assert gone_within(lambda: os.listdir(temporary)) == [], done
    # The line a stopper waits for, naming where the copy runs.
    running, *after = done.stdout.splitlines(keepends=True) or [""]
    assert re.fullmatch(rf"running /\S+/tavrolin-ordinary-[0-9]+-[0-9a-f]{{16}}/tavrolin_tests as user {NOBODY}\n",
                        running), done
    return done.returncode, after[-1] if after else None, done.stderr


@pytest.mark.parametrize("to", ["the rerun alone", "its process group"])
@pytest.mark.parametrize("name", ["SIGTERM", "SIGHUP", "SIGINT", "SIGKILL"])
def test_a_rerun_stopped_any_way_leaves_neither_its_folder_nor_the_program_running(name, to):
    before = left_of_the_rerun()
    folder = pathlib.Path(tempfile.mkdtemp())
    folder.chmod(0o755)
    try:
        program = folder / "tavrolin_tests"
        program.write_text(STAND_IN)
        program.chmod(0o755)
        environment = dict(os.environ, TAVROLIN_STAND_IN="waits")
        with subprocess.Popen([sys.executable, str(RERUN), str(program)], env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True,
                              preexec_fn=children.as_from_a_terminal) as rerun:
            try:
                ready, _, _ = select.select([rerun.stdout], [], [], SEEN_WITHIN)
                told = rerun.stdout.readline() if ready else b""
                assert told.startswith(b"running "), f"the rerun did not tell that the program runs: {told!r}"
                # Stopped once the copy runs as nobody, which is what a stop must end too.
                assert gone_within(lambda: [] if any(found.startswith("process") for found in left_of_the_rerun())
                                   else ["the program is not running"]) == []
                (os.killpg if to == "its process group" else os.kill)(rerun.pid, getattr(signal, name))
                rerun.wait(SEEN_WITHIN)
            finally:
                rerun.kill()
        assert gone_within(lambda: [found for found in left_of_the_rerun() if found not in before]) == []
    finally:
        shutil.rmtree(folder, ignore_errors=True)
