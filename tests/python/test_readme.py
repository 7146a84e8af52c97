import os
import pathlib
import re
import shutil
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def readme_ran(tmp_path, monkeypatch):
    """The README's code run in `tmp_path`, every block of the section in order, as one reader runs
    them one after another; the names it left. The code names paths from the project's root; its
    output lands in a folder of the test's."""
    for name in ("examples", "src"):
        (tmp_path / name).symlink_to(REPO / name)
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for number, code in enumerate(readme_blocks()):
        exec(compile(code, f"README.md block {number + 1}", "exec"), namespace)
    return namespace


def test_the_readme_code_runs_as_written(tmp_path, monkeypatch, capsys):
    pytest.importorskip("pyarrow", reason="the README's last line writes Parquet through pyarrow")
    readme_ran(tmp_path, monkeypatch)
    printed = capsys.readouterr().out
    assert "0.3507 meters" in printed
    assert "BatchRun(trials=1 of 1 found, computed=1, refused=0)" in printed
    assert (tmp_path / "batch-output" / "csv" / "run.json").is_file()
    assert (tmp_path / "batch-output" / "parquet" / "results.parquet").is_file()
    # A required parameter's refusal names what it takes; followed, the number is given.
    assert ("power.peak.instantaneous: parameter 'phase' is required and the registry gives it no "
            'default. It takes one of ["braking", "propulsion", "movement", "analysis_window"]\n'
            in printed)
    assert " watts by power.peak.instantaneous\n" in printed
    assert "\n5 0.35068" in printed and " meters\n" in printed
    assert "[Plate(name='lab-a', revision='content-db104a3c7ec5a234', is_complete=True" in printed
    assert "PlateProfile(name='lab-a', revision='content-db104a3c7ec5a234', superseded_members={}) True" in printed
    # The plate went where the README says, not into this machine's folder of plates.
    assert (tmp_path / "batch-output" / "plates").is_dir()
    # The count of samples without a number, then each rule that met one.
    assert "\n1\ntakeoff.threshold.absolute_force reads samples 1000 through 2278" in printed
    # Naming a rule settles nothing a batch asks declared: the steps in `resolved`,
    # then the numbers published more than one way.
    assert ("2 of 3 choices on this path are still to be made: Standing still, before the jump is still "
            "to be chosen, and 6 of 10 published rules for it force the choice; Start of the jump is "
            "still to be chosen, and 3 of 22 published rules for it force the choice\n") in printed
    assert ("2 of 2 values on this path are published more than one way and were not named: "
            "system_weight.duration is still to be chosen, and bwepoch.fixed_window was published 6 "
            "ways; movement_onset.k is still to be chosen, and onset.threshold.noise_relative was "
            "published 6 ways\n") in printed
    # A peak searched for in a window is withheld until a rule places the window.
    assert ("force.peak.gross states every choice behind a number, and analysis_window is still "
            "open\n2066.13 newtons by force.peak.gross\n") in printed
    # Misspelt names: no warning tells of them; they are where the README says.
    assert "\n[]\n['centr', 'kk', 'force_trem']\n" in printed


def readme_blocks():
    text = (REPO / "README.md").read_text()
    section = text.split("## Using it from Python", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


# Run from the project's root as the README says, the block's output lands
# where git does not list it as untracked.
def test_the_readme_output_folder_is_ignored_by_git():
    if shutil.which("git") is None or not (REPO / ".git").exists():
        pytest.skip("not a git checkout")
    code = "".join(readme_blocks())
    written = re.findall(r"\.write_(?:csv|parquet)\(\"([^\"]+)\"\)|plates_directory=\"([^\"]+)\"", code)
    written = [a or b for a, b in written]
    assert written
    for folder in written:
        checked = subprocess.run(["git", "-C", str(REPO), "check-ignore", "-q", folder + "/run.json"])
        assert checked.returncode == 0, f"git would list {folder} as untracked"


# What the README says a sample without a number leaves each kind of figure,
# tried on the example jump with one sample of the push without a number: a
# rule taking a window of samples names them; the impulse, and the takeoff
# velocity and jump heights drawn from it, name none and give the count.
def test_what_the_readme_says_a_missing_sample_leaves_each_kind_of_figure():
    import math

    import tavrolin

    text = " ".join((REPO / "README.md").read_text().split())
    assert ("a window it falls in), gives no number and names the samples it read and the first "
            "of them without one") in text
    assert ("a sum the sample falls in (the impulse) and what is worked out from it (the takeoff "
            "velocity, the jump heights) carry no number, and name no samples: `value()` of such "
            "a quantity tells how many samples of the recording carry no number") in text
    registry = tavrolin.Registry.load()
    values = [float(x) for x in (REPO / "examples" / "sample-cmj-1000hz.txt").read_text().split()]
    # In the push, where a takeoff held for 5 ms cannot hide: the takeoff stands.
    values[2000] = math.nan
    jump = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(values, 1000),
        weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
        onset=registry.method("onset.threshold.noise_relative").bind(),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(persistence_ms=5),
        derived={"jump_height.takeoff_frame":
                 registry.method("jumpheight.dj.box_height_as_drop_height").bind(box_height_m=1)})
    window = ("jumpheight.dj.box_height_as_drop_height reads samples 1491 through 2277, and 1 of "
              "787 samples carry no number; the first is sample 2000")
    count = ("of 3760 samples, 0 match the declared missing value and 1 carry no number, all kept "
             "where they are")
    told = {}
    for quantity in ("jump_height_from_takeoff_meters", "net_impulse_newton_seconds",
                     "takeoff_velocity_meters_per_second", "jump_height_from_flight_time_meters"):
        try:
            jump.value(quantity)
        except tavrolin.ParameterError as refused:
            told[quantity] = str(refused).split(" without a number: ", 1)[1]
    assert told == {"jump_height_from_takeoff_meters": window,
                    "net_impulse_newton_seconds": count,
                    "takeoff_velocity_meters_per_second": count}
    # The height the registry's default rule draws from the takeoff velocity.
    plain = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(values, 1000),
        weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
        onset=registry.method("onset.threshold.noise_relative").bind(),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(persistence_ms=5))
    with pytest.raises(tavrolin.ParameterError) as refused:
        plain.value("jump_height_from_takeoff_meters")
    assert str(refused.value).split(" without a number: ", 1)[1] == count


# The README's example of a file of two names is the refusal its own write_csv gives the file's
# owner, byte for byte (the project's root, where the README runs, named from there); and its
# command, pasted into sh there, makes the file one of its own while a copy the owner keeps at
# results.csv.copy stays as it is.
def test_the_readmes_file_of_two_names_is_refused_as_it_says_and_its_command_touches_nothing_beside(
        tmp_path, monkeypatch, capsys):
    pytest.importorskip("pyarrow", reason="the README's last line writes Parquet through pyarrow")
    text = " ".join((REPO / "README.md").read_text().split())
    said = re.search(r'For example, to the file\'s owner, after the example above \(a refusal names each file by its '
                     r'whole path, here shown from the project\'s root\): "(batch-output/csv/results\.csv has 2 names, .*?, or write '
                     r'to another folder)"', text)
    assert said, "the README's example of a file of two names is gone"
    namespace = readme_ran(tmp_path, monkeypatch)
    capsys.readouterr()
    folder = tmp_path / "batch-output" / "csv"
    os.link(folder / "results.csv", tmp_path / "second-name.csv")
    (folder / "results.csv.copy").write_text("an earlier copy, kept\n")
    with pytest.raises(ValueError) as refused:
        namespace["result"].write_csv("batch-output/csv")
    assert said[1] in str(refused.value).replace(f"{tmp_path}/", "")
    command = re.search(r"make it a file of its own \((.*)\), or write to another folder$", said[1])[1]
    before = {entry.name: (entry.inode(), pathlib.Path(entry.path).read_bytes()) for entry in os.scandir(folder)}
    subprocess.run(["sh", "-c", command], check=True)
    after = {entry.name: (entry.inode(), pathlib.Path(entry.path).read_bytes()) for entry in os.scandir(folder)}
    assert os.stat(folder / "results.csv").st_nlink == 1
    assert after["results.csv"][1] == before["results.csv"][1] == (tmp_path / "second-name.csv").read_bytes()
    del before["results.csv"], after["results.csv"]
    assert after == before
