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
# are the declared missing value) first declined what those samples could move,
# and again where AT6_01's rules that needed the onset those samples withheld
# first named them; every other trial's rows are that commit's, row for row.
EXPECTED = {'plain': {'csv/descriptions.csv': '056e3938edf5fc0c3fd893cb9b445b7b59542234a0a65f649a1ad6ca9bf1f276',
           'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
           'csv/provenance.csv': '8f25b55c68df8d84113e7e858f9b0a802468567ceba300d4799d78de658ee2bf',
           'csv/refusals.csv': '40f2916d921904fe2a005bfa93e4110ee8608c148e9cbd803d0f7c3e97cae1cb',
           'csv/results.csv': 'd67c72dbc9fff57916e3a30b2d7c5d31cf1be1cfbef7e0fe4090531175e64e96',
           'csv/run.json': '69f7e4bbb98fbda0060cf1a3fb8dffcb9388fa12ab9dc1de66c64358028a4e0b',
           'csv/signals.csv': '7ae61ccfe48143050e176bba22b2d9f34c2a7781f10f0d9e960b3b4a72671f0a',
           'csv/warnings.csv': '5ed93fc3fb3e3a497c044b097caa95639f5180ef124691749ed938ea6be9bcc1',
           'getters': '046c94f7008d8ab4ca5195fec156e8f8c705549ad2b8480e9bec29c1cbbd1676',
           'json': 'e05b5f7e91b8e486c170ca510a0a3b6815314ec740abdf02169996ad334ed36f'},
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
 'stems': {'csv/descriptions.csv': 'd1bc4b0bb2b84c236bca3e1e624e3562dc80b7c92f248278f1df0baec958c876',
           'csv/exclusions.csv': '4a42e41d7dd2bab1e6caae2090d6ca9c283af26aee675dc664a824ec5787c398',
           'csv/provenance.csv': 'd0697bd4882ff7e42f9f06d3a2fe0f122e28777d4431d62c5796d0e02b7dbd80',
           'csv/refusals.csv': '223d4f9cd372b871520ee4bc11a8057850741e9982d31e11e9e87d30b75fdd39',
           'csv/results.csv': '2b8a0f7b15724e3be95c675862056cb0a26475d3bbac0e219b6580304470c9ca',
           'csv/run.json': '3af7b38f7e5284a76f1b7307fd1cb16591e209063442519df6f9afa9dfc72d37',
           'csv/signals.csv': '7ae61ccfe48143050e176bba22b2d9f34c2a7781f10f0d9e960b3b4a72671f0a',
           'csv/warnings.csv': '829f47d310363fa6ee602fe766a4295e2f8eb05d5b208b85ac81b151d5ffb80a',
           'getters': 'ec9c067b2b063784d40e8473156718ca0880d594edf62d0113ddc371c10e4980',
           'json': 'bfc5a2a09916df84b3075744f09189448c5bd608bd75424646d95ea3e2d8bd51'}}
EXPECTED_PARQUET = {'plain': {'parquet/descriptions.parquet': 'b8644d518a5e0079746b7a3950e2dfda10ebc0da72083b9595fb06b33c437cce',
           'parquet/exclusions.parquet': '6b5a396fe5ce10d08f27051d3dda8d6e749baa8330b71a9b233a76d0f1a1f3ec',
           'parquet/provenance.parquet': '2a688634083ce128dec447f006482dd4ce84c12720b99370a53474145d185c67',
           'parquet/refusals.parquet': 'ba67b9fa1ac56d30123a092ae9363023ba190bcb843850811193a57a04e91972',
           'parquet/results.parquet': 'b46dba26389581362d5f445172a131d3ecbc096f5ea2ded67ab41fe48777ae42',
           'parquet/signals.parquet': '0ac196e15fc9e0bb61a216aef555dc271fc4c32ca0c6ade1de3cebad5f3ede2b'},
 'reduced': {'parquet/descriptions.parquet': '03f36db553d9ccecbeb7a92fd895b44b706ffa05d7f9d2cbbb1d48ad873e1259',
             'parquet/exclusions.parquet': '81155b28f58647cc0d4280907d6a658ef96841706ec791ba0c4fdefb7f4e27b0',
             'parquet/provenance.parquet': 'caedc97a5ea57069bc35dde6b1f7fc314a284dd2c503412d5e953800ede4374f',
             'parquet/refusals.parquet': 'f5c4b6e67ac42c27c190e441624036233e3ebae9333c8ca7adfbb87efe308c34',
             'parquet/results.parquet': '9e09ebf37e95a377fa4a9fba072648708dbde2a16cb523c03ef570acfa0955a5',
             'parquet/signals.parquet': 'b331e2defc8ab5c4d31557a177639204370233448101d8b1695f9d7eeabde0b3'},
 'stems': {'parquet/descriptions.parquet': '3ec54819c17f1f41f8803e372f71d80db9b6c35a29c63dabce69694cf5e30767',
           'parquet/exclusions.parquet': 'fdadf9d15f6fa41339e5e3e601bfb4f2901140b84f85f7ac353c2b58266313ac',
           'parquet/provenance.parquet': '6000f03824e0844eb3fef03729de399bbdb4ea49a02df84c0d3285b1cc86d7d3',
           'parquet/refusals.parquet': '99b8ace79d9103b65aacbd9ed08f8c86298a654acc3db59acb8d94acf1f23f51',
           'parquet/results.parquet': '9555cc6e500738ba8f56d58aff1cf3ce9cb3143b724bc856481ef63f209d79f7',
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
