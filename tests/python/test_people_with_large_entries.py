"""Users and groups whose entries in the system's databases are larger than a first guess at their
size, named in the module's sentences and judged by the groups the system gives them at login.

As the superuser, in a child with a mount namespace of its own whose /etc is an overlay on the
machine's, the system's own tools make a lab group of 128 members whose entry is past 4 KiB, and a
user whose entry (a long comment) is past 4 KiB too, in 70 groups beside its own and the lab's:
past the 64 groups a first look at a user's groups makes room for. The machine's own databases are
never written, and the homes the tools make for the people are in that tmpfs too, so nothing is
left to put back however the test ends. Each look-up the module makes
of them is then met through a save: a user by number (the owner a sentence names), a group by
number (the group a sentence tells to join), and a user's groups at login, by its name (whether the
earlier owner of a replaced file keeps what it could do)."""

import grp
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest

import left_as_found
import other_users
import tavrolin
from other_users import as_user

pytestmark = [pytest.mark.same_under_every_cpython,
              pytest.mark.skipif(os.geteuid() != 0, reason="users and groups are made only by the superuser")]

ACQUISITION = tavrolin.Acquisition(tare_state="zeroed")
LAB = "tavrolin-lab"
WIDE = "tavrolin-wide"
# The longest names the tools take (32 characters), so that 128 of them pass 4 KiB.
MEMBERS = [f"tavrolin-lab-member-{n:03}-{'x' * 8}" for n in range(1, 129)]
COMMENT = "a comment a lab's records keep, " * 160
GROUPS_BESIDE = 70
# In no group but its own: a user the system has an entry for, as one asked to be added to a group
# must be (a number with none is no account to add).
STRANGER = "tavrolin-stranger"
ELSEWHERE = ", or write to another folder"


def made_people(at):
    """The lab, its members and the wide user made in an overlay on /etc whose changes are kept in a
    tmpfs mounted at `at`, with their homes there too (`at`/homes): a home named outside it, were it
    only /nonexistent, is one the tools make on the machine's own disk."""
    at.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tavrolin-test", str(at)], check=True)
    # A cache of the databases serving every namespace would answer from the machine's own.
    if pathlib.Path("/run/nscd").is_dir():
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tavrolin-test", "/run/nscd"], check=True)
    other_users.upper_layer(pathlib.Path("/etc"), at / "upper")
    (at / "work").mkdir()
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    f"lowerdir=/etc,upperdir={at / 'upper'},workdir={at / 'work'}", "/etc"], check=True)
    homes = at / "homes"
    homes.mkdir()
    # Each member with a group of its own, named as it is.
    listed = "".join(f"{name}:*:::a member:{homes / name}:/usr/sbin/nologin\n" for name in MEMBERS)
    other_users.databases_changed("newusers", input=listed)
    other_users.databases_changed("useradd", "-M", "-d", str(homes / WIDE), "-l", "-c", COMMENT,
                                  "-G", ",".join(MEMBERS[:GROUPS_BESIDE]), WIDE)
    other_users.databases_changed("useradd", "-M", "-d", str(homes / STRANGER), "-l", STRANGER)
    # Made last, so that it is listed after every group of the wide user.
    other_users.databases_changed("groupadd", LAB)
    other_users.databases_changed("gpasswd", "-M", ",".join(MEMBERS + [WIDE]), LAB)


def in_a_world_of_its_own(root, work):
    """What `work()` returns (JSON), run in a child whose mount namespace is its own, with the
    people made there (what the tools change kept under `root`)."""
    outside = os.stat("/proc/thread-self/ns/mnt").st_ino

    def made():
        # The overlay is mounted on /etc only where nobody else can see it.
        if not left_as_found.own_mounts() or os.stat("/proc/thread-self/ns/mnt").st_ino == outside:
            raise OSError("a mount namespace of its own could not be had")
        made_people(root / "etc")

    return other_users.returned_in_a_child(made, work, "with the people made")


def homes_elsewhere(root):
    """Each home the people's entries name outside `root`, the test's own folder, with how many are
    given it and whether the machine has it (in the child where they are made)."""
    found = {}
    for name in MEMBERS + [WIDE, STRANGER]:
        home = pwd.getpwnam(name).pw_dir
        if not home.startswith(f"{root}/"):
            found.setdefault(home, {"people": 0, "there": os.path.lexists(home)})["people"] += 1
    return found


def ids(user):
    """A user's number, its own group and its groups at login, as the system gives them."""
    entry = pwd.getpwnam(user)
    return entry.pw_uid, entry.pw_gid, os.getgrouplist(user, entry.pw_gid)


# Each case: what the folder and the file already there are, who saves, and the words the save
# ends with ("" where it saves).
CASES = {
    # The owner a refusal names, by its number. Write given to the others would not let the save
    # through: the owner, in the file's group, would keep only the group's read. Nor is the lab, which
    # both are in, a group to give the file: its folder, the superuser's own, shares no group with
    # anyone, so the owner is asked to save it, and the write its own replacement would take away said.
    "a user by number": dict(
        owner=WIDE, group=WIDE, mode=0o644, writer=MEMBERS[0],
        words="{target} is " + WIDE + "'s, and replacing it would make it this user's and take " + WIDE + "'s "
              "write away: ask " + WIDE + " to save it" + ELSEWHERE),
    # The group a refusal tells to join, by its number.
    "a group by number": dict(
        folder_group=LAB, folder_mode=0o770, writer=STRANGER,
        words="{folder} is root's, and this user may not enter it, so nothing is written in it, and what it holds, "
              "hidden from this user, is judged once this user may enter it: ask the superuser to add this user to "
              "group " + LAB + " (usermod -aG " + LAB + " " + STRANGER + "), whose members may enter {folder}, then "
              "log in again" + ELSEWHERE),
    # The earlier owner keeps its read and write through the lab, its 72nd group.
    "a user's groups at login": dict(owner=WIDE, group=LAB, mode=0o660, writer=MEMBERS[-1], words=""),
    # The earlier owner, in no group of the file's, would lose them; nor could its own save give its
    # new file that group: named, and its groups read, as the one who decides.
    "an owner by number with its groups": dict(
        owner=WIDE, group=MEMBERS[-1], mode=0o660, writer=MEMBERS[-1],
        words="{target} is not saved by this user, it is " + WIDE + "'s, of group " + MEMBERS[-1] +
              " and mode 0660, in {folder}, root's, of group root and mode 0777, and no steps anyone could take "
              "let this user's save through at once without changing what someone else may do: that is for " +
              WIDE + " to decide" + ELSEWHERE),
}


@pytest.fixture(scope="module")
def people():
    """The test's folder, and what the work with the people made there found: the sizes of their
    entries, what each case's save said, and the homes named outside the folder."""
    # Other users enter it: pytest's own folders are closed to them.
    root = pathlib.Path(tempfile.mkdtemp())
    root.chmod(0o755)

    def work():
        sizes = {"lab": len(",".join(grp.getgrnam(LAB).gr_mem)), "wide": len(pwd.getpwnam(WIDE).pw_gecos),
                 "groups": len(ids(WIDE)[2])}
        told = {}
        for name, case in CASES.items():
            folder = root / name.replace(" ", "-")
            folder.mkdir()
            at = folder
            if "folder_group" in case:
                os.chown(folder, 0, grp.getgrnam(case["folder_group"]).gr_gid)
                folder.chmod(case["folder_mode"])
                at = folder / "plates"
            else:
                folder.chmod(0o777)
                tavrolin.save_plate("lab", ACQUISITION, folder)
                os.chown(folder / "lab.toml", pwd.getpwnam(case["owner"]).pw_uid, grp.getgrnam(case["group"]).gr_gid)
                (folder / "lab.toml").chmod(case["mode"])
            uid, gid, groups = ids(case["writer"])
            told[name] = as_user(uid, groups, lambda: tavrolin.save_plate("lab", ACQUISITION, at), group=gid) or ""
        return sizes, told, homes_elsewhere(root)

    try:
        sizes, told, elsewhere = in_a_world_of_its_own(root, work)
    finally:
        shutil.rmtree(root)
    return root, sizes, told, elsewhere


def test_the_system_s_large_entries_are_read_whole(people):
    root, sizes, told, _ = people
    assert sizes["lab"] > 4096 and sizes["wide"] > 4096 and sizes["groups"] > 64, sizes
    wrong = []
    for name, case in CASES.items():
        folder = root / name.replace(" ", "-")
        words = case["words"].format(target=folder / "lab.toml", folder=folder)
        if not (told[name].endswith(words) if words else told[name] == ""):
            wrong.append(f"{name}: {told[name] or 'saved'}, where {words or 'it saves'} was due")
    assert not wrong, "\n".join(wrong)


def test_the_made_up_people_have_their_homes_in_the_test_s_own_folder(people):
    """Nothing of the people made is left on the machine: each home their entries name, which the
    tools make where it is missing, is in the test's own folder (judged by the entries, not by what
    the machine has, which others change)."""
    root, _, _, elsewhere = people
    assert elsewhere == {}, f"homes outside {root}, with whether the machine has them: {elsewhere}"
