"""The states of the module's work a row of the exit table ends a process in
(a module of its own, so that a multiprocessing worker of every start method
finds it too). Each is made and then told by what its writers report, never
by a clock."""

import fcntl
import os
import struct
import threading
import time

import tavrolin

WRITERS = 6


def results_of(root):
    return [tavrolin._batch_result_from_json(open(os.path.join(root, name)).read())
            for name in ("result0.json", "result1.json")]


def marked(folder):
    """Whether a writer waiting for `folder` has marked it: a read lock of its
    first byte held by another open file description."""
    fd = os.open(folder, os.O_RDONLY)
    try:
        asked = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0)
        # F_OFD_GETLK, which older Pythons do not name.
        return struct.unpack("hh4xqqi4x", fcntl.fcntl(fd, 36, asked))[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def start_writers(results, folders, written_first):
    """A daemon thread per folder, writing the two results into it by turns for
    ever; back once each has written once (`written_first`) or is about to."""
    told = []
    for folder in folders:
        tell = threading.Event()

        def write(folder=folder, tell=tell):
            i = 0
            while True:
                if not written_first:
                    tell.set()
                results[i % 2].write_csv(folder)
                i += 1
                tell.set()
        told.append(tell)
        threading.Thread(target=write, daemon=True).start()
    for tell in told:
        tell.wait()


def make(state, root, results):
    """The state named, made in this process; what must stay alive for it."""
    if state == "daemon threads writing":
        start_writers(results, [os.path.join(root, f"out{j}") for j in range(WRITERS)], True)
    elif state in ("queued at one folder", "waiting on another process's lock"):
        # Another process holds the folder: the first writer waits for its
        # lock, having marked it, and the others wait behind it in turn.
        held = os.path.join(root, "held")
        start_writers(results, [held] * (4 if state.startswith("queued") else 1), False)
        while not marked(held):
            time.sleep(0.005)
    else:
        # Made in a namespace of its own, as the main module's names are gone
        # by the time the finalizing thread runs it.
        namespace = {"result": results[1], "folder": os.path.join(root, "finalizing")}
        exec("class Writes:\n"
             "    def __del__(self, result=result, folder=folder):\n"
             "        result.write_csv(folder)\n", namespace)
        return namespace["Writes"]()
    return None


def work(state, root):
    """A multiprocessing worker's: the state made, then a return."""
    make(state, root, results_of(root))
