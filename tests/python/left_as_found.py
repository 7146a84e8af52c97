"""What a run of the suite changes of the machine, put back however the run ends.

A test puts back what it changed in a `finally` block, which a process killed (SIGKILL, or SIGTERM
and SIGHUP, which Python does not turn into an exception) never runs. So each process that runs
tests (an xdist worker, or pytest run without workers) keeps what it changes where its end takes it
away, or where a process of its own that outlives it finds it:

- Its mounts are made in a mount namespace of its own, which reaches no other (`own_mounts`): when
  the last process in it ends, the kernel unmounts every file system mounted there, and a loop
  device mount(8) took for one detaches with it (mount(8) marks each it takes to be cleared on its
  last close).
- Its temporary folders are made in one folder of its own, which tempfile and its children (TMPDIR)
  take as the place for them, and which its guardian removes once it has ended. That folder is made
  in the run's TMPDIR where every user may pass through to it, else in one every user may (/tmp), as
  the users a test takes on must reach what it makes for them: a superuser's TMPDIR may lie in its
  own home, or in any `mktemp -d`, which its owner alone may enter. A folder a test needs
  on another file system (/dev/shm) is made through `folder_in`, which tells the guardian too. Each
  is told to the guardian before it is made, so that a kill at any moment leaves none untold.
- A machine-wide setting is changed under the lock every test that sets it takes, with the value to
  put back written first beside it (`setting_changed`): whoever takes the lock next, a test of
  another process or the guardian of the process that died holding it, finds that record and puts
  the value back before anything else. A record in /run: gone at a reboot, which puts the setting
  back too.

The guardian is a process of its own session, so that no signal to the run's process group or
terminal reaches it (`python left_as_found.py PID`); it reads what the process it guards tells it,
and once that process has ended it ends what the process left running in its namespace, then puts
back every setting left changed and removes the folders. It waits for a setting's lock only where a
record is left, and no longer than SETTING_WAIT_SECONDS: past that it leaves the record to whoever
holds the lock, who puts the setting back before anything else, removes its folders all the same,
and says which holders it waited for, on its standard error and in the system's log.
"""

import contextlib
import ctypes
import fcntl
import os
import pathlib
import secrets
import select
import shutil
import signal
import stat
import subprocess
import sys
import syslog
import tempfile
import time

CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
RECORDS = pathlib.Path("/run")
# Every machine-wide setting a test changes, so that a guardian knows what to look for.
SETTINGS = [pathlib.Path("/proc/sys/fs/protected_regular")]
# How long the guardian lets the processes left in an ended process's namespace run before it ends
# them: none of them has anything left to do for a run that was stopped.
LEFT_RUNNING_SECONDS = 1
# How long a process waits for its guardian to hold its namespace: far beyond what that takes on a
# busy machine.
SEEN_WITHIN = 60
# How long a guardian queues for a setting's lock before it removes its folders, leaving the record
# to the holder: a run stopped behind a long holder leaves nothing of its own that long.
SETTING_WAIT_SECONDS = 10


def _namespace(pid="thread-self"):
    return os.stat(f"/proc/{pid}/ns/mnt").st_ino


def own_mounts():
    """This thread, and every process it starts after, in a mount namespace of its own whose
    mounts propagate to no other; False where the process may not have one (not the superuser)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    # A copy of a shared mount would still pass mounts made under it to its peers outside.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"/ could not be made private to a mount namespace: {os.strerror(error)}")
    return True


# The places every user may pass through to, where the run's TMPDIR is not one.
SHARED_PLACES = ["/tmp", "/var/tmp"]


def every_user_passes(place):
    """Whether every user may pass through each folder on the way to `place` and into it (its
    search bit for others: an ACL that lets in named users alone is not every user)."""
    path = pathlib.Path(os.path.realpath(place))
    try:
        return all(os.stat(folder).st_mode & stat.S_IXOTH for folder in (path, *path.parents))
    except OSError:
        return False


def shared_place():
    """The run's temporary folder where every user may pass through to it, else the first of
    SHARED_PLACES that every user may; None where none is."""
    return next((place for place in dict.fromkeys([tempfile.gettempdir(), *SHARED_PLACES])
                 if every_user_passes(place)), None)


_guardian = None
# Whether this process's mounts are made in a namespace of its own.
mounts_of_its_own = False


def begin():
    """Starts the guardian of this process, gives the process a folder of its own for temporary
    files, and a mount namespace of its own where it may have one. Once per process."""
    global _guardian, mounts_of_its_own
    if _guardian is not None:
        return
    # Its output goes nowhere: the run's terminal or pipe may be gone before it ends, and a reader
    # of the run's output waits for every writer to close it. What it says goes to the system's log.
    _guardian = subprocess.Popen([sys.executable, __file__, str(os.getpid())], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True, close_fds=True)
    # pytest's own numbered folders stay where pytest keeps them between runs.
    os.environ.setdefault("PYTEST_DEBUG_TEMPROOT", tempfile.gettempdir())
    folder = _told_folder(shared_place() or tempfile.gettempdir())
    # As /tmp is: the users a test takes on make their files here too.
    os.chmod(folder, 0o1777)
    os.environ["TMPDIR"] = tempfile.tempdir = folder
    mounts_of_its_own = own_mounts()
    if mounts_of_its_own:
        _tell(f"namespace {_namespace()}")
        _held_by_the_guardian(_namespace())


def _held_by_the_guardian(namespace):
    """Returns once the guardian holds the namespace told it, which it takes through this process's
    own entry in /proc: a process killed before then would leave what it started there running
    (a short-lived one, killed the moment it starts a program, as a rerun of the engine's tests
    is). Within SEEN_WITHIN seconds at most; past that the process goes on as a guardian that could
    not see it would."""
    deadline = time.monotonic() + SEEN_WITHIN
    held = f"mnt:[{namespace}]"
    while time.monotonic() < deadline:
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{_guardian.pid}/fd"):
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{_guardian.pid}/fd/{fd}") == held:
                        return
        time.sleep(0.001)


def _tell(line):
    _guardian.stdin.write(line.encode() + b"\n")
    _guardian.stdin.flush()


def _told_folder(place, name="tavrolin-tests"):
    """A folder of this process's own made in `place`, its guardian told of it first: a process killed
    after making it and before telling would leave it to nobody. Its name (`name`, then this
    process's number and an unguessed part) is this process's own, so that the guardian never
    removes a folder of that name another party made; one found already there is not this
    process's, and the guardian is told to forget it."""
    while True:
        folder = os.path.join(place, f"{name}-{os.getpid()}-{secrets.token_hex(8)}")
        _tell(f"folder {folder}")
        try:
            os.mkdir(folder, 0o700)
            return folder
        except FileExistsError:
            _tell(f"forget {folder}")


@contextlib.contextmanager
def folder_in(place, name="tavrolin-tests"):
    """A folder of this process's own in `place` (a file system of another kind than TMPDIR's, as
    /dev/shm is tmpfs, or one another user may reach) while the block runs, then removed; where the
    process is killed first, its guardian removes it. Its name starts with `name`."""
    if _guardian is None:
        raise RuntimeError("left_as_found.begin() has not run in this process, so nothing would remove "
                           f"a folder in {place} left by a kill")
    folder = _told_folder(place, name)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _record_of(path):
    return RECORDS / ("tavrolin-tests" + str(path).replace("/", "."))


def put_back_left(path):
    """The setting at `path` put back to the value a process that died while it held it recorded,
    and the record removed, with any a process killed while writing it left half made. For a caller
    holding the setting's lock."""
    record = _record_of(path)
    with contextlib.suppress(FileNotFoundError):
        pathlib.Path(path).write_text(record.read_text())
        record.unlink()
    for staged in RECORDS.glob(record.name + ".*"):
        staged.unlink(missing_ok=True)


@contextlib.contextmanager
def setting_changed(path, value):
    """The machine-wide setting at `path` set to `value` while the block runs, and put back as it
    was; for a caller that holds the lock every process that sets it takes (flock on `path`)."""
    path = pathlib.Path(path)
    if path not in SETTINGS:
        raise ValueError(f"{path} is not listed in left_as_found.SETTINGS, whose settings a guardian puts back")
    put_back_left(path)
    earlier = path.read_text()
    record = _record_of(path)
    staged = record.with_name(record.name + f".{os.getpid()}")
    staged.write_text(earlier)
    staged.rename(record)
    try:
        path.write_text(str(value))
    except BaseException:
        record.unlink()
        raise
    try:
        yield earlier
    finally:
        path.write_text(earlier)
        record.unlink()


def _holders(path):
    """The processes holding a lock on `path` (/proc/locks), each with its command line."""
    info = os.stat(path)
    where = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    found = {}
    with contextlib.suppress(OSError), open("/proc/locks") as locks:
        # "1: FLOCK  ADVISORY  WRITE 4321 00:15:23614 0 EOF"; a waiter's line has "->" second.
        for fields in map(str.split, locks):
            if len(fields) > 5 and fields[1] != "->" and fields[5] == where:
                with contextlib.suppress(OSError):
                    found[int(fields[4])] = pathlib.Path(f"/proc/{fields[4]}/cmdline").read_bytes().replace(
                        b"\0", b" ").decode(errors="replace").strip()
    return found


def _settings_left(pid):
    """Every setting some process recorded and did not put back, put back under its lock; where the
    lock is not had within SETTING_WAIT_SECONDS, left to its holder, who puts it back first, and the
    holders waited for named."""
    for path in SETTINGS:
        # Without a record, or one half made, there is nothing to put back or remove; one made after
        # this look is a live holder's.
        record = _record_of(path)
        if not record.exists() and not any(RECORDS.glob(record.name + ".*")):
            continue
        with contextlib.suppress(OSError):
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            try:
                deadline = time.monotonic() + SETTING_WAIT_SECONDS
                waited_for = {}
                while True:
                    try:
                        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    except BlockingIOError:
                        waited_for.update(_holders(path))
                        if time.monotonic() < deadline:
                            time.sleep(0.01)
                            continue
                        named = "; ".join(f"{holder} ({line or 'ended'})" for holder, line in waited_for.items())
                        said = (f"the guardian of process {pid} waited {SETTING_WAIT_SECONDS} s for the lock of "
                                f"{path} behind {named or 'a holder that ended'}, and leaves the setting "
                                f"recorded in {record} to be put back by whoever holds it next")
                        with contextlib.suppress(OSError):
                            print(said, file=sys.stderr, flush=True)
                        syslog.syslog(syslog.LOG_WARNING, said)
                        break
                    put_back_left(path)
                    break
            finally:
                os.close(fd)


def processes(where):
    """The processes for whose number `where(pid)` holds (one that ends meanwhile does not)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                if where(entry):
                    found.append(int(entry))
    return found


def _guard(pid):
    """Waits for process `pid` to end, then puts back what it left."""
    # A process killed before this one looks has told what it made all the same: that is read to its
    # end and removed.
    try:
        watched = os.pidfd_open(pid)
    except ProcessLookupError:
        watched = None
    # The process's namespace, held open: once every process in it has gone the kernel gives its
    # number to the next namespace made, which would then be taken for it.
    folders, namespace, held, heard = [], None, None, b""
    poll = select.poll()
    poll.register(sys.stdin.fileno(), select.POLLIN)
    if watched is not None:
        poll.register(watched, select.POLLIN)
    # A process killed closes its end of this pipe as it ends, so both are often heard of in one
    # poll, the pipe's end first: what it left running is ended all the same, before its folders go.
    told, watching = True, watched is not None
    while told or watching:
        for fd, _ in poll.poll():
            if fd == watched:
                poll.unregister(watched)
                watching = False
                # Its processes still in its namespace hold its mounts, and may hold what it told
                # here open: they end too.
                if namespace is not None:
                    deadline = time.monotonic() + LEFT_RUNNING_SECONDS
                    while left := processes(lambda pid: _namespace(pid) == namespace):
                        if time.monotonic() > deadline:
                            for other in left:
                                with contextlib.suppress(ProcessLookupError):
                                    os.kill(other, signal.SIGKILL)
                        time.sleep(0.01)
                if held is not None:
                    os.close(held)
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                poll.unregister(fd)
                told = False
                continue
            heard += chunk
            *lines, heard = heard.split(b"\n")
            for line in lines:
                what, _, value = line.decode().partition(" ")
                if what == "folder":
                    folders.append(value)
                elif what == "forget":
                    folders.remove(value)
                elif what == "namespace":
                    # Looked for only where it is held, the process still in it.
                    with contextlib.suppress(OSError):
                        held = os.open(f"/proc/{pid}/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)
                        if os.fstat(held).st_ino == int(value):
                            namespace = int(value)
    _settings_left(pid)
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    # Its own standard streams are the run's terminal or pipe, which may be gone.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    _guard(int(sys.argv[1]))
