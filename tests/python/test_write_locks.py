"""What a write leaves in a folder and what it holds: only temporary files this
module left are cleared, and a process forked while a write runs holds none of
its locks."""
import ctypes
import fcntl
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import tavrolin
from test_batch import registry_dir, result, run, trials  # noqa: F401 (fixtures)

# A user's files that merely look temporary.
USERS = [".budget.2023-12.tmp", ".results.csv.4242-1.tmp", "p.toml.tmp"]


def _birth(path):
    """When the file at `path` was made, in nanoseconds (0 where the file
    system keeps no such time), as the kernel's statx tells."""
    statx = getattr(ctypes.CDLL(None, use_errno=True), "statx", None)
    if statx is None:
        pytest.skip("this C library has no statx")
    buffer = ctypes.create_string_buffer(256)
    at_fdcwd, ino, btime = -100, 0x100, 0x800
    if statx(at_fdcwd, os.fsencode(path), 0, ino | btime, buffer) != 0:
        pytest.skip("statx fails here: " + os.strerror(ctypes.get_errno()))
    def field(at, size, signed=False):
        return int.from_bytes(buffer.raw[at:at + size], sys.byteorder, signed=signed)

    if not field(0, 4) & btime:
        return 0
    return field(80, 8, signed=True) * 1_000_000_000 + field(88, 4)


def _left_as_a_killed_writer_would(folder, target):
    """A file named as a writer of this module killed before its rename
    leaves one: the mark, the target's name, the file's own inode and birth."""
    made = folder / "being made"
    made.write_text("kept\n")
    name = f".tavrolin-tmp.{target}.{os.stat(made).st_ino}-{_birth(made)}.tmp"
    os.rename(made, folder / name)
    return name


@pytest.mark.parametrize("writer", ["write_csv", "save_plate"])
def test_only_temporary_files_this_module_left_are_cleared(result, tmp_path, writer):
    folder = tmp_path / "out"
    folder.mkdir()
    for name in USERS:
        (folder / name).write_text("kept\n")
    left_over = _left_as_a_killed_writer_would(folder, "run.json")  # held by nobody
    live_writers = _left_as_a_killed_writer_would(folder, "run.json")
    # An earlier version named its temporary files by its process number and
    # a count: one whose process is gone is left over; one whose process is
    # alive (here, this one) is not.
    gone = subprocess.Popen([sys.executable, "-c", "pass"])
    gone.wait()
    earlier = f".tavrolin-tmp.run.json.{gone.pid}-1.tmp"
    alive = f".tavrolin-tmp.run.json.{os.getpid()}-1.tmp"
    for name in (earlier, alive):
        (folder / name).write_text("kept\n")
    # The live writer may run in another PID namespace or on another host:
    # its lock, not its process number, says it is alive.
    live = os.open(folder / live_writers, os.O_RDONLY)
    fcntl.flock(live, fcntl.LOCK_EX)
    try:
        if writer == "write_csv":
            result.write_csv(folder)
        else:
            tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), folder)
    finally:
        os.close(live)
    names = set(os.listdir(folder))
    assert left_over not in names
    assert earlier not in names
    for name in USERS + [live_writers, alive]:
        assert (folder / name).read_text() == "kept\n"


_RESULT = None


def _write_into(folder):
    _RESULT.write_csv(folder)
    return os.getpid()


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_a_pool_forked_while_another_thread_writes_holds_no_lock(result, tmp_path):
    if "fork" not in multiprocessing.get_all_start_methods():
        pytest.skip("this system cannot fork")
    global _RESULT
    _RESULT = result
    folder = tmp_path / "out"
    result.write_csv(folder)
    stop = threading.Event()
    failures = []

    def keep_writing():
        while not stop.is_set():
            try:
                result.write_csv(folder)
            except Exception as error:  # noqa: BLE001 (reported below)
                failures.append(error)
                return

    writer = threading.Thread(target=keep_writing)
    writer.start()
    try:
        # Each pool is made while the other thread is most likely inside a
        # commit; its workers live on and write into the same folder: a worker
        # that kept the commit's lock would wait on itself for ever.
        context = multiprocessing.get_context("fork")
        for _ in range(8):
            with context.Pool(2) as pool:
                workers = pool.map_async(_write_into, [str(folder)] * 4).get(timeout=30)
            assert len(workers) == 4
    finally:
        stop.set()
        writer.join()
    assert failures == []
    result.write_csv(tmp_path / "alone")
    assert (folder / "run.json").read_bytes() == (tmp_path / "alone" / "run.json").read_bytes()


HANDLER_SAVES = r"""
import fcntl, os, pickle, signal, sys
import tavrolin

result = pickle.loads(open(sys.argv[1], "rb").read())
folder, name = sys.argv[2], sys.argv[3]
# Another holder has the folder the set writes into, so the write waits for it.
held = os.open(folder, os.O_RDONLY)
fcntl.flock(held, fcntl.LOCK_SH)
saved = []

def on_sigterm(number, frame):
    # Save and go on, as a program that saves on SIGTERM does: once the
    # holder lets go, the plate goes into the folder the waiting write holds
    # nothing of.
    os.close(held)
    tavrolin.save_plate("on-sigterm", tavrolin.Acquisition(tare_state="zeroed"), folder)
    saved.append(True)

signal.signal(signal.SIGTERM, on_sigterm)
print("writing", flush=True)
result.write_csv(folder)
print("saved" if saved else "never waited")
"""


def test_a_sigterm_handler_that_saves_into_the_folder_of_a_waiting_write_goes_ahead(result,
                                                                                  tmp_path):
    import pickle
    import signal
    import subprocess
    from children import Child
    from waiting import until, waiting_on
    folder = tmp_path / "out"
    result.write_csv(folder)
    name = "results.csv"
    (tmp_path / "result.pickle").write_bytes(pickle.dumps(result))
    # In a process of its own: a handler that waited on its own thread's lock
    # would hang it, and the time limit ends it.
    with Child(HANDLER_SAVES, tmp_path / "result.pickle", folder, name, limit=120,
               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        assert child.stdout.readline() == "writing\n"
        # SIGTERM once the write waits for the folder: a descriptor on it
        # beside the one the child holds it by, and asleep between its tries.
        until(lambda: waiting_on(folder, child.pid, child.pid, others=1), "the write waiting")
        child.send_signal(signal.SIGTERM)
        out, errors = child.communicate()
    assert (child.killed, child.returncode, out, errors) == (False, 0, "saved\n", "")
    assert (folder / "on-sigterm.toml").read_text() == '[acquisition]\ntare_state = "zeroed"\n'


MARKER = r"""
import fcntl, os, select, struct, sys
# What a writer waiting for the folder leaves on it, from a process that
# never goes on (stopped): a read lock of the folder's first byte, held by
# an open file description of its own.
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, 37, struct.pack("hh4xqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 0, 1, 0))  # F_OFD_SETLK
print("marked", flush=True)
select.select([sys.stdin], [], [], 120)
"""


# The pauses of the module's waits (usleep, and poll, from the C library),
# counted in the process that makes them by a library loaded first
# (LD_PRELOAD) that stands between the module and the C library: the time
# each keeps its thread asleep, as the kernel counts it (the time the call
# took, less the time the thread ran and the time it waited for a processor
# once woken, which load lengthens), and how many it made. Only what the
# waits sleep is counted: not a page-in, not a wait for the GIL, not a
# kernel lock another process holds (a reader of /proc/locks holds every
# file lock of the machine a moment), which a save may meet anywhere.
PAUSES_COUNTED = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static __thread double slept;
static __thread long made;

static double asleep_now(void) {
    struct timespec now;
    unsigned long long ran = 0, waited = 0;
    FILE *schedstat = fopen("/proc/thread-self/schedstat", "r");
    if (schedstat) {
        if (fscanf(schedstat, "%llu %llu", &ran, &waited) != 2) ran = waited = 0;
        fclose(schedstat);
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9 - (ran + waited) / 1e9;
}

int usleep(useconds_t microseconds) {
    static int (*real)(useconds_t);
    if (!real) real = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
    double before = asleep_now();
    int result = real(microseconds);
    slept += asleep_now() - before;
    made++;
    return result;
}

int poll(struct pollfd *fds, nfds_t count, int timeout) {
    static int (*real)(struct pollfd *, nfds_t, int);
    if (!real) real = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    double before = asleep_now();
    int result = real(fds, count, timeout);
    slept += asleep_now() - before;
    made++;
    return result;
}

double pauses_slept(void) { return slept; }
long pauses_made(void) { return made; }
"""

# The saves, in a process of their own whose pauses are counted: for each,
# the time its pauses slept and how many it made, one save a line.
SAVES = r"""
import ctypes, json, sys
import tavrolin

folder = sys.argv[1]
counted = ctypes.CDLL(None)
counted.pauses_slept.restype, counted.pauses_made.restype = ctypes.c_double, ctypes.c_long
for i in range(5):
    slept, made = counted.pauses_slept(), counted.pauses_made()
    tavrolin.save_plate(f"p{i}", tavrolin.Acquisition(tare_state=f"t{i}"), folder)
    print(json.dumps([f"p{i}", counted.pauses_slept() - slept, counted.pauses_made() - made]), flush=True)
"""


def pauses_counted(folder):
    """The library that counts a process's pauses, built in `folder`."""
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        pytest.skip("no C compiler to build the counter of the module's pauses with")
    (folder / "pauses_counted.c").write_text(PAUSES_COUNTED)
    built = subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(folder / "pauses_counted.so"),
                            str(folder / "pauses_counted.c"), "-ldl"], capture_output=True, text=True, timeout=120)
    assert built.returncode == 0, built.stderr
    return folder / "pauses_counted.so"


# What a stopped writer's mark costs each save into its folder: "one wait of
# about 0.2 s" (MAINTAINING), whose pauses end once they have slept that long
# together; each wakes a little late.
MARK_COSTS_AT_MOST = 0.25


# Shares the machine with other tests: what a save is held up by is the time
# its thread sleeps in the module's pauses, which load does not lengthen. The
# mark is held for two minutes only so that a save that waits for it to go
# ends, and its test fails, rather than hangs.
def test_a_waiter_that_never_goes_on_keeps_no_save_from_finishing(tmp_path):
    """A writer of another process let in first where it marked a folder, but
    stopped there for good, holds up each save into that folder by one bounded
    wait of about 0.2 s and no more: every save finishes, well before the
    marker lets go."""
    import json
    import left_as_found
    from children import Child
    counter = pauses_counted(tmp_path)
    # On tmpfs, where a save blocks on no disk. The folder is one the guardian removes where this
    # process is killed.
    with left_as_found.folder_in("/dev/shm") as shm:
        folder = pathlib.Path(shm) / "plates"
        folder.mkdir()
        with Child(MARKER, folder, limit=150, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                   text=True) as marker:
            assert marker.stdout.readline() == "marked\n"
            with Child(SAVES, folder, limit=140, stdout=subprocess.PIPE, text=True,
                       env={**os.environ, "LD_PRELOAD": str(counter)}) as saves:
                out, _ = saves.communicate()
            assert saves.returncode == 0 and not saves.killed, f"the saves did not end well: {out}"
            held_up = {name: (seconds, made) for name, seconds, made in map(json.loads, out.splitlines())}
            # Still marked: the saves went ahead without it.
            assert marker.poll() is None, "the saves ended only once the stopped writer let its mark go"
            marker.stdin.close()
        assert sorted(held_up) == [f"p{i}" for i in range(5)], out
        # Each save waited for the mark, in pauses the count sees.
        unseen = [name for name, (_, made) in held_up.items() if made == 0]
        assert unseen == [], f"the saves {unseen} made no pause the count sees: their wait was not measured"
        slow = {name: round(seconds, 3) for name, (seconds, _) in held_up.items() if seconds > MARK_COSTS_AT_MOST}
        assert slow == {}, (f"the stopped writer's mark held up saves longer than {MARK_COSTS_AT_MOST} "
                            f"seconds: {slow}")
        assert sorted(os.listdir(folder)) == [f"p{i}.toml" for i in range(5)]
