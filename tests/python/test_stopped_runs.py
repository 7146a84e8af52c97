"""A run of the suite stopped any way leaves the machine as it found it.

A small run of the suite, under the suite's own settings (conftest.py) and with the helpers its
tests mount and set the machine's settings through, makes a temporary folder, mounts a tmpfs and a
loop-mounted ext4 in it, makes a folder in /dev/shm as the stopped writer's test does, makes a group
in an overlay on /etc as the tests of users and groups do, and sets fs.protected_regular, and is
stopped at a moment of that: with all of it in place, or with its clean-up begun (the setting put
back, the file systems still mounted).
It is stopped in each way a run ends: a signal to its whole process group (SIGTERM as a service
manager stops a job, SIGHUP as a closed terminal, SIGINT, SIGKILL), to pytest alone (the xdist
controller, or the one process of a run without workers), or to the worker running the test. Once
every process of the run has ended, the machine is as it was: no mount and no loop device of the run
in this namespace or the first process's, the setting as it was and no record of it left in /run,
nothing of the run in /dev/shm, the machine's root folder with no entry it did not have, no group
of the run's in the user and group databases, and in the run's temporary folder nothing but
pytest's own numbered folders, which it keeps after a run that ends well too. What the run is judged
by is what the suite writes, never the whole of a file others change: some rows are stopped while
another process, as an administrator would, adds a group to the machine and removes it after."""

import contextlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

import children
import left_as_found
import other_users
import waiting
from conftest import TEST_SECONDS

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = pathlib.Path(__file__).resolve().parent
SETTING = pathlib.Path("/proc/sys/fs/protected_regular")
DATABASES = [pathlib.Path("/etc", name) for name in ("passwd", "group", "shadow", "gshadow")]
# The group the run makes, in an overlay on /etc of its own.
RUN_GROUP = "tavrolin-stopped-run"
# What of a run's is left where the setting waits to be put back (`left_over`'s words).
SETTING_LEFT = re.compile(r"^fs\.protected_regular at |^/run/tavrolin-tests")
# Every wait of a row ends by these many seconds of its start, however long those ahead of it take
# their turns, and what it leaves is put back by the second: a row that waits longer fails with a
# sentence naming what it waited for, well before the suite's limit ends it with none.
ROW_SECONDS, PUT_BACK_SECONDS = TEST_SECONDS * 2 // 3, TEST_SECONDS * 5 // 6

# Side by side with other tests: the run mounts in a folder of its own, its loop device is one the
# kernel gives it alone, and it sets the machine's setting under the lock every test that sets it
# takes; what this test checks is the run's own (its folder's mounts and loop devices) or is read
# under that lock.

# The run's one test: the moment named by STOP_AT is where it waits to be stopped, after leaving a
# mark naming the process that runs it.
RUN = textwrap.dedent('''
    import os
    import pathlib
    import shutil
    import subprocess
    import tempfile
    import time

    import left_as_found
    import other_users
    import test_sticky_folders as sticky


    def reached(moment):
        marks = pathlib.Path(os.environ["STOP_MARKS"])
        (marks / f"{moment}.{os.getpid()}").touch()
        if os.environ["STOP_AT"] == moment:
            time.sleep(3600)


    def test_changes_the_machine_then_is_stopped(tmp_path):
        (tmp_path / "kept").touch()
        under = pathlib.Path(tempfile.mkdtemp())
        try:
            with sticky.mounted("tmpfs", under) as (tmpfs, why), sticky.mounted("ext4", under) as (ext4, why_not), \
                    left_as_found.folder_in("/dev/shm") as shm:
                assert tmpfs is not None and ext4 is not None, (why, why_not)
                # Where the stopped writer's folder is, for the check of what the run left.
                (pathlib.Path(os.environ["STOP_MARKS"]) / f"elsewhere.{os.getpid()}").write_text(shm)
                # As the tests of users and groups make theirs: in an overlay on /etc whose changes
                # are kept in the tmpfs, in this process's mount namespace alone.
                other_users.upper_layer(pathlib.Path("/etc"), tmpfs / "upper")
                (tmpfs / "work").mkdir()
                subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                                f"lowerdir=/etc,upperdir={tmpfs / 'upper'},workdir={tmpfs / 'work'}", "/etc"],
                               check=True)
                try:
                    other_users.databases_changed("groupadd", os.environ["STOP_GROUP"])
                    with sticky.protected_regular(2 if sticky.SETTING.read_text().strip() != "2" else 1):
                        # A child of its own still at work, as one asking the kernel as another user is.
                        child = os.fork()
                        if child == 0:
                            try:
                                time.sleep(3600)
                            finally:
                                os._exit(0)
                        try:
                            reached("made")
                        finally:
                            os.kill(child, 9)
                            os.waitpid(child, 0)
                    reached("putting back")
                finally:
                    subprocess.run(["umount", "/etc"], check=True)
        finally:
            shutil.rmtree(under)
''')

MOMENTS = ["made", "putting back"]
SIGNALS = ["SIGTERM", "SIGHUP", "SIGINT", "SIGKILL"]
WAYS = ([(name, "group", workers) for workers in (2, 0) for name in SIGNALS] +
        [(name, "pytest", workers) for workers in (2, 0) for name in SIGNALS] +
        [(name, "worker", 2) for name in SIGNALS])
# The ways stopped while another process adds a group to the machine, and removes it after the check.
MEANWHILE = [("SIGTERM", "group", 2), ("SIGHUP", "group", 2), ("SIGKILL", "group", 2)]
ROWS = [(*row, False) for row in WAYS] + [(*row, True) for row in MEANWHILE]

@contextlib.contextmanager
def setting_held(as_left=False, by=None):
    """The machine's setting, read under the lock its tests take to set it: as a run left it where
    `as_left`, else as the machine has it, which a process that died holding it recorded. The lock
    is waited for as `waiting.locked_in_turn` waits (until `by`)."""
    fd = os.open(SETTING, os.O_RDONLY | os.O_CLOEXEC)
    try:
        waiting.locked_in_turn(fd, SETTING, "the lock of the machine's setting", by=by)
        if not as_left:
            left_as_found.put_back_left(SETTING)
        yield SETTING.read_text()
    finally:
        os.close(fd)


def setting_holders():
    """Who holds the setting's lock now: a wait behind them moves while they change."""
    return waiting.lock_holders(SETTING)


def in_group(group):
    """The processes of process group `group`."""
    # "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
    return left_as_found.processes(
        lambda pid: int(pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[2]) == group)


def ended(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


def mount_points():
    """The mount points of this process's namespace and of the first process's."""
    points = set()
    for table in ("/proc/self/mountinfo", "/proc/1/mountinfo"):
        with contextlib.suppress(OSError):
            points |= {(table, line.split()[4]) for line in pathlib.Path(table).read_text().splitlines()}
    return points


def machine():
    """What a check compares of the machine before and after a run: the entries of its root folder
    and its mount points. Of /etc, which others change (an administrator, a package installed), only
    what the run writes there is judged: a group of its own."""
    return {"/": set(os.listdir("/")), "mounts": mount_points()}


def left_over(folder, found, by=None):
    """What the run left changed: mounts and loop devices under `folder` or anywhere not there before,
    the setting if it is not `found` or a record of it in /run, the folder it made in /dev/shm, a group
    of its own in the user databases, an entry the machine's root folder gained, anything in its
    temporary folder but pytest's own."""
    left = []
    for table in ("/proc/self/mountinfo", "/proc/1/mountinfo"):
        with contextlib.suppress(OSError):
            for line in pathlib.Path(table).read_text().splitlines():
                if line.split()[4].startswith(str(folder)):
                    left.append(f"the mount {line.split()[4]} ({table})")
    left += [f"the mount {point} ({table})" for table, point in sorted(mount_points() - found["mounts"])
             if not point.startswith(str(folder))]
    for device in pathlib.Path("/sys/block").glob("loop*"):
        with contextlib.suppress(OSError):
            backing = (device / "loop" / "backing_file").read_text().strip()
            if backing.startswith(str(folder)):
                left.append(f"the loop device /dev/{device.name} of {backing}")
    with setting_held(as_left=True, by=by) as now:
        if now != found["setting"]:
            left.append(f"fs.protected_regular at {now.strip()}, where it was {found['setting'].strip()}")
        # Under the lock no holder is at work: a record is one a process that died left.
        left += [f"{record} in /run" for record in sorted(left_as_found.RECORDS.glob("tavrolin-tests*"))]
    for made in (folder / "marks").glob("elsewhere.*"):
        if os.path.lexists(made.read_text()):
            left.append(f"{made.read_text()}, the stopped writer's folder")
    for database in DATABASES:
        with contextlib.suppress(FileNotFoundError):
            if any(line.split(":")[0] == RUN_GROUP for line in database.read_text().splitlines()):
                left.append(f"the run's group {RUN_GROUP} in {database}")
    left += [f"/{name} in the machine's root folder" for name in sorted(set(os.listdir("/")) - found["/"])]
    for entry in sorted((folder / "tmp").iterdir()):
        if not entry.name.startswith("pytest-of-"):
            left.append(f"{entry} in the run's temporary folder")
    if not any((folder / "tmp").glob("pytest-of-*/pytest-*/**/kept")):
        left.append("no numbered folder of pytest's own, which pytest keeps for a look after the run")
    return left


@contextlib.contextmanager
def shared_mounts():
    """This process's mounts made shared while the block runs, as systemd makes a machine's, so that
    a mount namespace copied from them passes its mounts back here unless it is made private; only
    where this process has a mount namespace of its own, whose mounts nobody else sees."""
    if not left_as_found.mounts_of_its_own:
        yield
        return
    subprocess.run(["mount", "--make-rshared", "/"], check=True)
    try:
        yield
    finally:
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def put_back(folder, found, by=None):
    """What a failing run left, undone here, so that this test leaves the machine as it found it."""
    for table, enter in (("/proc/self/mountinfo", []), ("/proc/1/mountinfo", ["nsenter", "-t", "1", "-m"])):
        with contextlib.suppress(OSError):
            points = [line.split()[4] for line in pathlib.Path(table).read_text().splitlines()]
            for point in sorted((p for p in points if p.startswith(str(folder))), reverse=True):
                subprocess.run([*enter, "umount", "-l", point], capture_output=True)
    for device in pathlib.Path("/sys/block").glob("loop*"):
        with contextlib.suppress(OSError):
            if (device / "loop" / "backing_file").read_text().startswith(str(folder)):
                subprocess.run(["losetup", "-d", f"/dev/{device.name}"], capture_output=True)
    with setting_held(by=by) as now:
        if now != found["setting"]:
            SETTING.write_text(found["setting"])
    for made in (folder / "marks").glob("elsewhere.*"):
        shutil.rmtree(made.read_text(), ignore_errors=True)
    if any(line.split(":")[0] == RUN_GROUP for line in pathlib.Path("/etc/group").read_text().splitlines()):
        subprocess.run(["groupdel", RUN_GROUP], capture_output=True)
    shutil.rmtree(folder, ignore_errors=True)


def stopped(folder, command, env, name, whom, moment, by=None):
    """The output of the run `command`, started as a terminal starts it, stopped by signal `name` to
    `whom` at `moment`, once every process of its group has ended; each wait fails by `by` at the
    latest."""
    run = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=children.as_from_a_terminal)
    try:
        marks = folder / "marks"

        def worker():
            return next((int(mark.suffix[1:]) for mark in marks.glob(f"{moment}.*")), None)

        # The run sets the machine's setting under the lock every run of the suite on the machine
        # takes to set it, and may wait behind them all.
        waiting.until(lambda: worker() is not None or run.poll() is not None,
                      f"the run reaching the moment '{moment}'", moving=setting_holders, by=by)
        assert run.poll() is None, f"the run ended before the moment '{moment}':\n{run.communicate()[0].decode()}"
        number = getattr(signal, name)
        if whom == "group":
            os.killpg(run.pid, number)
        else:
            os.kill(run.pid if whom == "pytest" else worker(), number)
        # xdist's workers whose controller is gone end by themselves within seconds.
        waiting.until(lambda: all(ended(pid) for pid in in_group(run.pid)),
                      f"every process of the run ending after {name} to {whom}", moving=setting_holders,
                      by=by)
        try:
            # Its output ends once every process holding it has: one outside its group would be
            # one it started in a session of its own.
            return run.communicate(timeout=max(1, by - time.monotonic()) if by else None)[0].decode(
                errors="replace")
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the run's output was still open once every process of its group had ended "
                                 f"after {name} to {whom}: a process it started outside its group held it") from None
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(run.pid, signal.SIGKILL)
        run.wait()


def way(name, whom, workers, meanwhile=False):
    # Named as kill(1) names the signal: the tests that press Ctrl-C into the module's waits are
    # rerun by the name of what they press, which these press into no wait of the module's.
    return f"{name.removeprefix('SIG')}-to-{whom}-{workers}-workers" + ("-a-group-added-meanwhile" * meanwhile)


@pytest.mark.parametrize("moment", MOMENTS)
@pytest.mark.parametrize("name, whom, workers, meanwhile", ROWS, ids=[way(*row) for row in ROWS])
def test_a_stopped_run_leaves_the_machine_as_it_found_it(tmp_path_factory, name, whom, workers, meanwhile,
                                                         moment):
    if os.geteuid() != 0:
        pytest.skip("mounts and the machine's settings are changed only by the superuser")
    began = time.monotonic()
    by = began + ROW_SECONDS
    folder = pathlib.Path(tmp_path_factory.mktemp("stopped", numbered=True))
    (folder / "tmp").mkdir()
    (folder / "marks").mkdir()
    (folder / "test_stopped.py").write_text(RUN)
    with setting_held(by=by) as setting:
        found = {"setting": setting, **machine()}
    env = dict(os.environ, TMPDIR=str(folder / "tmp"), STOP_MARKS=str(folder / "marks"), STOP_AT=moment,
               STOP_GROUP=RUN_GROUP,
               PYTHONPATH=os.pathsep.join([str(HERE)] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    # Its numbered folders where pytest keeps them by default, in the run's temporary folder.
    env.pop("PYTEST_DEBUG_TEMPROOT", None)
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
               "-x", *(["-n", str(workers)] if workers else []), "test_stopped.py"]
    try:
        with other_users.group_added_meanwhile(meanwhile):
            with shared_mounts():
                output = stopped(folder, command, env, name, whom, moment, by)
            # What puts things back may do so once the processes that changed them have ended,
            # and may wait for the setting's lock behind others.
            left = []

            def as_found():
                left[:] = left_over(folder, found, by)
                if left:
                    time.sleep(0.05)
                return not left

            def ahead():
                # Only the setting waits behind the holders of its lock for long: a guardian queues
                # for it no longer than its bound before it removes the run's folders.
                return setting_holders() if all(SETTING_LEFT.search(what) for what in left) else None

            # Until then what is left is told; a wait that fails before anything is seen, told instead.
            left[:] = ["what the machine was never seen (the setting's lock not taken)"]
            waited = ""
            try:
                waiting.until(as_found, "the machine as the run found it", moving=ahead, by=by)
            except AssertionError as error:
                waited = f" ({error})"
        assert not left, (f"{name} to {whom} ({workers or 'no'} workers) at the moment '{moment}' left "
                          f"{'; '.join(left)}{waited}\n{output}")
    finally:
        put_back(folder, found, began + PUT_BACK_SECONDS)


def test_a_setting_left_by_a_holder_killed_with_its_guardian_is_put_back_by_the_next_to_set_it():
    """A process killed while it holds the setting, whose guardian is gone too (a kill of every
    process, or the machine's memory running out), left a record; the next to set it reads the
    value to put back from there, not the one it finds set."""
    if os.geteuid() != 0:
        pytest.skip("the machine's settings are changed only by the superuser")
    with setting_held() as found:
        pass
    other = "2" if found.strip() != "2" else "1"
    with warnings.catch_warnings():
        # The one other thread here is the suite's hang watchdog, which holds nothing the child needs.
        warnings.filterwarnings("ignore", r"This process \(pid=\d+\) is multi-threaded", DeprecationWarning)
        child = os.fork()
    if child == 0:
        try:
            with setting_held(), left_as_found.setting_changed(SETTING, other):
                os.kill(os.getpid(), signal.SIGKILL)
        finally:
            os._exit(1)
    _, status = os.waitpid(child, 0)
    try:
        assert os.WIFSIGNALED(status), "the child that set the setting was not killed while it held it"
        with setting_held(as_left=True):
            with left_as_found.setting_changed(SETTING, other) as earlier:
                assert SETTING.read_text().strip() == other
            assert (earlier, SETTING.read_text()) == (found, found)
    finally:
        put_back(pathlib.Path("/nonexistent"), {"setting": found})


# A process that ends leaves a guardian looking for the processes still in its mount namespace, by
# the number the kernel gave it; once every process in it has gone, the kernel gives that number
# to the next namespace made, the lowest free number first. A process ending with one of its own
# still at work, beside others making namespaces as the tests that take on other users do.
ENDING = textwrap.dedent('''
    import fcntl
    import os
    import struct
    import termios
    import time

    import left_as_found

    left_as_found.begin()
    # Ended once its guardian has heard what it was told.
    told = left_as_found._guardian.stdin
    while struct.unpack("i", fcntl.ioctl(told, termios.FIONREAD, bytes(4)))[0]:
        time.sleep(0.001)
    print(os.stat("/proc/self/ns/mnt").st_ino, flush=True)
    if os.fork() == 0:
        time.sleep(0.3)
        os._exit(0)
    os._exit(0)
''')


def test_the_guardian_of_a_process_that_ended_ends_none_of_anothers_namespace():
    if os.geteuid() != 0:
        pytest.skip("a mount namespace of its own is made only by the superuser")
    ended = subprocess.run([sys.executable, "-c", ENDING], capture_output=True, text=True, check=True,
                           env={**os.environ, "PYTHONPATH": str(HERE)})
    number = int(ended.stdout)
    # Children each in a namespace made afresh, for twice the time the guardian lets what it finds
    # run; each ends itself, and none may be ended by a signal.
    killed, reused = [], 0
    deadline = time.monotonic() + 2 * left_as_found.LEFT_RUNNING_SECONDS + 0.5
    while time.monotonic() < deadline:
        read_end, write_end = os.pipe()
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", r"This process \(pid=\d+\) is multi-threaded", DeprecationWarning)
            child = os.fork()
        if child == 0:
            try:
                os.close(read_end)
                assert left_as_found.own_mounts()
                os.write(write_end, str(os.stat("/proc/self/ns/mnt").st_ino).encode())
                os.close(write_end)
                time.sleep(0.05)
            finally:
                os._exit(0)
        os.close(write_end)
        with os.fdopen(read_end) as told:
            answer = told.read()
        assert answer, "a child could not make a mount namespace of its own"
        reused += answer == str(number)
        _, status = os.waitpid(child, 0)
        if os.WIFSIGNALED(status):
            killed.append(signal.Signals(os.WTERMSIG(status)).name)
    assert not killed, (f"{len(killed)} processes in namespaces of their own were ended by {set(killed)} "
                        f"({reused} of them had the number of the ended process's namespace)")


# A holder of the setting at work for as long as its input lasts, with the value to put back recorded.
HOLDER = textwrap.dedent('''
    import fcntl
    import os
    import sys

    import left_as_found

    setting = left_as_found.SETTINGS[0]
    fd = os.open(setting, os.O_RDONLY | os.O_CLOEXEC)
    fcntl.flock(fd, fcntl.LOCK_EX)
    with left_as_found.setting_changed(setting, sys.argv[1]):
        print("holding", flush=True)
        sys.stdin.read()
    # What it left, read while it still holds the lock: once it lets go, another run's holder may
    # set the setting, or die holding it and leave its own record for its guardian.
    print(repr((setting.read_text(), left_as_found._record_of(setting).exists())), flush=True)
''')


def test_a_guardian_behind_a_long_holder_of_the_setting_removes_its_folders_and_names_the_holder(tmp_path):
    """The guardian of a process that ended with a setting's record left waits for the setting's lock
    no longer than its bound, then removes its folders though the holder still holds it, and says
    which holder it waited for; the holder, which found the record, puts the setting back."""
    if os.geteuid() != 0:
        pytest.skip("the machine's settings are changed only by the superuser")
    with setting_held() as found:
        pass
    other = "2" if found.strip() != "2" else "1"
    env = {**os.environ, "PYTHONPATH": str(HERE)}
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, other], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, env=env)
    guarded = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
    guardian = None
    folder = tmp_path / "the guarded process's"
    folder.mkdir()
    try:
        waiting.until(lambda: holder.poll() is not None or holder.stdout.readline() == "holding\n",
                      "the holder taking the setting", moving=setting_holders)
        assert holder.poll() is None, "the holder ended before it took the setting"
        guardian = subprocess.Popen([sys.executable, left_as_found.__file__, str(guarded.pid)],
                                    stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    start_new_session=True)
        guardian.stdin.write(f"folder {folder}\n")
        guardian.stdin.close()
        guarded.kill()
        guarded.wait()
        waiting.until(lambda: not folder.exists(), "the guardian removing its folder while the setting is held")
        assert holder.poll() is None, "the holder let go before the guardian removed its folder"
        guardian.wait(timeout=waiting.SEEN_WITHIN)
        said = guardian.stderr.read()
        assert f"behind {holder.pid} (" in said and str(left_as_found.RECORDS) in said, said
    finally:
        for process in (guarded, guardian):
            if process is not None:
                with contextlib.suppress(ProcessLookupError):
                    process.kill()
                process.wait()
        holder.stdin.close()
        left = holder.stdout.read()
        holder.wait()
    now, recorded = eval(left)
    assert (now, recorded) == (found, False), (f"the holder left the setting at {now.strip()}, where it was "
                                                f"{found.strip()}" + (", and its record" if recorded else ""))


def test_each_folder_a_test_makes_in_dev_shm_is_one_a_guardian_removes():
    """A folder made outside the run's temporary folder is left by a kill unless the guardian is told
    of it: each test that names /dev/shm makes its folder there through left_as_found.folder_in."""
    wrong = []
    for source in sorted(HERE.glob("*.py")):
        if source.name in ("left_as_found.py", pathlib.Path(__file__).name):
            continue
        for number, line in enumerate(source.read_text().splitlines(), 1):
            code = line.partition("#")[0]
            if "/dev/shm" in code and "left_as_found.folder_in(" not in code:
                wrong.append(f"{source.name}:{number}: {line.strip()}")
    assert not wrong, "folders in /dev/shm no guardian removes:\n" + "\n".join(wrong)
