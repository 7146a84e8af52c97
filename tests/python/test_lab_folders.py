"""Each lab folder the README sets up works for every member as the README says: run as its
owner, the lab's members and a user not yet in the group, each refusal's remedy followed as
written by the one it names, until the save is made."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile

import pytest

import tavrolin
from other_users import as_user, parquet_writer

REPO = pathlib.Path(__file__).resolve().parents[2]
LAB, OWNER, MEMBER, OUTSIDER = 65550, 65551, 65552, 65553

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="files of other users are made only by the superuser")


def lab_section():
    text = (REPO / "README.md").read_text()
    return text.split("## Where written files stay whole", 1)[1].split("\n## ", 1)[0]


def set_ups():
    """Each set-up the README's lab section offers, as the commands its owner runs."""
    section = lab_section()
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    lines = [line.split("#", 1)[0].strip() for line in block.splitlines()]
    lines = [line for line in lines if line]
    alone = re.search(r"A default ACL without the set-group-ID bit \(`([^`]+)` alone\)", section).group(1)
    return {"set-group-ID": lines[:2], "set-group-ID and default ACL": lines, "default ACL alone": [alone]}


SET_UPS = set_ups()


def as_owner_runs(commands, folder):
    """The README's commands, `lab` and `results` being this test's, run by the folder's owner."""
    def run():
        for command in commands:
            words = [re.sub(r"\blab\b", str(LAB), word) for word in shlex.split(command)]
            words = [str(folder) if word == "results" else word for word in words]
            subprocess.run(words, check=True, capture_output=True)
    return as_user(OWNER, [LAB], run)


# Each remedy a refusal can name in a lab's folder, and what following it as written does:
# the user named acts on the file or folder named.
REMEDIES = [
    ("join the group",
     r"ask for this user to be added to group (?P<group>\d+), whose members may [a-z ]+, then log in again",
     lambda m, groups, user: groups[user].append(int(m["group"]))),
    ("write to a file",
     r"(?P<path>\S+) is (?P<owner>\d+)'s, and this user may not write it, so it is not replaced: ask "
     r"(?P=owner) for write permission",
     lambda m, groups, user: as_chmod(int(m["owner"]), groups, m["path"], 0o020)),
    ("files in a folder",
     r"\S+ is not written, as this user may not create files in (?P<path>\S+): ask the folder's owner for "
     r"write permission",
     lambda m, groups, user: as_chmod(os.stat(m["path"]).st_uid, groups, m["path"], 0o020)),
    ("folders in a folder",
     r"\S+ is not made, as this user may not create folders in (?P<path>\S+): ask (?P<owner>\d+) for write "
     r"permission",
     lambda m, groups, user: as_chmod(int(m["owner"]), groups, m["path"], 0o020)),
    ("the lab's group",
     r"(?P<path>\S+) belongs to group \d+, which this user is not in, so a new file could not be given it: ask "
     r"(?P<owner>\d+) to give it a group this user is in \(chgrp\)(?:, and the owner of (?P<folder>\S+) to give "
     r"the folder that group and make it set-group-ID \(chgrp, chmod g\+s\), so that new files there take it)?, "
     r"or write to another folder",
     lambda m, groups, user: given_the_lab(m, groups)),
]


def as_chmod(user, groups, path, bits):
    assert as_user(user, groups.get(user, []), lambda: os.chmod(path, os.stat(path).st_mode & 0o7777 | bits)) is None


def given_the_lab(m, groups):
    owner = int(m["owner"])
    assert as_user(owner, groups[owner], lambda: os.chown(m["path"], -1, LAB)) is None
    if m["folder"]:
        folder = m["folder"]
        holder = os.stat(folder).st_uid
        assert as_user(holder, groups[holder], lambda: os.chown(folder, -1, LAB)) is None
        as_chmod(holder, groups, folder, 0o2000)


def saved(user, groups, call, met, mask):
    """`call` made by `user` under `mask`, each refusal's remedy followed in turn; the remedies
    met, in `met`, by name."""
    for _ in range(60):
        told = as_user(user, groups[user], call, mask)
        if told is None:
            return
        for name, pattern, follow in REMEDIES:
            found = re.search(pattern, told)
            if found:
                met.append(name)
                follow(found, groups, user)
                break
        else:
            pytest.fail(f"no remedy to follow in: {told}")
    pytest.fail("a save that never succeeds")


def calls(result, folder):
    out = {
        "save_plate": lambda: tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"),
                                                  folder / "plates"),
        "write_csv": lambda: result.write_csv(folder / "run"),
    }
    write_parquet = parquet_writer(result)
    if write_parquet is not None:
        out["write_parquet"] = lambda: write_parquet(folder / "parquet")
    return out


# What each user meets, saving in turn, as the README says: under the usual umask 022 the
# set-group-ID folder alone asks for the group's write on what a colleague made; the default
# ACL alone asks for the lab's group on it; a user not in the group is asked to join it.
EXPECTED = {
    "set-group-ID": {"owner": set(), "member": {"write to a file", "files in a folder"},
                     "outsider": {"join the group"}},
    "set-group-ID and default ACL": {"owner": set(), "member": set(), "outsider": {"join the group"}},
    "default ACL alone": {"owner": set(), "member": {"the lab's group"},
                          "outsider": {"join the group"}},
}


@pytest.mark.parametrize("mask", [0o022, 0o002], ids=["umask 022", "umask 002"])
@pytest.mark.parametrize("set_up", list(SET_UPS))
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_each_lab_set_up_works_for_each_user_as_the_readme_says(one_trial_result, set_up, call, mask):
    if "setfacl" in " ".join(SET_UPS[set_up]) and shutil.which("setfacl") is None:
        pytest.skip("setfacl (the acl package) is not installed")
    root = pathlib.Path(tempfile.mkdtemp())
    try:
        root.chmod(0o755)
        folder = root / "results"
        folder.mkdir()
        os.chown(folder, OWNER, OWNER)
        folder.chmod(0o770)
        told = as_owner_runs(SET_UPS[set_up], folder)
        if told is not None and "Operation not supported" in told:
            pytest.skip(f"this file system keeps no ACL: {told}")
        assert told is None
        todo = calls(one_trial_result, folder)
        if call not in todo:
            pytest.skip("pyarrow is not installed")
        groups = {OWNER: [LAB], MEMBER: [LAB], OUTSIDER: []}
        met = {}
        for name, user in [("owner", OWNER), ("member", MEMBER), ("outsider", OUTSIDER)]:
            met[name] = []
            saved(user, groups, todo[call], met[name], mask)
        # Under umask 002 the group may write what each member makes in the set-group-ID folder.
        expected = dict(EXPECTED[set_up])
        if set_up == "set-group-ID" and mask == 0o002:
            expected["member"] = set()
        assert {name: set(kinds) for name, kinds in met.items()} == expected
        # The group a user is asked to join is the lab's, not the folder owner's own.
        assert groups[OUTSIDER] == [LAB]
        # Whoever saved last, the owner saves again with nothing asked.
        again = []
        saved(OWNER, groups, todo[call], again, mask)
        assert again == []
        # A file the owner makes anew is one every member may replace as the README says: what the
        # set-group-ID folder (given by the set-up, or by a remedy) gives it, and the umask or the
        # default ACL leaves the group.
        removed = {"save_plate": "plates/p.toml", "write_csv": "run/results.csv",
                   "write_parquet": "parquet/results.parquet"}[call]
        assert as_user(OWNER, groups[OWNER], lambda: os.remove(folder / removed)) is None
        again = []
        saved(OWNER, groups, todo[call], again, mask)
        assert again == []
        saved(MEMBER, groups, todo[call], again, mask)
        assert set(again) == ({"write to a file"} if set_up == "set-group-ID" and mask == 0o022 else set())
        # Every file made or replaced is the lab's, where the folder gives its group or was made to.
        for at, _, files in os.walk(folder):
            for name in files:
                assert os.stat(os.path.join(at, name)).st_gid == LAB, os.path.join(at, name)
    finally:
        shutil.rmtree(root)
