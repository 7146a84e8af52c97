"""An engine test process stopped any way leaves the machine as it found it.

The test program, given --mount-and-wait, mounts a tmpfs and an ext4 on a loop device in its TMPDIR
as the tests of files do and waits; its process group is stopped there by each signal that ends a
test run (SIGTERM as ctest's timeout or a service manager stops it, SIGHUP as a closed terminal,
SIGINT, SIGKILL), and once it has ended nothing of it is left: no mount under its TMPDIR in the
namespace it was started from (whose mounts are shared, as systemd makes a machine's), no loop device
of an image there, and nothing in its TMPDIR. So is the ordinary user's rerun of the program
(as_an_ordinary_user.py), stopped by each of them while the copy it made runs as `nobody`: once it
has ended, neither the folder it made for the copy nor the copy is left. Run by ctest as
Engine.StoppedTestsLeaveTheMachineAsFound; exits 77 (skipped) where this user may not mount."""

import ctypes
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# How long what is awaited may take to be seen before the check fails: far beyond what it takes
# on a busy machine.
SEEN_WITHIN = 60


def left(folder):
    found = []
    for line in pathlib.Path("/proc/self/mountinfo").read_text().splitlines():
        if line.split()[4].startswith(str(folder)):
            found.append(f"the mount {line.split()[4]}")
    for device in pathlib.Path("/sys/block").glob("loop*"):
        try:
            backing = (device / "loop" / "backing_file").read_text().strip()
        except OSError:
            continue
        if backing.startswith(str(folder)):
            found.append(f"the loop device /dev/{device.name} of {backing}")
    found += [f"{entry} in its temporary folder" for entry in sorted(folder.iterdir())]
    return found


def put_back(folder):
    """What a failing check found left, undone, so that the check leaves the machine as it was."""
    for line in reversed(pathlib.Path("/proc/self/mountinfo").read_text().splitlines()):
        if line.split()[4].startswith(str(folder)):
            subprocess.run(["umount", "-l", line.split()[4]], capture_output=True)
    for device in pathlib.Path("/sys/block").glob("loop*"):
        try:
            if (device / "loop" / "backing_file").read_text().startswith(str(folder)):
                subprocess.run(["losetup", "-d", f"/dev/{device.name}"], capture_output=True)
        except OSError:
            continue
    # The file flagged immutable, where nothing cleared its flag.
    subprocess.run(["chattr", "-R", "-i", str(folder)], capture_output=True)
    shutil.rmtree(folder, ignore_errors=True)


def stopped_by(program, name):
    """What a test process stopped by signal `name` while it has file systems mounted left."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="tavrolin-stopped-"))
    try:
        test = subprocess.Popen([program, "--mount-and-wait"], env=dict(os.environ, TMPDIR=str(folder)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        try:
            told = test.stdout.readline()
            if told != b"mounted\n":
                return [f"the test program mounted nothing: {told!r}, status {test.wait()}"]
            os.killpg(test.pid, getattr(signal, name))
            test.wait(SEEN_WITHIN)
        finally:
            test.kill()
            test.wait()
        deadline = time.monotonic() + SEEN_WITHIN
        while (found := left(folder)) and time.monotonic() < deadline:
            time.sleep(0.05)
        return found
    finally:
        put_back(folder)


def at_their_defaults():
    """In a child, before it runs its program: the signals a stop sends at their defaults, as a
    terminal starts a program, though this run was started with them ignored (nohup, a script's
    background job), which a program inherits."""
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, signal.SIG_DFL)


def rerun_stopped_by(program, name):
    """What the ordinary user's rerun of the program, stopped by signal `name` (to it alone: its
    process group's would reach the copy too) while the copy runs, left: its folder, and any process
    still running the copy."""
    rerun = subprocess.Popen([sys.executable, str(pathlib.Path(__file__).with_name("as_an_ordinary_user.py")), program],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True, preexec_fn=at_their_defaults)
    try:
        told = rerun.stdout.readline().decode()
        if not told.startswith("running ") or not told.endswith(" as user 65534\n"):
            return [f"the rerun did not tell that the copy runs: {told!r}, status {rerun.wait()}"]
        folder = pathlib.Path(told.split(" ")[1]).parent
        os.kill(rerun.pid, getattr(signal, name))
        rerun.wait(SEEN_WITHIN)
    finally:
        rerun.kill()
        rerun.wait()

    def found():
        running = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{entry}/exe").startswith(f"{folder}/"):
                    running.append(f"process {entry} running the copy")
            except OSError:
                continue
        return running + ([f"the folder {folder}"] if folder.exists() else [])

    deadline = time.monotonic() + SEEN_WITHIN
    while (left := found()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return left


def shared_mounts():
    """This process in a mount namespace of its own whose mounts are shared, as systemd makes a
    machine's: one copied from it passes back what is mounted in it unless it is made private."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:
        return False
    subprocess.run(["mount", "--make-rshared", "/"], check=True)
    return True


def main():
    # losetup where Debian puts it, which a superuser's PATH from a plain `su` leaves out.
    path = os.environ.get("PATH", os.defpath).split(os.pathsep)
    os.environ["PATH"] = os.pathsep.join(path + [f for f in ("/usr/local/sbin", "/usr/sbin", "/sbin") if f not in path])
    if os.geteuid() != 0 or not shared_mounts():
        print("mounts are made only by the superuser")
        return 77
    failed = False
    for name in ("SIGTERM", "SIGHUP", "SIGINT", "SIGKILL"):
        found = stopped_by(sys.argv[1], name)
        print(f"{name}: " + ("; ".join(found) + " left" if found else "nothing left"))
        failed |= bool(found)
    for name in ("SIGTERM", "SIGHUP", "SIGINT", "SIGKILL"):
        found = rerun_stopped_by(sys.argv[1], name)
        print(f"the ordinary user's rerun, {name}: " + ("; ".join(found) + " left" if found else "nothing left"))
        failed |= bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
