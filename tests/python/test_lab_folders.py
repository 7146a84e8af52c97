"""Each lab folder the README sets up works for every member as the README says: run as its
owner, the lab's members and a user not yet in the group (each named in the system's databases),
each refusal's remedies followed as written by the ones it names, and the save then made in that
one round."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile

import pytest

import tavrolin
from other_users import parquet_writer
from remedies import Accounts, World, follow

REPO = pathlib.Path(__file__).resolve().parents[2]
LAB, OWNER, MEMBER, OUTSIDER = 65550, 65551, 65552, 65553
# As the system's databases name them, for the sentences to name them so.
USERS = {OWNER: "lead", MEMBER: "member", OUTSIDER: "outsider"}

pytestmark = [pytest.mark.same_under_every_cpython,
              pytest.mark.skipif(os.geteuid() != 0, reason="files of other users are made only by the superuser")]


def lab_section():
    text = (REPO / "README.md").read_text()
    return text.split("## Shared folders: a lab", 1)[1].split("\n## ", 1)[0]


def set_ups():
    """Each set-up the README's lab section offers, as the commands its owner runs."""
    section = lab_section()
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    lines = [line.split("#", 1)[0].strip() for line in block.splitlines()]
    lines = [line for line in lines if line]
    alone = re.search(r"A default ACL without the set-group-ID bit \(`([^`]+)` alone\)", section).group(1)
    return {"set-group-ID": lines[:2], "set-group-ID and default ACL": lines, "default ACL alone": [alone]}


SET_UPS = set_ups()


def as_owner_runs(world, commands, folder):
    """The README's commands, `results` being this test's folder, run by the folder's owner."""
    def run():
        for command in commands:
            words = [str(folder) if word == "results" else word for word in shlex.split(command)]
            subprocess.run(words, check=True, capture_output=True)
    return world.run(OWNER, run)


# What a refusal in a lab's folder is about, by its statements.
KINDS = [
    ("join the group", r"ask the superuser to add this user to group (\w+) \(usermod -aG \1 \w+\), whose members may"),
    ("write to a file", r"\S+ (?:is|are) \w+'s, and this user may not write"),
    ("files in a folder", r"is not written, as this user may not create files in"),
    ("the lab's group", r"belongs? to group \w+, which this user is not in"),
    ("the maker's save", r"ask \w+ to save (?:it|them)"),
]


HIDDEN = "hidden from this user, is judged once this user may enter it"


def saved(world, user, call, met, mask):
    """`call` made by `user` under `mask`, on the machine as a stock install has it: where it is
    refused, every remedy the one sentence names is followed by whom it names, and the save then
    made in that one round; what the sentence was about is added to `met`, by name."""
    world.call = lambda folder: call()
    told = world.run(user, call, mask, stock=True)
    if told is None:
        return
    met.extend(name for name, pattern in KINDS if re.search(pattern, told))
    assert met, f"a refusal about nothing this test knows: {told}"
    did = follow(world, user, told, None)
    if did.saved_by is not None:
        # Another's save settles it: made by the one it names, as the sentence says.
        return
    if did.decided_by is not None:
        # What the sentence leaves to someone's decision is not this round's: it said so.
        met.append("the maker's decision")
        return
    again = world.run(user, call, mask, stock=True)
    if again is not None and HIDDEN in told:
        # What a folder this user could not enter holds was judged once it could, as the sentence said.
        saved(world, user, call, met, mask)
        return
    assert again is None, f"refused {told!r}, followed, then refused again: {again!r}"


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
# set-group-ID folder alone asks the maker of what a colleague saves over to save it (a chmod
# there would act on whatever another member had put in the file's place), and so does a user
# not in the group once it has joined; the default ACL alone asks for the lab's group on it,
# each time a file is made anew; a user not in the group is asked to join it.
EXPECTED = {
    "set-group-ID": {"owner": set(), "member": {"the maker's save"},
                     "outsider": {"join the group", "the maker's save"}},
    "set-group-ID and default ACL": {"owner": set(), "member": set(), "outsider": {"join the group"}},
    "default ACL alone": {"owner": set(), "member": {"the maker's save"},
                          "outsider": {"join the group", "the maker's save"}},
}


# What a member meets over a file its owner made anew, by set-up and umask; nothing where not named.
AGAIN = {("set-group-ID", 0o022): {"the maker's save"},
         ("default ACL alone", 0o022): {"the maker's save"},
         ("default ACL alone", 0o002): {"the maker's save"}}
# What a member meets in a later run's folder its owner made: any member may put a folder of its
# own in the place of that folder, in the lab's folder every member may write, so no command of
# the maker's acts on what it names there, and the maker is asked to save.
LATER = {("set-group-ID", 0o022): {"the maker's save"},
         ("default ACL alone", 0o022): {"the maker's save"},
         ("default ACL alone", 0o002): {"the maker's save"}}


@pytest.mark.parametrize("mask", [0o022, 0o002], ids=["umask 022", "umask 002"])
@pytest.mark.parametrize("set_up", list(SET_UPS))
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_each_lab_set_up_works_for_each_user_as_the_readme_says(one_trial_result, tmp_path, set_up, call, mask):
    if "setfacl" in " ".join(SET_UPS[set_up]) and shutil.which("setfacl") is None:
        pytest.skip("setfacl (the acl package) is not installed")
    root = pathlib.Path(tempfile.mkdtemp())
    try:
        root.chmod(0o755)
        databases = tmp_path / "databases"
        databases.mkdir()
        world = World(Accounts(databases, USERS, {LAB: ("lab", [OWNER, MEMBER])}),
                      {OWNER: [OWNER, LAB], MEMBER: [MEMBER, LAB], OUTSIDER: [OUTSIDER]}, None)
        folder = root / "results"
        folder.mkdir()
        os.chown(folder, OWNER, OWNER)
        folder.chmod(0o770)
        told = as_owner_runs(world, SET_UPS[set_up], folder)
        if told is not None and "Operation not supported" in told:
            pytest.skip(f"this file system keeps no ACL: {told}")
        assert told is None
        todo = calls(one_trial_result, folder)
        if call not in todo:
            pytest.skip("pyarrow is not installed")
        met = {}
        for name, user in [("owner", OWNER), ("member", MEMBER), ("outsider", OUTSIDER)]:
            met[name] = []
            saved(world, user, todo[call], met[name], mask)
        # Under umask 002 the group may write what each member makes in the set-group-ID folder.
        expected = dict(EXPECTED[set_up])
        if set_up == "set-group-ID" and mask == 0o002:
            expected["member"] = set()
            expected["outsider"] = {"join the group"}
        assert {name: set(kinds) for name, kinds in met.items()} == expected
        # The group a user is asked to join is the lab's, not the folder owner's own.
        assert sorted(world.session[OUTSIDER]) == sorted([OUTSIDER, LAB])
        # Whoever saved last, the owner saves again with nothing asked.
        again = []
        saved(world, OWNER, todo[call], again, mask)
        assert again == []
        # A file the owner makes anew is one every member may replace as the README says: what the
        # set-group-ID folder (given by the set-up, or by a remedy) gives it, and the umask or the
        # default ACL leaves the group.
        removed = {"save_plate": "plates/p.toml", "write_csv": "run/results.csv",
                   "write_parquet": "parquet/results.parquet"}[call]
        assert world.run(OWNER, lambda: os.remove(folder / removed)) is None
        again = []
        saved(world, OWNER, todo[call], again, mask)
        assert again == []
        saved(world, MEMBER, todo[call], again, mask)
        assert set(again) == AGAIN.get((set_up, mask), set())
        # A later run's folder, made by the owner: what a remedy asked of the lab's folder settles it
        # too, so a member saves there with nothing asked.
        later = calls(one_trial_result, folder / "later")[call]
        again = []
        saved(world, OWNER, later, again, mask)
        saved(world, MEMBER, later, again, mask)
        # Of a set too: every file's chmod is asked before the folder's, which opens the folder
        # to the group, so that none acts on what a member could have put in a file's place.
        assert set(again) == LATER.get((set_up, mask), set())
        # Every file made or replaced is the lab's where the folder gives its group. Under a default
        # ACL alone the maker saves what a member could not, and its file is of the maker's group.
        for at, _, files in os.walk(folder):
            for name in files:
                if "set-group-ID" in set_up:
                    assert os.stat(os.path.join(at, name)).st_gid == LAB, os.path.join(at, name)
    finally:
        shutil.rmtree(root)
