"""What the suite makes for another user is that user's to reach, whatever the umask it runs under
and however private the folders its starter keeps: a superuser's umask may be 077, and its TMPDIR
in its own home (0700 on Debian) or any `mktemp -d`.

- The databases a test shows its children in an overlay on /etc (remedies.Accounts) are the
  machine's /etc to every user: the folder the overlay shows in place of /etc is the upper layer's
  own, so that layer is given /etc's owner and mode outright, never the umask's (under 077 /etc would
  be the superuser's alone, and a writer would meet every user and group by number).
- A process of the suite makes its temporary folders (left_as_found.begin) where every user may pass
  through to them, in a place every user may where the run's TMPDIR is private.
"""

import os
import stat
import subprocess
import sys

import pytest

import other_users
from remedies import Accounts

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = [pytest.mark.of_the_suite,
              pytest.mark.skipif(os.geteuid() != 0, reason="an overlay on /etc is mounted only by the superuser")]

USER, GROUP = 65582, 65583


@pytest.mark.parametrize("mask", [0o000, 0o022, 0o027, 0o077], ids=lambda mask: f"umask {mask:03o}")
def test_the_overlaid_etc_is_the_machine_s_to_every_user_under_any_umask(tmp_path, mask):
    folder = tmp_path / "databases"
    folder.mkdir()
    accounts = Accounts(folder, {USER: "overlaid"}, {GROUP: ("overlaid-lab", [USER])})
    machine = os.stat("/etc")

    def seen():
        etc = os.stat("/etc")
        with open("/etc/passwd") as passwd, open("/etc/group") as group:
            listed = [line.split(":")[0] for line in passwd.read().splitlines() + group.read().splitlines()]
        shown = (etc.st_uid, etc.st_gid, stat.S_IMODE(etc.st_mode))
        if shown != (machine.st_uid, machine.st_gid, stat.S_IMODE(machine.st_mode)):
            raise AssertionError(f"/etc shown as owner, group and mode {shown}")
        if "overlaid" not in listed or "overlaid-lab" not in listed:
            raise AssertionError(f"the databases list {listed[-3:]}")

    # The umask taken before the overlay is made, as a test's child takes it.
    assert other_users.as_user(USER, [USER, GROUP], seen, mask, enter=accounts.enter) is None


# A process beginning as each of the suite's does, in a TMPDIR under a folder of mode 0700: where it
# makes its temporary files, and whether `nobody` may make one there.
BEGUN = """
import os, subprocess, sys, tempfile
import left_as_found
left_as_found.begin()
place = tempfile.mkdtemp()
os.chmod(place, 0o1777)
made = subprocess.run(["touch", os.path.join(place, "nobody's")], user=65534, group=65534, extra_groups=[],
                      cwd="/", capture_output=True, text=True)
print(place.startswith(sys.argv[1]), made.returncode, made.stderr.strip())
"""


@pytest.mark.parametrize("mask", [0o022, 0o077], ids=lambda mask: f"umask {mask:03o}")
def test_a_process_of_the_suite_makes_its_temporary_folders_where_every_user_reaches_them(tmp_path, mask):
    private = tmp_path / "private"
    private.mkdir(mode=0o700)
    (private / "tmp").mkdir(mode=0o700)
    environment = dict(os.environ, TMPDIR=str(private / "tmp"),
                       PYTHONPATH=os.pathsep.join([os.path.dirname(__file__),
                                                   *filter(None, [os.environ.get("PYTHONPATH")])]))
    done = subprocess.run([sys.executable, "-c", BEGUN, str(private)], env=environment, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=60, preexec_fn=lambda: os.umask(mask))
    assert (done.returncode, done.stdout, done.stderr) == (0, "False 0 \n", "")
