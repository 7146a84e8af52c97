"""Whether a thread of this process or of another waits in a call of the
module, told by what the kernel shows of it, never by a clock: what the
process holds open, and the system call the thread sleeps in (a module of its
own, so that a child a test starts finds it too)."""

import contextlib
import fcntl
import os
import pathlib
import platform
import signal
import time
from typing import NamedTuple

# How long a test looks for what it waits to see before it fails: far beyond
# what anything it looks for takes on a busy machine.
SEEN_WITHIN = 60

# How soon a wait has stopped after Ctrl-C, measured from the press: the
# README says only that Ctrl-C stops it, and a user calls that prompt within
# half a second. A wait looks for the press at least every 50 ms, so only one
# that misses it, or looks too seldom, takes that long. Load slows how soon a
# test sees the wait to press into (SEEN_WITHIN), never this: the time its
# thread then waits for a processor is the machine's, not the wait's, and is
# left out of the measure (stopped_promptly); its sleeps and its work count.
CTRL_C_STOPS_WITHIN = 0.5


class Moment(NamedTuple):
    """A moment of a thread's life: the time (time.monotonic, the machine's
    own), and the seconds the thread had spent by then ready to run but
    waiting for a processor, as the kernel counts them."""
    at: float
    queued: float

    def __str__(self):
        # As a child prints it for its parent to read back (Moment.read).
        return f"{self.at!r} {self.queued!r}"

    @classmethod
    def read(cls, text):
        at, queued = text.split()
        return cls(float(at), float(queued))


def moment(tid=None, pid="self"):
    """Now, for thread `tid` of process `pid` (the calling thread by default):
    the second of a thread's schedstat is the time it has waited in a run
    queue, counted each time it is given a processor. Read by another thread
    while this one waits in a queue, that wait is not counted yet; it is at
    the next moment, so a stop measured between the two leaves out at most
    the part of that one wait before the first."""
    where = "/proc/thread-self" if tid is None else f"/proc/{pid}/task/{tid}"
    with open(f"{where}/schedstat") as schedstat:
        queued = int(schedstat.read().split()[1]) / 1e9
    return Moment(time.monotonic(), queued)


def stopped_promptly(pressed, stopped, what):
    """Holds a wait stopped by Ctrl-C to CTRL_C_STOPS_WITHIN: from `pressed`
    to `stopped`, two Moments of the thread that waited (the press, and the
    first moment the stop is seen in that thread), less the time that thread
    spent waiting for a processor in between, which only load lengthens; the
    time it slept or ran counts, so a wait that misses the press, or looks
    for it too seldom, fails however idle or busy the machine. AssertionError
    naming `what` where it took longer."""
    elapsed = stopped.at - pressed.at
    queued = stopped.queued - pressed.queued
    # Less than nothing where the stop's moment was taken before the press's
    # (the stopping thread ran before the pressing one could take its time).
    took = max(0.0, elapsed - queued)
    assert took <= CTRL_C_STOPS_WITHIN, (
        f"Ctrl-C pressed {what} stopped it {took:.3f} seconds later ({elapsed:.3f} s, less {queued:.3f} s its "
        f"thread waited for a processor), not within {CTRL_C_STOPS_WITHIN}")


def descriptors_on(path, pid="self"):
    """How many of the descriptors of process `pid` (this one by default) are
    open for reading or writing on `path` itself: a commit waiting for a
    folder's lock holds one on the folder, a read waiting for a plate's lock
    one on the plate, a write waiting for a FIFO's reader one on the FIFO;
    staging holds the folder only as a path (O_PATH), which takes no lock."""
    count = 0
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:  # the process has ended
        return 0
    for fd in fds:
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/{pid}/fd/{fd}") != str(path):
                continue
            info = pathlib.Path(f"/proc/{pid}/fdinfo/{fd}").read_text()
            flags = int(next(line for line in info.splitlines() if line.startswith("flags:")).split()[1], 8)
            count += not flags & os.O_PATH
    return count


# The system calls a wait sleeps in between its tries, by machine, each by its
# number there: usleep's (nanosleep, clock_nanosleep) and poll's (poll, ppoll),
# those the machine has. test_waiting.py holds them against each machine's own.
PAUSES = {
    "x86_64": {"poll": 7, "nanosleep": 35, "clock_nanosleep": 230, "ppoll": 271},
    "aarch64": {"ppoll": 73, "nanosleep": 101, "clock_nanosleep": 115},
}


def paused(tid, pid="self"):
    """Whether thread `tid` of process `pid` sleeps in one of those system
    calls now (on a machine not listed, in any system call)."""
    try:
        call = pathlib.Path(f"/proc/{pid}/task/{tid}/syscall").read_text().split()
    except (FileNotFoundError, ProcessLookupError):  # the thread has ended
        return False
    # "running", or -1 where it is stopped outside any system call.
    if not call or call[0] in ("running", "-1"):
        return False
    pauses = PAUSES.get(platform.machine())
    return pauses is None or int(call[0]) in pauses.values()


def waiting_on(path, tid, pid="self", others=0):
    """Whether thread `tid` of process `pid` waits in a call for `path`: the
    process holds a descriptor on it beyond the `others` it holds anyway, and
    the thread sleeps between its tries."""
    return descriptors_on(path, pid) > others and paused(tid, pid)


# How often a wait looks at who is ahead of it: a look at a lock's holders reads /proc/locks, which
# holds every file lock of the machine still a moment (the kernel takes them all for the reader).
AHEAD_LOOKED_AT_EVERY = 0.1


def until(seen, what, moving=None, by=None):
    """Back once `seen()` holds; AssertionError naming `what` where it has not
    within SEEN_WITHIN seconds. Where `moving` is given, those seconds count
    from the last change of what it returns: a wait behind others that
    visibly take their turns (the holders of a lock it waits for) is no hang.
    Where `by` is given (a time of time.monotonic), it fails then whatever
    moves: a test that waits more than once keeps them all within its own
    end, and fails with a sentence before the suite's limit ends it with none."""
    last = moving() if moving is not None else None
    changed = looked = time.monotonic()
    deadline = changed + SEEN_WITHIN
    while not seen():
        if moving is not None and time.monotonic() - looked >= AHEAD_LOOKED_AT_EVERY:
            looked = time.monotonic()
            if (now := moving()) != last:
                last, changed, deadline = now, looked, looked + SEEN_WITHIN
        if by is not None and time.monotonic() > by:
            raise AssertionError(f"{what} was not seen by the test's end"
                                 + (f", {time.monotonic() - changed:.0f} s after who is ahead of it last changed "
                                    f"(to {ahead_of_it(last)})" if moving is not None else ""))
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} was not seen within {SEEN_WITHIN} seconds"
                                 + (" of no change of who is ahead of it" if moving is not None else ""))
        time.sleep(0.002)


def locked_in_turn(fd, path, what, by=None):
    """`fd`, open on `path`, locked (flock, exclusive), waited for in the kernel as its other
    takers wait, so that a wait behind them is not passed over for one that polls;
    AssertionError naming `what` where none of the lock's holders (lock_holders) changed for
    SEEN_WITHIN seconds, or at `by` (as `until`). In the main thread, whose SIGALRM it takes
    while it waits."""
    def looked(signum, frame):
        raise TimeoutError

    handler = signal.signal(signal.SIGALRM, looked)
    try:
        last, changed = lock_holders(path), time.monotonic()
        deadline = changed + SEEN_WITHIN
        while True:
            signal.setitimer(signal.ITIMER_REAL, 0.5)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                return
            except TimeoutError:
                if (now := lock_holders(path, last)) != last:
                    last, changed = now, time.monotonic()
                    deadline = changed + SEEN_WITHIN
                if by is not None and time.monotonic() > by:
                    raise AssertionError(f"{what} was not taken by the test's end, {time.monotonic() - changed:.0f} "
                                         f"s after its holders last changed (to {ahead_of_it(now)})") from None
                if time.monotonic() > deadline:
                    raise AssertionError(f"{what} was not taken within {SEEN_WITHIN} seconds, held all "
                                         f"that time by {ahead_of_it(now)}") from None
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, handler)


def holders_named(path, known=frozenset()):
    """The processes that hold a lock on `path`, as the kernel lists them (those of `known` asked
    again, as lock_holders does): "pid (command)"."""
    found = []
    for pid in sorted(lock_holders(path, known)):
        try:
            command = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            command = "ended since"
        found.append(f"{pid} ({command})")
    return ", ".join(found) or "one that has let it go since"


def lock_waiting_at_most(fd, seconds, path):
    """`fd`, open on `path`, locked (flock, exclusive), waited for in the kernel (no polling)
    until one process has held it for `seconds` of the wait: the test then fails, naming it. A
    wait behind others that each hold it a moment (a whole machine's runs of the suite setting
    it at once) goes on while its holders change."""
    import pytest  # here, so that a child importing this module does not import pytest

    def expired(signum, frame):
        raise TimeoutError

    # The timer and SIGALRM's handler are this process's, which runs one test at a time;
    # both are put back before the wait returns.
    handler = signal.signal(signal.SIGALRM, expired)
    try:
        while True:
            before = lock_holders(path)
            signal.setitimer(signal.ITIMER_REAL, seconds)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                return
            except TimeoutError:
                if before & lock_holders(path, before):
                    pytest.fail(f"{path} was still locked after {seconds} s, by process {holders_named(path, before)}, "
                                "where a test that sets it holds it only while it asks the kernel one "
                                "question: end that process, then run the test again", pytrace=False)
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, handler)


def lock_holders(path, known=frozenset()):
    """The processes that hold a lock on `path`, as the kernel lists them
    (/proc/locks), by number: those that wait for one are not among them. The
    kernel lists the machine's locks a page at a time, and a lock whose place
    moves up between two pages (locks listed before it let go meanwhile, as
    on a busy machine they are all the time) is passed over: each process of
    `known` (the holders a wait saw at its last look) the listing leaves out
    is asked again through its own descriptors, with each of which the
    kernel lists the locks held through it, so that a look never takes a
    holder passed over for one that let go."""
    info = os.stat(path)
    where = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    found = set()
    with contextlib.suppress(OSError), open("/proc/locks") as locks:
        found |= _holding(locks, where)
    for pid in set(known) - found:
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError), open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    found |= _holding((line.removeprefix("lock:") for line in info if line.startswith("lock:")),
                                      where)
    return frozenset(found)


def _holding(lines, where):
    """The holders of a lock on the file `where` (device:inode) that the kernel's lines of locks name."""
    # "1: FLOCK  ADVISORY  WRITE 4321 00:15:23614 0 EOF"; a waiter's line has "->" second.
    return {int(fields[4]) for fields in map(str.split, lines)
            if len(fields) > 5 and fields[1] != "->" and fields[5] == where}


def ahead_of_it(ahead):
    """What a wait found ahead of it, as a sentence names it: processes (a set of numbers, as
    lock_holders gives) by number and command."""
    if not isinstance(ahead, (set, frozenset)):
        return repr(ahead)
    named = []
    for pid in sorted(ahead):
        try:
            command = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            command = ""
        # No command: the process has ended since, or is ending (its memory, which holds it, gone).
        named.append(f"process {pid} ({command.strip()[:120] or 'ending'})")
    return ", ".join(named) or "nobody"
