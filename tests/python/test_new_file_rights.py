"""Files and folders the module makes carry the rights Python's own open() and os.makedirs()
give in the same folder: a folder's default ACL decides where it has one, the umask where it
has none."""

import contextlib
import os
import shutil
import stat
import subprocess

import pytest

import tavrolin

ACL = "system.posix_acl_access"
DEFAULT_ACL = "system.posix_acl_default"


@contextlib.contextmanager
def umask(mask):
    # The umask is this process's alone, and put back before the test ends: beside other
    # tests each runs in a worker process of its own, one test at a time, and no thread of
    # this one makes a file meanwhile (the hang watchdog only waits), so no other test meets
    # it and nothing but what the test makes is made under it.
    before = os.umask(mask)
    try:
        yield
    finally:
        os.umask(before)


def rights(path):
    """A path's mode and access ACL, as a reader of the folder meets them."""
    try:
        acl = os.getxattr(path, ACL)
    except OSError:
        acl = None
    return stat.S_IMODE(os.stat(path).st_mode), acl


def shared_folder(root, with_default_acl):
    """A lab's folder: setgid, and with `with_default_acl` the group's entry by default."""
    folder = root / ("acl" if with_default_acl else "plain")
    folder.mkdir()
    folder.chmod(0o2770)
    if with_default_acl:
        done = subprocess.run(["setfacl", "-m", "g:64011:rwx", "-d", "-m", "g:64011:rwx", str(folder)],
                              capture_output=True)
        if done.returncode != 0 or DEFAULT_ACL not in os.listxattr(folder):
            pytest.skip(f"no default ACL can be set here: {done.stderr.decode().strip()}")
    return folder


@pytest.mark.parametrize("mask", [0o022, 0o002, 0o077])
@pytest.mark.parametrize("with_default_acl", [True, False], ids=["default ACL", "no default ACL"])
def test_made_files_and_folders_have_the_rights_python_gives_them(one_trial_result, tmp_path, mask,
                                                                   with_default_acl):
    if shutil.which("setfacl") is None and with_default_acl:
        pytest.skip("setfacl (the acl package) is not installed")
    folder = shared_folder(tmp_path, with_default_acl)
    with umask(mask):
        with open(folder / "by-python.txt", "w"):
            pass
        os.makedirs(folder / "by-python" / "deeper")
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), folder / "plates")
        written = one_trial_result.write_csv(folder / "run" / "csv")
        try:
            import pyarrow  # noqa: F401
            written += one_trial_result.write_parquet(folder / "run" / "parquet")
        except ImportError:
            pass
    a_file = rights(folder / "by-python.txt")
    a_folder = rights(folder / "by-python")
    made = {name: rights(folder / name)
            for name in ["plates", "plates/p.toml", "run", "run/csv"]}
    made.update({os.path.relpath(path, folder): rights(path) for path in written})
    assert made == {name: (a_folder if name in ("plates", "run", "run/csv") else a_file)
                    for name in made}
    # Under a default ACL the group may write what the module made, as what Python made.
    if with_default_acl:
        assert a_file[0] & 0o060 == 0o060 and a_folder[0] & 0o070 == 0o070
