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


# Taken at commit 3bf4a8b.
EXPECTED = {'plain': {'csv/descriptions.csv': '280c9400d44b6c313d8406cf4e11d46f2384e5b5feeef00d14e232d82d63d45c',
           'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
           'csv/provenance.csv': 'c50b7f17e65ad20d9b440b8862a0edbec7b51150fef9d4335517798ebf442aae',
           'csv/refusals.csv': 'bf205682c89fef1f286621ee0f41d654575bc47541e9f9ddb5123ad6ee7bf928',
           'csv/results.csv': 'facfd206331aa93db4e141556d0be6d9291a15983eb3f8116707c0cb8ccf174a',
           'csv/run.json': '4e9aff98ce222f3d243d7df27ec0d76115dd8b25f1f511473932bb065067522d',
           'csv/signals.csv': '7ae61ccfe48143050e176bba22b2d9f34c2a7781f10f0d9e960b3b4a72671f0a',
           'csv/warnings.csv': '60508c5aee1d7af1774d4a40dc0b94f52d5fc1c1c2e5988c7291fa736c5157ba',
           'getters': 'bb383e9abc6d613024e715775ce9e2214fd0da5abe29ab68d9e640b288c1e38a',
           'json': '20c4e79ec8459692bf5becdb58635f236c0a816a81c82e4a35c208351b6c3748'},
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
 'stems': {'csv/descriptions.csv': '56ca98ad9068344d369b972443c97836a82ea5652320809165aeb3a949eebea4',
           'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
           'csv/provenance.csv': 'c50b7f17e65ad20d9b440b8862a0edbec7b51150fef9d4335517798ebf442aae',
           'csv/refusals.csv': 'a23a538b367e9824d6f301f6d4c480be1afb81e1a749fce6e330c0626b33b7a6',
           'csv/results.csv': 'baf5ad839842d67b29a1a39b9db1485431a62aef586651a86623476e981284fc',
           'csv/run.json': '3af7b38f7e5284a76f1b7307fd1cb16591e209063442519df6f9afa9dfc72d37',
           'csv/signals.csv': '7ae61ccfe48143050e176bba22b2d9f34c2a7781f10f0d9e960b3b4a72671f0a',
           'csv/warnings.csv': 'ec2e60e2d2d5daefe69927564eea628beb44e483322cffdadc6072396cae60b9',
           'getters': '9c98c0b0137e78762c15ea1e9a3ccbcd9a4b7c1d82fb74ba845754b021c7e0fe',
           'json': '36e44786a2d1e808fa32f6acf44143f5a11dd2182c9905bd4b27715ca4737448'}}
EXPECTED_PARQUET = {'plain': {'parquet/descriptions.parquet': '156101b355fec35a1eaae7f085d28257c68c7feb3877423b76679c181c84ba67',
           'parquet/exclusions.parquet': '4d41eae46befae24d1ee6b57661dc7a33b833e23a210574cdbf2719df06bf10c',
           'parquet/provenance.parquet': 'c454bfd223befc38f9bd5d7457276a73a033d69600a8ecd264e8d2df9f4b8c98',
           'parquet/refusals.parquet': '6d83a8913cb961e9d819556d556f34b8b8c97e855c558bb50c0ece207dc3b48a',
           'parquet/results.parquet': 'd728b31b2d6768d3616ea4f6237638d46a2bc37e76498f6f3519c3c9661ecddd',
           'parquet/signals.parquet': '4cc4c012beac34045348ad7b7b3bd966d30575fe204cd2a17977cd6934d89c9b'},
 'reduced': {'parquet/descriptions.parquet': '03f36db553d9ccecbeb7a92fd895b44b706ffa05d7f9d2cbbb1d48ad873e1259',
             'parquet/exclusions.parquet': '81155b28f58647cc0d4280907d6a658ef96841706ec791ba0c4fdefb7f4e27b0',
             'parquet/provenance.parquet': 'caedc97a5ea57069bc35dde6b1f7fc314a284dd2c503412d5e953800ede4374f',
             'parquet/refusals.parquet': 'f5c4b6e67ac42c27c190e441624036233e3ebae9333c8ca7adfbb87efe308c34',
             'parquet/results.parquet': '9e09ebf37e95a377fa4a9fba072648708dbde2a16cb523c03ef570acfa0955a5',
             'parquet/signals.parquet': 'b331e2defc8ab5c4d31557a177639204370233448101d8b1695f9d7eeabde0b3'},
 'stems': {'parquet/descriptions.parquet': 'fd0ca420b0f3585f9374b230a43e485105f82e927281fdb9e5ca16941f131552',
           'parquet/exclusions.parquet': 'fdadf9d15f6fa41339e5e3e601bfb4f2901140b84f85f7ac353c2b58266313ac',
           'parquet/provenance.parquet': '42c06744b751dcb1b7a2b03086ed23c78eb8efe478ed8f091689444f5d2746cb',
           'parquet/refusals.parquet': 'ce26e5e48d02ad6f64d8a7ec72bd9727a81a71977b51e3c4654d184cb37a2bc4',
           'parquet/results.parquet': 'df46107847c4ae1d2788610ef06049a52bb25674f7484de7ba65a99718a152a8',
           'parquet/signals.parquet': '215d5c0565322a6420df487343fa4c99d9123ccceddd76e4d356bdd51bb7a6ec'}}
# The Parquet bytes carry the writer's own version; they were taken with this one.
PYARROW_VERSION = "26.0.1"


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
