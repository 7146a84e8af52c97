import pathlib
import re
import shutil
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def test_the_readme_code_runs_as_written(tmp_path, monkeypatch, capsys):
    pytest.importorskip("pyarrow", reason="the README's last line writes Parquet through pyarrow")
    text = (REPO / "README.md").read_text()
    section = text.split("## Using it from Python", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    # The code names paths from the project's root; its output lands in a folder of the test's.
    for name in ("examples", "src"):
        (tmp_path / name).symlink_to(REPO / name)
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "README.md", "exec"), {})
    printed = capsys.readouterr().out
    assert "0.3507 meters" in printed
    assert "BatchRun(trials=1 of 1 found, computed=1, refused=0)" in printed
    assert (tmp_path / "batch-output" / "csv" / "run.json").is_file()
    assert (tmp_path / "batch-output" / "parquet" / "results.parquet").is_file()


# Run from the project's root as the README says, the block's output lands
# where git does not list it as untracked.
def test_the_readme_output_folder_is_ignored_by_git():
    if shutil.which("git") is None or not (REPO / ".git").exists():
        pytest.skip("not a git checkout")
    text = (REPO / "README.md").read_text()
    code = re.search(r"```python\n(.*?)```", text.split("## Using it from Python", 1)[1], re.S).group(1)
    written = re.findall(r"\.write_(?:csv|parquet)\(\"([^\"]+)\"\)", code)
    assert written
    for folder in written:
        checked = subprocess.run(["git", "-C", str(REPO), "check-ignore", "-q", folder + "/run.json"])
        assert checked.returncode == 0, f"git would list {folder} as untracked"
