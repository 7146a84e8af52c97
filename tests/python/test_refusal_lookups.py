"""How often a refused save asks the system's databases, where it names a lab of a thousand accounts.

As the superuser, in a child with a mount namespace of its own whose /etc is an overlay on the
machine's (kept in a tmpfs mounted there, so nothing is left however the test ends), a lab of a
thousand accounts is written into the databases, and folders whose ACLs of 500 entries name them,
ids no account has and groups no entry names. A member's save there is refused, and the refusal's
words name many of them. Each refused save, traced (strace), opens /etc/group at most once besides
the one look the groups the writer has at login take (getgrouplist, which asks every source): the
pass reads each database once, and what it finds absent is asked once of the other sources the
system lists (never of the file again; here, with the files alone listed, of none), never again for
each time the words name it."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

import left_as_found
import other_users
import tavrolin
from other_users import as_user

pytestmark = [pytest.mark.same_under_every_cpython,
              pytest.mark.skipif(os.geteuid() != 0, reason="users and groups are made only by the superuser")]

ACQUISITION = tavrolin.Acquisition(tare_state="zeroed")
ACCOUNTS = other_users.LAB_ACCOUNTS
FIRST_USER = other_users.LAB_FIRST_USER
FIRST_LAB = other_users.LAB_FIRST_GROUP
LABS = other_users.LAB_GROUPS
# Numbers no entry has: a removed account's, and a group deleted since its ACL entry was made.
GONE_USER = 3_900_000
GONE_GROUP = 3_950_000
FOLDERS = 8
SAVES = 3
MARK = "/tavrolin-refusal-traced-{}"

def lab_written(at):
    """The lab's accounts and groups added to an overlay on /etc whose changes are kept in a tmpfs
    mounted at `at`, the files the only source of users and groups: every open of /etc/group is then
    this process's own (systemd's source reads it too, for each look)."""
    at.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tavrolin-test", str(at)], check=True)
    other_users.lab_written(at, files_alone=True)


def lab_folders(root):
    """Eight folders, one in another, each with an ACL of 500 entries: accounts of the lab, removed
    accounts, the lab's groups and groups no entry names, none giving the writer (the lab's first
    account) write in the last; and in it a plate of another member's that the writer may not
    write. The plate's path."""
    folder = root
    for depth in range(FOLDERS):
        folder = folder / f"f{depth}"
        folder.mkdir()
        users = {FIRST_USER + 1 + 4 * k + depth: 5 for k in range(120)}
        users.update({GONE_USER + 8 * k + depth: 7 for k in range(120)})
        groups = {FIRST_LAB + g: 5 for g in range(LABS)}
        groups.update({GONE_GROUP + 8 * k + depth: 7 for k in range(250 - LABS)})
        os.chown(folder, FIRST_USER + 999, FIRST_LAB + 1)
        os.setxattr(folder, "system.posix_acl_access", other_users.acl(7, users, 5, groups, 7, 5))
    plate = folder / "lab.toml"
    tavrolin.save_plate("lab", ACQUISITION, folder)
    os.chown(plate, FIRST_USER + 998, FIRST_LAB + 1)
    plate.chmod(0o644)
    return plate


def traced(work):
    """What `work()` returns, with the text strace (attached to this process) writes of every file
    opened meanwhile: each line ends with the file's name."""
    log = pathlib.Path(tempfile.mkdtemp()) / "trace"
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-e", "signal=none",
                               "-o", str(log), "-p", str(os.getpid())], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while "TracerPid:\t0" in pathlib.Path("/proc/self/status").read_text():
        assert time.monotonic() < deadline and tracer.poll() is None, "strace did not attach"
        time.sleep(0.01)
    try:
        answer = work()
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait()
    return answer, log.read_text()


def opens_between_marks(trace, path):
    """How often each refused save (between its marks) opened `path`."""
    counts, now = [], None
    for line in trace.splitlines():
        if (mark := re.search(r'"/tavrolin-refusal-traced-(\w+)"', line)):
            if mark.group(1) == "start":
                now = 0
            elif now is not None:
                counts.append(now)
                now = None
        elif now is not None and f'"{path}"' in line:
            now += 1
    return counts


@pytest.fixture(scope="module")
def refusals():
    """The words of each refused save, and the opens of /etc/group and /etc/passwd each made."""
    root = pathlib.Path(tempfile.mkdtemp())
    root.chmod(0o755)

    def made():
        if not left_as_found.own_mounts():
            raise OSError("a mount namespace of its own could not be had")
        lab_written(root / "etc")
        (root / "lab").mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tavrolin-test", str(root / "lab")],
                       check=True)

    def work():
        plate = lab_folders(root / "lab")
        groups = os.getgrouplist("tavrolin-lab-0000", FIRST_USER)

        def saves():
            told = []
            for _ in range(SAVES):
                with pytest.raises(FileNotFoundError):
                    os.open(MARK.format("start"), os.O_RDONLY)
                try:
                    tavrolin.save_plate("lab", ACQUISITION, plate.parent)
                    told.append("")
                except Exception as error:  # the refusal, whatever its class
                    told.append(str(error))
                with pytest.raises(FileNotFoundError):
                    os.open(MARK.format("end"), os.O_RDONLY)
            return told

        def told_back():
            # Told as what the call raised: the one text a child's call gives back.
            raise OSError(json.dumps(saves()))

        told, trace = traced(lambda: as_user(FIRST_USER, groups, told_back))
        return told, opens_between_marks(trace, "/etc/group"), opens_between_marks(trace, "/etc/passwd")

    try:
        return other_users.returned_in_a_child(made, work, "with the lab written")
    finally:
        shutil.rmtree(root)


def test_each_refused_save_is_refused(refusals):
    told, _, _ = refusals
    assert told.startswith("OSError: "), told
    sentences = json.loads(told.removeprefix("OSError: "))
    assert len(sentences) == SAVES and all(sentences), told


def test_the_group_database_is_opened_once_a_refusal_beside_the_writer_s_login_groups(refusals):
    """Once by the pass, once by getgrouplist (the groups the writer has at login, from every
    source); never again for each group or name the pass found absent, nor for each time the words
    name one."""
    _, group_opens, _ = refusals
    assert len(group_opens) == SAVES and all(opens <= 2 for opens in group_opens), group_opens


def test_the_user_database_is_opened_once_a_refusal_beside_the_writer_s_own_look(refusals):
    """Once by the pass, once for the writer's own entry: the removed accounts the ACLs name, and
    the names the pass found absent (each lab group's, whose own a group may be), are asked of the
    other sources the system lists alone, never of the file again."""
    _, _, passwd_opens = refusals
    assert len(passwd_opens) == SAVES and all(opens <= 2 for opens in passwd_opens), passwd_opens
