"""Every test of the engine's program passes when an ordinary user runs it, as a run started by
the superuser alone would never show: a test that takes on other users skips there with its reason,
and one that fails only for a user who cannot mount, change users or show accounts is found here.

Run by ctest as Engine.EveryTestPassesAsAnOrdinaryUser, as the superuser, which runs a copy of the
program (the build may sit in a folder only the superuser enters) as the user `nobody` (65534), in a
temporary folder of that user's own, which must be left empty, and in which the program keeps its
own. The copy is made in a folder that user may reach: the superuser's temporary folder where that
user may enter it, else one every user enters (/tmp, /var/tmp), with the modes that user needs given
outright, whatever the umask. It is removed however this run ends, and what the program left running
ends with it, as the suite's own folders are (tests/python/left_as_found.py). Once the program runs
it says so, and where. Exits 77 (skipped) where this run is an ordinary user's already (the whole
run is then that test), or where no temporary folder is one that user may reach.

Usage: as_an_ordinary_user.py <the engine's test program>"""

import os
import pathlib
import selectors
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import left_as_found  # noqa: E402

NOBODY = 65534
# The whole program as that user ends far within this (about 10 s on an idle machine): it bounds a hang.
LIMIT = 600


def until_every_process_has_ended(last):
    with selectors.DefaultSelector() as waiting:
        waiting.register(last, selectors.EVENT_READ)
        while True:
            if not waiting.select(timeout=LIMIT):
                sys.exit(f"a process the engine's tests started as user {NOBODY} outlived them by {LIMIT} s")
            if not os.read(last, 1):
                return


def main():
    if os.geteuid() != 0:
        print("this run is an ordinary user's already")
        sys.exit(77)
    place = left_as_found.shared_place()
    if place is None:
        places = ", ".join(dict.fromkeys([tempfile.gettempdir(), *left_as_found.SHARED_PLACES]))
        print(f"user {NOBODY} may pass through to no temporary folder: not {places}")
        sys.exit(77)
    left_as_found.begin()
    with left_as_found.folder_in(place, "tavrolin-ordinary") as folder:
        os.chmod(folder, 0o755)
        program = os.path.join(folder, "tavrolin_tests")
        # Not the build's mode, which the umask of the link gave it.
        shutil.copyfile(sys.argv[1], program)
        os.chmod(program, 0o755)
        scratch = os.path.join(folder, "tmp")
        os.mkdir(scratch)
        # That user's alone to list, but one every user passes through: the program keeps its own
        # folder in its TMPDIR only where every user may pass through to it (the users a test takes
        # on make their files there), else in /tmp, out of this run's reach and judgement.
        os.chmod(scratch, 0o711)
        os.chown(scratch, NOBODY, NOBODY)
        environment = {key: value for key, value in os.environ.items() if not key.startswith("GTEST_")}
        environment.update(TMPDIR=scratch, HOME=scratch)
        # The program's temporary folder is removed by a process of its own once the program and all
        # it forked have ended, after the program's own exit: each of them inherits the write end of
        # this pipe, so its read end ends when the last of them has.
        last, ours = os.pipe()
        try:
            with subprocess.Popen([program, "--gtest_brief=1"], env=environment, cwd=scratch, user=NOBODY,
                                  group=NOBODY, extra_groups=[], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, pass_fds=(ours,)) as running:
                os.close(ours)
                ours = -1
                print(f"running {program} as user {NOBODY}", flush=True)
                try:
                    stdout, stderr = running.communicate(timeout=LIMIT)
                except subprocess.TimeoutExpired:
                    running.kill()
                    sys.exit(f"run as user {NOBODY}, the engine's tests went on past {LIMIT} s")
            until_every_process_has_ended(last)
        finally:
            os.close(last)
            if ours >= 0:
                os.close(ours)
        left = os.listdir(scratch)
    if running.returncode != 0:
        sys.exit(f"run as user {NOBODY}, the engine's tests ended with status {running.returncode}:\n"
                 f"{stdout[-20000:]}{stderr[-5000:]}")
    if left:
        sys.exit(f"run as user {NOBODY}, the engine's tests left {sorted(left)} in their temporary folder")
    print(stdout.strip().splitlines()[-2:])


if __name__ == "__main__":
    main()
