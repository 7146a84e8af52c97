import math
import os
import pathlib

import pytest

import tavrolin

DATA = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data"
needs_data = pytest.mark.skipif(not DATA.is_dir(), reason=f"the shared recordings are not at {DATA}")


def read(path, **overrides):
    arguments = dict(sample_rate_hz=1000, delimiter=",", force_column=0)
    arguments.update(overrides)
    return tavrolin.read_force_file(path, **arguments)


# ---------------------------------------------------------------------------
# The real recordings.

@needs_data
@pytest.mark.parametrize("name", [
    "cmj-single-plate-1000hz.txt", "squat-jump-single-plate-1000hz.txt",
    "drop-jump-single-plate-1000hz.txt"])
def test_single_column_recordings(name):
    path = DATA / name
    lines = path.read_text().split("\n")  # no final newline: 5,000 rows
    trial = read(path, delimiter="whitespace")
    assert trial.sample_count == 5000
    assert trial.force_newtons[0] == float(lines[0])
    assert trial.force_newtons[-1] == float(lines[-1])
    assert repr(trial.read_report) == (
        f"ReadReport(source='{path}', delimiter=\"whitespace\", force_column=0, rows_read=5000, "
        "columns_per_row=1, blank_lines_skipped=0)")
    # A NUL delimiter reads each whole line as the one value.
    assert read(path, delimiter="\0").force_newtons == trial.force_newtons


@needs_data
@pytest.mark.parametrize("name,delimiter,label,rows", [
    ("cmj-two-plates-1000hz.txt", "\t", '"\\t"', 5000),
    ("two-plate-cmj.csv", ",", '","', 5589),
])
def test_two_plate_recordings_by_column_index(tmp_path, name, delimiter, label, rows):
    source = (DATA / name).read_text()
    header, body = source.split("\n", 1)
    # The header is refused as what it is: a field that is not a number.
    with pytest.raises(tavrolin.ParameterError) as caught:
        read(DATA / name, delimiter=delimiter, force_column=1)
    second = header.split(delimiter)[1].strip()
    assert caught.value.code == "parameter_not_finite"
    assert caught.value.line_number == 1.0
    assert str(caught.value) == f'column index 1 reads "{second}" on line 1, which is not a number'
    # Without it each plate is one column.
    path = tmp_path / name
    path.write_text(body)
    rows_text = [line.split(delimiter) for line in body.splitlines() if line.strip()]
    for column in (0, 1):
        trial = read(path, delimiter=delimiter, force_column=column)
        assert trial.sample_count == rows
        assert trial.force_newtons[:3] == [float(r[column]) for r in rows_text[:3]]
        report = trial.read_report
        assert (report.force_column, report.rows_read, report.columns_per_row) == (column, rows, 2)
        assert repr(report) == (
            f"ReadReport(source='{path}', delimiter={label}, force_column={column}, "
            f"rows_read={rows}, columns_per_row=2, blank_lines_skipped=0)")
    with pytest.raises(tavrolin.TrialError) as caught:
        read(path, delimiter=delimiter, force_column=2)
    assert caught.value.code == "column_not_found"
    assert str(caught.value) == (
        "no column named column index 2, and the file carries column index 0, column index 1")


@needs_data
def test_a_wide_export_whose_shorter_trials_end_in_empty_cells(tmp_path):
    body = (DATA / "four-jumps-two-plates-wide.csv").read_text().split("\n", 1)[1]
    path = tmp_path / "wide.csv"
    path.write_text(body)
    lines = body.splitlines()
    for column in range(8):
        fields = [line.split(",")[column].strip() for line in lines]
        empty = [i for i, field in enumerate(fields) if field == ""]
        if not empty:
            trial = read(path, force_column=column)
            assert trial.sample_count == len(lines)
            assert trial.read_report.columns_per_row == 8
            continue
        # An empty cell is a field that is not a number, reported on its line.
        with pytest.raises(tavrolin.ParameterError) as caught:
            read(path, force_column=column)
        assert caught.value.named_value == ""
        assert caught.value.line_number == empty[0] + 1
        assert str(caught.value) == (
            f'column index {column} reads "" on line {empty[0] + 1}, which is not a number')


# A spreadsheet's "UTF-8" export opens with a byte-order mark; the file reads
# as the same column without one.
@pytest.mark.parametrize("source", [
    pathlib.Path(__file__).resolve().parents[2] / "examples" / "sample-cmj-1000hz.txt",
    pytest.param(DATA / "cmj-single-plate-1000hz.txt", marks=needs_data),
])
@pytest.mark.parametrize("delimiter", ["whitespace", ",", "\0"])
def test_a_byte_order_mark_before_the_first_line_is_not_read(tmp_path, source, delimiter):
    marked = tmp_path / "marked.txt"
    marked.write_text(source.read_text(), encoding="utf-8-sig")
    assert marked.read_bytes().startswith(b"\xef\xbb\xbf")
    plain = read(source, delimiter=delimiter)
    trial = read(marked, delimiter=delimiter)
    assert trial.force_newtons == plain.force_newtons
    assert repr(trial.read_report) == repr(plain.read_report).replace(str(source), str(marked))


# ---------------------------------------------------------------------------
# Edge cases on small files.

@pytest.mark.parametrize("delimiter,text,label", [
    (",", "1,10\n2,20\n", '","'),
    ("\t", "1\t10\n2\t20\n", '"\\t"'),
    ("whitespace", "1  \t 10\n2 20\n", '"whitespace"'),
    ("é", "1é10\n2é20\n", '"é"'),
    ("😀", "1😀10\n2😀20\n", '"😀"'),
    ("\u0301", "1\u030110\n2\u030120\n", '"\\u{301}"'),
    ("\x1f", "1\x1f10\n2\x1f20\n", '"\\u{1f}"'),
])
def test_delimiters(tmp_path, delimiter, text, label):
    path = tmp_path / "trace.txt"
    path.write_text(text, encoding="utf-8")
    trial = read(path, delimiter=delimiter, force_column=1)
    assert trial.force_newtons == [10.0, 20.0]
    assert repr(trial.read_report).startswith(f"ReadReport(source='{path}', delimiter={label}, ")


@pytest.mark.parametrize("delimiter,shown", [("", '""'), ("ab", "ab"), ("Whitespace", "Whitespace"),
                                             (",,", ",,"), ("  ", '"  "'), ("\t\t", '"\\t\\t"')])
def test_delimiters_refused(tmp_path, delimiter, shown):
    with pytest.raises(tavrolin.ParameterError) as caught:
        read(tmp_path / "missing.txt", delimiter=delimiter)
    error = caught.value
    assert error.code == "value_not_accepted"
    assert error.method_id == "read_force_file"
    assert error.named_value == delimiter
    assert str(error) == f"delimiter does not accept {shown}: it takes one character, the word whitespace"


def test_report_counts_blank_lines_and_the_last_row_width(tmp_path):
    path = tmp_path / "trace.csv"
    path.write_text("\n1,2\n\n3,4,5\n  \n")
    trial = read(path, force_column=1)
    assert trial.force_newtons == [2.0, 4.0]
    report = trial.read_report
    assert (report.rows_read, report.columns_per_row, report.blank_lines_skipped) == (2, 3, 3)
    assert report.force_column == 1
    assert report.delimiter == ","
    assert report.source == str(path)


REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"


def with_blank_lines(lines, at):
    """The sample jump's lines with an empty line before each of the given 0-based lines."""
    out = []
    for i, line in enumerate(lines):
        out += [""] * at.count(i) + [line]
    return "\n".join(out) + "\n"


# An empty line between two samples is skipped as written and counted, and the
# samples around it are read as one series: where a sample was left out there,
# every later sample stands one interval earlier than it was recorded, which
# the reader cannot know, so an analysis of the trial, and a run over its
# file, warn of it first as a condition, naming how many there were and the
# first one's line. A file whose every other line is empty is a doubled line
# ending, every sample in place, and is said to be one. Empty lines before the
# first sample or after the last move nothing, and nothing is said of them.
@pytest.mark.parametrize("at,skipped,warning", [
    ([1200], 1, "1 empty line between samples was skipped, on line 1201, and the samples were "
                "read as one series: if a sample was not written there, every later sample lies "
                "one sample interval earlier than it was taken"),
    ([1200, 1200, 2500], 3, "3 empty lines between samples were skipped, the first on line 1201, "
                            "and the samples were read as one series: where a sample was not "
                            "written at one, every later sample lies one sample interval earlier "
                            "than it was taken"),
    (list(range(1, 3760)), 3759, "every other line is empty (3759 empty lines between samples, "
                                 "the first on line 2), as a doubled line ending writes a column, "
                                 "and the samples were read as one series"),
    ([0, 0], 2, None),
], ids=["one", "three", "every other line", "before the first sample"])
def test_an_empty_line_between_samples_is_skipped_and_warned_of(tmp_path, at, skipped, warning):
    lines = SAMPLE.read_text().split()
    folder = tmp_path / "trials"
    folder.mkdir()
    path = folder / "AT1_01.txt"
    path.write_text(with_blank_lines(lines, at) + "\n\n")
    trial = read(path, delimiter="\0")
    assert trial.force_newtons == [float(x) for x in lines]
    assert trial.read_report.blank_lines_skipped == skipped + 2  # two after the last sample
    registry = tavrolin.Registry.load()
    spine = dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
                 onset=registry.method("onset.threshold.noise_relative").bind(),
                 takeoff=registry.method("takeoff.threshold.absolute_force").bind())
    jump = tavrolin.analyse_countermovement_jump(trial, **spine)
    document = tavrolin._analyse_json(trial, **spine)
    clean = tavrolin.analyse_countermovement_jump(tavrolin.Trial(trial.force_newtons, 1000),
                                                  **spine)
    told = [] if warning is None else [warning]
    assert jump.warnings == told + clean.warnings
    assert warning is None or warning in document

    result = tavrolin.batch(
        folder, registry=REPO / "src" / "registry" / "sources", weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
        takeoff="takeoff.threshold.absolute_force", sentinel=None, sample_rate_hz=1000.0,
        delimiter="\0", pattern="AT{subject}_{trial}", trial_file_suffixes=[".txt"],
        resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
        onset_parameters={"k": 5.0})
    rows = [(w["ordinal"], w["message"]) for w in result.warnings]
    assert rows[:len(told)] == list(enumerate(told))
    written = tmp_path / "out"
    result.write_csv(written)
    if warning is None:
        assert "empty line" not in (written / "warnings.csv").read_text()
    else:
        assert warning in (written / "warnings.csv").read_text()
        assert warning in result.to_json()


def test_path_like_and_text_paths_report_the_path_as_given(tmp_path, monkeypatch):
    path = tmp_path / "trace.csv"
    path.write_text("1\n")
    monkeypatch.chdir(tmp_path)
    assert read("trace.csv").read_report.source == "trace.csv"
    assert read(pathlib.Path("trace.csv")).read_report.source == "trace.csv"
    assert read(b"trace.csv").read_report.source == "trace.csv"


def test_a_missing_file_is_reported_before_the_rate_is_looked_at(tmp_path):
    path = tmp_path / "absent.csv"
    with pytest.raises(tavrolin.TrialError) as caught:
        read(path, sample_rate_hz=0)
    error = caught.value
    assert error.code == "file_not_read"
    assert str(error) == f"{path} could not be read: No such file or directory"
    assert error.parameter == str(path)
    assert error.available == ["No such file or directory"]


@pytest.mark.parametrize("content,code,message", [
    (b"", "column_not_found", "no column named column index 0, and the file holds no samples"),
    (b"\n  \n", "column_not_found", "no column named column index 0, and the file holds no samples"),
    (b"\xef\xbb\xbf", "column_not_found",
     "no column named column index 0, and the file holds no samples"),
    (b"\xef\xbb\xbf\r\n", "column_not_found",
     "no column named column index 0, and the file holds no samples"),
    (b"1.0\n\xff\xfe\n", "file_not_read", None),
])
def test_files_without_a_trace(tmp_path, content, code, message):
    path = tmp_path / "trace.csv"
    path.write_bytes(content)
    with pytest.raises(tavrolin.TrialError) as caught:
        read(path)
    assert caught.value.code == code
    if message is not None:
        assert str(caught.value) == message


def test_a_file_that_reads_with_a_rate_of_zero(tmp_path):
    path = tmp_path / "trace.csv"
    path.write_text("1\n2\n")
    with pytest.raises(tavrolin.TrialError) as caught:
        read(path, sample_rate_hz=0)
    assert str(caught.value) == "sample rate must be positive, got 0"


def test_a_file_trace_carries_its_declarations(tmp_path):
    path = tmp_path / "trace.csv"
    path.write_text("0\n5\nnan\n-inf\n0\n")
    block = tavrolin.Acquisition("none", "zeroed", 1000, "concrete", "2.1")
    trial = read(path, sentinel=tavrolin.Sentinel.zero(), acquisition=block)
    assert trial.acquisition_complete
    e = trial.exclusions
    assert (e.samples_matching_the_convention, e.samples_carrying_no_number, e.dropped_samples) == (2, 2, 4)
    assert trial.sample_count == 5
    assert math.isnan(trial.force_newtons[2])


def test_a_directory_is_not_a_file(tmp_path):
    with pytest.raises(tavrolin.TrialError) as caught:
        read(tmp_path)
    assert caught.value.code == "file_not_read"
    assert str(caught.value) == f"{tmp_path} could not be read: Is a directory"


@pytest.mark.parametrize("kind", ["fifo", "device", "link to a device"])
def test_only_regular_files_are_read(tmp_path, kind):
    # A pipe would block the read for ever and a device would feed it without end.
    path = tmp_path / "trace.csv"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        path = pathlib.Path("/dev/zero")
    else:
        path.symlink_to("/dev/zero")
    with pytest.raises(tavrolin.TrialError) as caught:
        read(path)
    assert caught.value.code == "file_not_read"
    assert str(caught.value) == f"{path} could not be read: not a regular file, so it is not read"


# ---------------------------------------------------------------------------
# Sentinel partitions of result columns.

NAN = float("nan")


@pytest.mark.parametrize("values,sentinel,kept,dropped,matching,no_number", [
    ([0.0, 1.5, NAN, -1.0], tavrolin.Sentinel.negative_one(), [0.0, 1.5], [2, 3], 1, 1),
    ([0.0, -0.0, 0.3, float("inf")], tavrolin.Sentinel.zero(), [0.3], [0, 1, 3], 2, 1),
    ([-9999.0, 12.0], tavrolin.Sentinel.value(-9999), [12.0], [0], 1, 0),
    ([NAN, 1.0], tavrolin.Sentinel.value(NAN), [1.0], [0], 0, 1),
    ([], tavrolin.Sentinel.zero(), [], [], 0, 0),
])
def test_partitions(values, sentinel, kept, dropped, matching, no_number):
    partition = tavrolin.partition_sentinel_values(values, sentinel)
    assert partition.kept == kept
    assert partition.dropped_indices == dropped
    assert repr(partition) == f"SentinelPartition(kept={len(kept)}, dropped={len(dropped)})"
    e = partition.exclusions
    assert (e.samples_matching_the_convention, e.samples_carrying_no_number) == (matching, no_number)
    assert e.dropped_samples == len(dropped)
    assert e.sentinel_convention == sentinel.name
    assert e.reason == f"matched the {sentinel.name} sentinel convention, or was not finite"


def test_partition_reads_values_as_a_trace_argument():
    import numpy as np
    p = tavrolin.partition_sentinel_values(sentinel=tavrolin.Sentinel.zero(), values=np.array([0.0, 2.0]))
    assert p.kept == [2.0]
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.partition_sentinel_values(np.array([1, 2]), tavrolin.Sentinel.zero())
    assert str(caught.value).startswith("values has dtype int64 and tavrolin reads float64.")
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.partition_sentinel_values("12", tavrolin.Sentinel.zero())
    assert str(caught.value) == "values must be a float64 buffer such as a numpy array, or a sequence of floats"
