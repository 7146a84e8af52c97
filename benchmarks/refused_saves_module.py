"""The processor time of a refused save in the module, end to end: the facts read (every folder of
the way, the accounts and groups they name, each database read), the judgement, and its words.

Run as the superuser, with the module installed: `python benchmarks/refused_saves_module.py
[saves]`. In a child with a mount namespace of its own, a lab of 1,000 accounts (each with a group
of its own, in eight lab groups) is written into an overlay on /etc kept in a tmpfs, and each shape's
folders made on another tmpfs, both gone with the child; the machine's own databases are never
written. Each shape's save is made by the lab's first account, in a child that has taken its ids,
`saves` times (5 by default); the worst and the median of their processor time (time.process_time,
the whole process's) are printed, NOT MET beside a worst over the 50 ms a refused save is given,
then the worst of all. The machine's own list of sources of users and groups (nsswitch.conf) is
kept, so an id no file lists is asked of each source after the files (systemd's, on Debian, costs
about 0.1 ms of processor time for each); with `--files-alone` the files are the only source."""

import ctypes
import json
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import traceback

import tavrolin

# The lab's accounts are written as the tests write them.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import other_users  # noqa: E402

MOST_MS = 50.0
ACCOUNTS = other_users.LAB_ACCOUNTS
FIRST_USER = other_users.LAB_FIRST_USER
FIRST_LAB = other_users.LAB_FIRST_GROUP
LABS = other_users.LAB_GROUPS
GONE_USER = 3_900_000
GONE_GROUP = 3_950_000
ACQUISITION = tavrolin.Acquisition(tare_state="zeroed")
CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 0x40000
FS_IOC_SETFLAGS, FS_APPEND_FL = 0x40086602, 0x00000020
acl = other_users.acl


def own_namespace(at, files_alone):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0 or libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        raise OSError(ctypes.get_errno(), "no mount namespace of its own")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0755", "tavrolin-bench", str(at)], check=True)
    other_users.lab_written(at, files_alone)
    (at / "lab").mkdir()


def big_acl(depth, gone):
    """500 entries: 240 users and 252 groups besides the classes; `gone`: half of each no entry has."""
    users = {FIRST_USER + 1 + 4 * k + depth: 5 for k in range(240 if not gone else 120)}
    groups = {FIRST_LAB + g: 5 for g in range(LABS)}
    if gone:
        users.update({GONE_USER + 8 * k + depth: 7 for k in range(120)})
        groups.update({GONE_GROUP + 8 * k + depth: 7 for k in range(244)})
    else:
        groups.update({FIRST_USER + 2 + 4 * k + depth: 5 for k in range(244)})
    return acl(7, users, 5, groups, 7, 5)


def shape_made(root, name, folders, acl_folders, gone, flagged=False, defaults=False, short=False):
    """A way of `folders` folders, the last `acl_folders` of them with ACLs of 500 entries (and,
    `defaults`, default ACLs as large), none giving the writer write in the last; in it a plate of
    another member's (append-only where `flagged`). Each folder named `d` where `short`, so that a
    way of 1,900 stays within the 4,096 bytes a path may have. The plate's folder."""
    folder = root / name
    folder.mkdir()
    for depth in range(folders):
        folder = folder / ("d" if short else f"f{depth}")
        folder.mkdir()
        os.chown(folder, FIRST_USER + 999, FIRST_LAB + 1)
        if depth + acl_folders >= folders:
            os.setxattr(folder, "system.posix_acl_access", big_acl(depth, gone))
            if defaults:
                os.setxattr(folder, "system.posix_acl_default", big_acl(depth + 1, gone))
        else:
            folder.chmod(0o755)
    tavrolin.save_plate("lab", ACQUISITION, folder)
    plate = folder / "lab.toml"
    # The plate's owner removed, its group one no entry names: no plan lets the save through.
    os.chown(plate, GONE_USER + 1 if gone else FIRST_USER + 998, GONE_GROUP + 1 if gone else FIRST_LAB + 1)
    plate.chmod(0o644)
    if flagged:
        import fcntl
        fd = os.open(plate, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", FS_APPEND_FL))
        finally:
            os.close(fd)
    return folder


SHAPES = [
    # name, folders, folders with ACLs, ids no entry has, flagged, default ACLs, short names
    ("1000 accounts, 4 folders of ACLs of 500", 4, 4, False, False, False, False),
    ("1000 accounts, 4 folders of ACLs of 500 naming removed ids", 4, 4, True, False, False, False),
    ("1000 accounts, 8 folders of ACLs of 500, flags, default ACLs, no plan", 8, 8, True, True, True, False),
    ("1000 accounts, a way of 600 folders", 600, 2, False, False, False, False),
    ("1000 accounts, a way of 1000 folders", 1000, 2, False, False, False, True),
    ("1000 accounts, a way of 1900 folders", 1900, 2, False, False, False, True),
]


def timed_saves(folder, saves):
    """The processor time of each save into `folder` by the lab's first account, and its words."""
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(read_end)
            os.setgroups(os.getgrouplist("tavrolin-lab-0000", FIRST_USER))
            os.setgid(FIRST_USER)
            os.setuid(FIRST_USER)
            took, said = [], ""
            for _ in range(saves):
                start = time.process_time()
                try:
                    tavrolin.save_plate("lab", ACQUISITION, folder)
                    said = "(saved)"
                except Exception as error:  # the refusal, whatever its class
                    said = str(error)
                took.append((time.process_time() - start) * 1000)
            os.write(write_end, json.dumps([took, said]).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as told:
        text = told.read()
    os.waitpid(child, 0)
    return json.loads(text)


def main():
    files_alone = "--files-alone" in sys.argv
    numbers = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    saves = int(numbers[0]) if numbers else 5
    if os.geteuid() != 0:
        sys.exit("run as the superuser: the lab's accounts are written into a private /etc")
    root = pathlib.Path(tempfile.mkdtemp())
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(read_end)
            own_namespace(root, files_alone)
            rows = []
            for name, folders, acl_folders, gone, flagged, defaults, short in SHAPES:
                folder = shape_made(root / "lab", name.replace(" ", "-").replace(",", ""), folders, acl_folders, gone,
                                    flagged, defaults, short)
                took, said = timed_saves(folder, saves)
                rows.append([name, took, said])
            os.write(write_end, json.dumps(rows).encode())
            status = 0
        except BaseException:
            os.write(write_end, json.dumps(traceback.format_exc()).encode())
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as told:
        rows = json.loads(told.read())
    os.waitpid(child, 0)
    shutil.rmtree(root, ignore_errors=True)
    if isinstance(rows, str):
        sys.exit(rows)
    worst, worst_of = 0.0, ""
    for name, took, said in rows:
        slowest = max(took)
        if slowest > worst:
            worst, worst_of = slowest, name
        print(f"{name:<72} worst {slowest:8.2f} ms, median {statistics.median(took):8.2f} ms"
              f"{'' if slowest <= MOST_MS else '  NOT MET'} ({len(said)} characters said)")
    print(f"worst: {worst:.2f} ms ({worst_of}){'' if worst <= MOST_MS else '  NOT MET'}")
    return 0 if worst <= MOST_MS else 1


if __name__ == "__main__":
    sys.exit(main())
