"""A batch's outputs, byte for byte, against the outputs of commit 3bf4a8b.

The folder mixes trials that compute, trials refused as a whole (a file that is
not a number, one that is not UTF-8, an empty one, a trace too short for its
weighing window), a trial with samples that carry no number or match the
sentinel, and files that get no trial id (a stem the pattern does not match,
two files resolving to one id); one run names trials by pattern with a full
acquisition block, one by file stem, and one reduces a second folder. The
SHA-256 digests below were taken from what that commit's getters returned and
from the JSON document, every CSV file and every Parquet file it wrote for
these runs; any change to a relation, a digest, a fingerprint, a provenance id
or a byte of a writer shows here.

After a change meant to alter these outputs,
`python tests/python/test_batch_output_bytes.py` prints `EXPECTED`,
`EXPECTED_PARQUET` and `PYARROW_VERSION` anew from the build that is imported
(the Parquet digests only where pyarrow is installed), ready to paste over the
ones below (`test_the_printed_digests_are_the_kept_ones` keeps that helper
working).
"""

import ast
import hashlib
import json
import os
import pathlib
import pprint
import subprocess
import sys
import tempfile

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"
RECORDING = DATA / "cmj-single-plate-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"

pytestmark = pytest.mark.skipif(not RECORDING.is_file(),
                                reason=f"the shared recordings are not at {DATA}")

ARGUMENTS = dict(
    registry=SOURCES,
    weighing="bwepoch.fixed_window",
    onset="onset.threshold.noise_relative",
    takeoff="takeoff.threshold.absolute_force",
    sentinel=0.0,
    sample_rate_hz=1000.0,
    delimiter="whitespace",
    trial_file_suffixes=[".txt"],
    pattern="AT{subject}_{trial}",
    resolved=["movement_onset", "system_weight"],
    weighing_parameters={"duration": 1.0},
    onset_parameters={"k": 5.0},
    derived={
        "analysis_window": "window_end.takeoff.detected",
        "landing": "landing.threshold.absolute_force",
        "peak_force": "force.peak.gross",
        "rate_of_force_development": "rfd.average_to_peak_force",
        "braking_phase_start": "phase.braking_start.min_force",
        "mechanical_power.peak": "power.peak_from_height.durnap",
        "jump_height.standing_frame": "jumpheight.standing.double_integration",
        # Declines in every trial: a refusal row beside computed values.
        "reactive_strength_ratio": "ratio.ft_over_ttt.cmj",
    },
)

REDUCED = dict(aggregate="mean_of_best_two", aggregate_n=2, aggregate_ranked_by="peak_force",
               aggregate_quantity=["peak_force_newtons", "jump_height_from_takeoff_meters"])


def lines_of(path):
    return path.read_bytes().decode("utf-8").replace("\r\n", "\n").split("\n")


def trial_folder(root):
    """The trial files, built from the one recording."""
    lines = lines_of(RECORDING)
    folder = root / "trials"
    (folder / "more").mkdir(parents=True)
    for name in ("AT1_01", "AT2_01"):
        (folder / f"{name}.txt").write_bytes(RECORDING.read_bytes())

    def scaled(factor):
        # Other numbers on the same path; each trial its own, so no two tie.
        return [repr(float(x) * factor) if x.strip() else x for x in lines]

    # Bare line feeds, blank lines and ragged spaces around the numbers.
    (folder / "AT1_02.txt").write_text("\n\n" + "\n".join(f"  {x}\t" for x in scaled(0.95)) + "\n\n")
    (folder / "AT2_03.txt").write_text("\n".join(scaled(1.1)) + "\n")
    # Three samples without a number inside the weighing window, two zeros in flight.
    holed = scaled(1.03)
    holed[100] = "nan"
    holed[101] = "NaN"
    holed[102] = "-inf"
    (folder / "AT6_01.txt").write_text("\n".join(holed))
    zeros = scaled(0.98)
    flight = next(i for i, x in enumerate(lines) if x.strip() and float(x) < 20.0)
    zeros[flight + 5] = "0"
    zeros[flight + 6] = "0.0"
    (folder / "AT3_02.txt").write_text("\n".join(zeros))
    # Too short for a one-second weighing window; stopped before takeoff.
    (folder / "AT3_03.txt").write_text("\n".join(lines[:600]))
    (folder / "AT3_04.txt").write_text("\n".join(lines[:2000]))
    # Read failures: not a number, not UTF-8, nothing at all.
    (folder / "AT4_01.txt").write_text("661.2\nnot a force\n")
    (folder / "AT4_02.txt").write_bytes(b"661.2\n\xff\xfe\n")
    (folder / "AT4_03.txt").write_bytes(b"")
    # No trial id: a stem the pattern does not match, two files with one id.
    (folder / "stray.txt").write_text("1\n2\n")
    (folder / "notes.md").write_text("no trial\n")
    (folder / "AT5_01.txt").write_bytes(RECORDING.read_bytes())
    (folder / "more" / "AT5_01.txt").write_bytes(RECORDING.read_bytes())
    # A reduction needs two trials with a value in every subject it reduces.
    pairs = root / "pairs"
    pairs.mkdir()
    for name in ("AT1_01", "AT1_02", "AT2_01", "AT2_03"):
        (pairs / f"{name}.txt").write_bytes((folder / f"{name}.txt").read_bytes())
    return folder


def acquisition():
    return tavrolin.Acquisition(filter_at_capture="none", tare_state="tared",
                                plate_natural_frequency_hz=500.0, floor_surface="concrete",
                                firmware_version="1.2")


def sha(data):
    return hashlib.sha256(data).hexdigest()


GETTERS = ["results", "provenance", "descriptions", "refusals", "warnings", "signals",
           "aggregates", "exclusions", "quantities", "units", "coverage"]


def outputs(result, folder):
    """Digest of the getters, the JSON document and each CSV file."""
    shown = {name: getattr(result, name) for name in GETTERS}
    shown["run"] = result.run.to_dict()
    found = {"getters": sha(json.dumps(shown, sort_keys=True).encode("utf-8")),
             "json": sha(result.to_json().encode("utf-8"))}
    for path in result.write_csv(folder / "csv"):
        path = pathlib.Path(path)
        found[f"csv/{path.name}"] = sha(path.read_bytes())
    return found


def parquet_outputs(result, folder):
    return {f"parquet/{pathlib.Path(p).name}": sha(pathlib.Path(p).read_bytes())
            for p in result.write_parquet(folder / "parquet")}


# Taken at commit 3bf4a8b, then again where the two trials holding samples
# without a number (AT6_01 in its weighing window; AT3_02, whose zeros in flight
# are the declared missing value) first declined what those samples could move;
# every other trial's rows are that commit's, row for row.
EXPECTED = {'plain': {'csv/descriptions.csv': '2ac6cb41a276fac12bf0bfe7d746b515e39bc1e98a55df0ee53358b33ca824d1',
           'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
           'csv/provenance.csv': '8f25b55c68df8d84113e7e858f9b0a802468567ceba300d4799d78de658ee2bf',
           'csv/refusals.csv': '1c520058bd86f7f8211649d71a370fd32407c1f3c745ec209c3bcdf21082457d',
           'csv/results.csv': 'd59971fb1dd4e244898dbe2e935131e00cf0af34a1df98efa7c1a40122bc18ef',
           'csv/run.json': '69f7e4bbb98fbda0060cf1a3fb8dffcb9388fa12ab9dc1de66c64358028a4e0b',
           'csv/signals.csv': 'f4973fef303369b8894bae7612e8ad29393535636d319128c60769dda82a256b',
           'csv/warnings.csv': '969a32fe011dad9d176584d8fc1135c54af334ddee7608a80a1eb36294901992',
           'getters': 'bd9f8408164d5b473dd95b2cce455fd79f43ef1b37b5b4abeedbf560147aa79b',
           'json': '198085a6601f9780b37a7bbc7677fafb5dbce296f83d8ee02bc5f7edec511faa'},
 'reduced': {'csv/aggregates.csv': 'fdb24652e94c2741853b58f1620dee3ff0f211e3e78b781df5e988ed9c8ee3a6',
             'csv/descriptions.csv': 'c3ee133559e2614aa294972413f9bd6641bfb86f05e409cc31eb254f8473b149',
             'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
             'csv/provenance.csv': '1bfd45cc3cf160e7422ceb6fe015b6e9855cf9c0cf35a75eb4d469041732f8db',
             'csv/refusals.csv': '6411b885dfa8bc7b3f26cbbb58dc30b2b4567d58c2cdc579c18da341553089f0',
             'csv/results.csv': 'b6f839065f9cabb29f737fa478b2443c0304f839e6da164132edbd67ea21aca9',
             'csv/run.json': '1f2f619f007385e1d57a1d6e31628628b2ddb5b5ef6dd58c31b1cbaad793769d',
             'csv/signals.csv': '7ae61ccfe48143050e176bba22b2d9f34c2a7781f10f0d9e960b3b4a72671f0a',
             'csv/warnings.csv': '82b4a3d725772c37e2cf9ee54ff62e495df94c1fde4241f8a2de79a8c9676624',
             'getters': '829cc03a3f26c4894e40dc15e5a7bad7aba2d0334e9f8927db039f23d968d442',
             'json': 'e37ec779a2d0d12e211f5fabc86096dd9b166a4f672933f215d1925ab010a372'},
 'stems': {'csv/descriptions.csv': '02cd98fcb560678f17a3b9524e41c3d671186decd534c99c237102663dabe167',
           'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
           'csv/provenance.csv': 'd0697bd4882ff7e42f9f06d3a2fe0f122e28777d4431d62c5796d0e02b7dbd80',
           'csv/refusals.csv': '191f1c77f946645c2a291577a506e3fc544bb469a433fd94034bea394236717c',
           'csv/results.csv': '28aa7e47fb538ff1be75b8d888afcdf32d8c4aceba2ddefdaca93330a8a73f60',
           'csv/run.json': '3af7b38f7e5284a76f1b7307fd1cb16591e209063442519df6f9afa9dfc72d37',
           'csv/signals.csv': '7ae61ccfe48143050e176bba22b2d9f34c2a7781f10f0d9e960b3b4a72671f0a',
           'csv/warnings.csv': '545620bc846b49d99c115c15700575e9ac0e8a39b983534633f020621a398d91',
           'getters': '8f023ecac497c95b91372a37bf9994cdfb1e27e2b62fb2cb6bac788040073bcc',
           'json': '607f338d0334bc61ba7a4447108b1b59e6f36acfc3f3f49746d3e1aeb8ee8190'}}
EXPECTED_PARQUET = {'plain': {'parquet/descriptions.parquet': '44ac2e4cff9e3c9d85c8f60457ff679962eeeb9a0f85f46d3346739eb1bb36d8',
           'parquet/exclusions.parquet': '6b5a396fe5ce10d08f27051d3dda8d6e749baa8330b71a9b233a76d0f1a1f3ec',
           'parquet/provenance.parquet': '2a688634083ce128dec447f006482dd4ce84c12720b99370a53474145d185c67',
           'parquet/refusals.parquet': '3017a124e0cc3de6c96cf04c21f21cfa285c632c9dc72579487156a633dc5ea1',
           'parquet/results.parquet': 'b0c36af808ea61b1b3c9e636696881a6f1f7fc33df9c228d17a346a1dd7fdfaf',
           'parquet/signals.parquet': 'c99e72198abf819d2f359dcb501d00c335b3543eb2eda3d344eac6fe67557680'},
 'reduced': {'parquet/descriptions.parquet': '03f36db553d9ccecbeb7a92fd895b44b706ffa05d7f9d2cbbb1d48ad873e1259',
             'parquet/exclusions.parquet': '81155b28f58647cc0d4280907d6a658ef96841706ec791ba0c4fdefb7f4e27b0',
             'parquet/provenance.parquet': 'caedc97a5ea57069bc35dde6b1f7fc314a284dd2c503412d5e953800ede4374f',
             'parquet/refusals.parquet': 'f5c4b6e67ac42c27c190e441624036233e3ebae9333c8ca7adfbb87efe308c34',
             'parquet/results.parquet': '9e09ebf37e95a377fa4a9fba072648708dbde2a16cb523c03ef570acfa0955a5',
             'parquet/signals.parquet': 'b331e2defc8ab5c4d31557a177639204370233448101d8b1695f9d7eeabde0b3'},
 'stems': {'parquet/descriptions.parquet': '2a10f4263587806c0349ea3a9af491bb5791f149503f3294b5d84d72b68dfb34',
           'parquet/exclusions.parquet': 'fdadf9d15f6fa41339e5e3e601bfb4f2901140b84f85f7ac353c2b58266313ac',
           'parquet/provenance.parquet': '6000f03824e0844eb3fef03729de399bbdb4ea49a02df84c0d3285b1cc86d7d3',
           'parquet/refusals.parquet': '0fe3d1c8a5cf905cf4dd4bcebd754a2cfe447102826536f29e29e64bfc98797a',
           'parquet/results.parquet': '835ec445ae26a6a5609e7246c6f9df562b64f3b4237efe4ac774f7124a715f33',
           'parquet/signals.parquet': '215d5c0565322a6420df487343fa4c99d9123ccceddd76e4d356bdd51bb7a6ec'}}
PYARROW_VERSION = '26.0.1'


RUNS = ["plain", "stems", "reduced"]


def batch_runs(root):
    """The compared runs over trial folders made in `root`, by name."""
    trial_folder(root)
    # Relative folders, so that the paths in messages and source paths are the
    # same wherever the test runs.
    before = pathlib.Path.cwd()
    os.chdir(root)
    try:
        return {
            "plain": tavrolin.batch("trials", **ARGUMENTS, acquisition=acquisition()),
            "stems": tavrolin.batch("trials", **dict(ARGUMENTS, pattern=None, sentinel=None)),
            "reduced": tavrolin.batch("pairs", **ARGUMENTS, **REDUCED),
        }
    finally:
        os.chdir(before)


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    root = tmp_path_factory.mktemp("bytes")
    return root, batch_runs(root)


@pytest.mark.parametrize("name", RUNS)
def test_json_and_csv_bytes_are_unchanged(runs, name):
    root, results = runs
    assert outputs(results[name], root / "out" / name) == EXPECTED[name]


@pytest.mark.parametrize("name", RUNS)
def test_parquet_bytes_are_unchanged(runs, name):
    pyarrow = pytest.importorskip("pyarrow")
    if pyarrow.__version__ != PYARROW_VERSION:
        pytest.skip(f"the Parquet digests were taken with pyarrow {PYARROW_VERSION}, "
                    f"and this is {pyarrow.__version__}")
    root, results = runs
    assert parquet_outputs(results[name], root / "out" / name) == EXPECTED_PARQUET[name]


def digests_text():
    """The digests as this build gives them, as Python to paste into this file."""
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        results = batch_runs(root)
        expected = {name: outputs(results[name], root / "out" / name) for name in RUNS}
        lines = ["EXPECTED = " + pprint.pformat(expected, width=100)]
        try:
            import pyarrow
        except ImportError:
            return "\n".join(lines) + "\n# (pyarrow is not installed: no Parquet digests)\n"
        parquet = {name: parquet_outputs(results[name], root / "out" / name) for name in RUNS}
        lines.append("EXPECTED_PARQUET = " + pprint.pformat(parquet, width=100))
        lines.append(f"PYARROW_VERSION = {pyarrow.__version__!r}")
        return "\n".join(lines) + "\n"


def test_the_printed_digests_are_the_kept_ones():
    printed = subprocess.run([sys.executable, __file__], check=True, capture_output=True,
                             text=True).stdout
    found = {statement.targets[0].id: ast.literal_eval(statement.value)
             for statement in ast.parse(printed).body}
    assert found["EXPECTED"] == EXPECTED
    if found.get("PYARROW_VERSION") == PYARROW_VERSION:
        assert found["EXPECTED_PARQUET"] == EXPECTED_PARQUET


if __name__ == "__main__":
    print(digests_text(), end="")
