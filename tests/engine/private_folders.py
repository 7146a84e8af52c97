"""The suite passes for a superuser who keeps what it makes to itself: under the umask 077 (which a
hardened machine gives root), with its temporary folder in a folder only it may enter, and the
checkout in such a folder too (as in root's own home, 0700 on Debian, or any `mktemp -d`). What the
suite makes there for another user must then be given that user's modes outright, and what that
user still cannot reach (the recordings beside the checkout) is a skip with its reason.

Run by ctest as Engine.TheSuitePassesInFoldersOnlyTheSuperuserEnters, as the superuser: in a mount
namespace of its own, the folder that holds the checkout is shown as a tmpfs of mode 0700 with each
of its entries bound back in place, so that every path the build compiled in stays as it was and
only the superuser may pass through it. There, under the umask 077 and with TMPDIR in a folder of
mode 0700, it runs a copy of the engine's program (of mode 0700, as a link under that umask leaves
it): a few of its tests that take on other users in its temporary folder, as the superuser, and the
whole program in the ordinary user's rerun; and the Python tests that show other users' databases
through an overlay on /etc. Exits 77 (skipped) where this run is an ordinary user's: nothing is then made for another.

Usage: private_folders.py <the engine's test program> <the folder the module is built in>"""

import concurrent.futures
import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
CHECKOUT = HERE.parents[1]
# The Python tests that make other users' databases in an overlay on /etc, a few rows of each: to
# keep the time down, the kernel's rights judged on one file system (tmpfs) of the four.
OVERLAID = [
    "tests/python/test_people_with_large_entries.py",
    "tests/python/test_refusal_lookups.py",
    "tests/python/test_plates.py::"
    "test_a_plate_a_member_may_not_replace_is_refused_in_one_sentence_naming_who_can_help",
    "tests/python/test_rights_the_kernel_grants.py::"
    "test_a_save_changes_nobody_s_rights_as_the_kernel_grants_them[tmpfs]",
    "tests/python/test_rights_the_kernel_grants.py::test_a_member_s_save_over_a_set_id_file_of_the_group_keeps_each_set_id_bit",
    "tests/python/test_rights_the_kernel_grants.py::"
    "test_the_superuser_s_save_in_a_sticky_folder_follows_no_neighbour_s_link_nor_writes_to_its_fifo",
]
# Tests of the engine's program that take on other users in folders they make in its temporary folder,
# run as the superuser.
AS_THE_SUPERUSER = ("Files.AFileItsOwnerMadeReadOnlyIsNotReplaced:Files.NoOtherUserReadsANewFileItsModeKeepsFromThem:"
                    "Files.AReplacedFileKeepsItsAclAndExtendedAttributes:KernelConformance.TheSetUpsLabsMet:"
                    "UnknownSetUps.AWayHundredsOfFoldersDeepIsJudgedWhole")
# Each run ends far within this: it bounds a hang.
LIMIT = 900


def private_namespace():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:
        raise OSError(ctypes.get_errno(), "no mount namespace of its own")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def shown_private(folder, held):
    """`folder`, in this namespace, as a folder only the superuser may enter, with the same entries:
    what it held is bound at `held` first, then each entry bound back over a tmpfs of mode 0700."""
    subprocess.run(["mount", "--rbind", str(folder), str(held)], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700,size=1m", "tavrolin-test", str(folder)], check=True)
    for entry in os.scandir(held):
        place = folder / entry.name
        if entry.is_symlink():
            os.symlink(os.readlink(entry.path), place)
            continue
        if entry.is_dir(follow_symlinks=False):
            place.mkdir()
        else:
            place.touch()
        subprocess.run(["mount", "--rbind", entry.path, str(place)], check=True)


def ran(what, command, **options):
    started = time.monotonic()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT,
                          **options)
    print(f"{what}: status {done.returncode} in {time.monotonic() - started:.0f} s")
    if done.returncode != 0:
        print(done.stdout[-20000:] + done.stderr[-30000:])
    return done


def inside(home, program, module):
    """The runs, in this process's own mount namespace, with the checkout's folder shown private."""
    private_namespace()
    held = home / "held"
    held.mkdir()
    shown_private(CHECKOUT.parent, held)
    for folder in (CHECKOUT.parent, home):
        mode = os.stat(folder).st_mode & 0o7777
        assert mode == 0o700, f"{folder} has the mode {mode:o}, not 700"
    os.umask(0o077)
    temporary = home / "tmp"
    temporary.mkdir()
    copy = home / "tavrolin_tests"
    shutil.copyfile(program, copy)
    copy.chmod(0o700)
    environment = dict(os.environ, TMPDIR=str(temporary))
    superuser = ran("the superuser's tests of other users",
                    [str(copy), "--gtest_brief=1", f"--gtest_filter={AS_THE_SUPERUSER}"], env=environment)
    overlaying = dict(environment,
                      PYTHONPATH=os.pathsep.join([module, *filter(None, [os.environ.get("PYTHONPATH")])]))
    # The rerun and the overlaid tests share nothing (the one runs as that user in folders of its own,
    # the other as the superuser, each child's /etc its own): side by side, the test takes the longer's time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as both:
        rerunning = both.submit(ran, "the ordinary user's rerun",
                                [sys.executable, str(HERE / "as_an_ordinary_user.py"), str(copy)], env=environment)
        overlaid = both.submit(ran, "the tests that overlay /etc",
                               [sys.executable, "-m", "pytest", "-q", "-rfEs", "-p", "no:cacheprovider", *OVERLAID],
                               cwd=CHECKOUT, env=overlaying).result()
        rerun = rerunning.result()
    # A filter that named no test would pass having run nothing.
    ran_them = superuser.returncode == 0 and f"[  PASSED  ] {AS_THE_SUPERUSER.count(':') + 1} tests." in superuser.stdout
    return 0 if ran_them and rerun.returncode == 0 and overlaid.returncode == 0 else 1


def mounted_under(folder):
    return [line.split()[4] for line in pathlib.Path("/proc/self/mountinfo").read_text().splitlines()
            if line.split()[4] == str(folder) or line.split()[4].startswith(f"{folder}/")]


def main(program, module):
    if os.geteuid() != 0:
        print("only the superuser makes for other users what they cannot reach")
        return 77
    if CHECKOUT.parent == pathlib.Path("/"):
        print(f"the checkout {CHECKOUT} lies in /, which cannot be shown private and stay the system's")
        return 77
    # Where the superuser's own home would be: a folder of mode 0700.
    home = pathlib.Path(tempfile.mkdtemp(prefix="tavrolin-private-"))
    try:
        # The folders bound under it are seen by that child alone, so that none is removed with it here;
        # the child ends with this process.
        child = subprocess.run([sys.executable, __file__, "--inside", str(home), program, module],
                               stdin=subprocess.DEVNULL, timeout=2 * LIMIT,
                               preexec_fn=lambda: ctypes.CDLL(None).prctl(1, 9))  # PR_SET_PDEATHSIG, SIGKILL
        return child.returncode
    finally:
        if bound := mounted_under(home):
            sys.exit(f"{bound} mounted here: {home} left in place, lest what is bound there be removed")
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        sys.exit(inside(pathlib.Path(sys.argv[2]), *sys.argv[3:]))
    sys.exit(main(*sys.argv[1:]))
