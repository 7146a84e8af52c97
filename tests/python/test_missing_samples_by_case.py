"""The cases where a sample without a number once moved a number, one table each.

Each row puts the sample where the case found it, on a shared recording, and
names the quantity that must then have no number and the rule whose sentence
says why, compared whole.
"""

import json
import math
import pathlib

import pytest

import tavrolin
from test_analyse import wide_forces as wide  # trial k of the wide export, its plates summed

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"

pytestmark = pytest.mark.skipif(not (DATA / "cmj-single-plate-1000hz.txt").is_file(),
                                reason=f"the shared recordings are not at {DATA}")


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


def one_column(name):
    return [float(x) for x in (DATA / name).read_text().split()]


def with_samples(forces, at, value):
    changed = list(forces)
    for i in ([at] if isinstance(at, int) else at):
        changed[i] = value
    return changed


def analysed(registry, forces, derived=(), sentinel=None, **stated):
    """The README's rules, with anything stated in their place."""
    rules = dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
                 onset=registry.method("onset.threshold.noise_relative").bind(k=5),
                 takeoff=registry.method("takeoff.threshold.absolute_force").bind())
    rules.update(stated)
    trial = tavrolin.Trial(forces, sample_rate_hz=1000, sentinel=sentinel)
    return json.loads(tavrolin._analyse_json(
        trial, **rules, derived={c: registry.method(m).bind() for c, m in derived}))["ok"]


def said_by(document, method_id):
    return [r["message"] for r in document["refusals"] if r["method_id"] == method_id]


def value(document, key):
    (metric,) = [m for m in document["metrics"] if m["key"] == key]
    return metric["value"]


def sentence(rule, first, last, bad, at):
    """The samples sentence: what the rule read, how many of those carry no number, the first."""
    return (f"{rule} reads samples {first} through {last}, and {bad} of {last - first + 1} "
            f"samples carry no number; the first is sample {at}")


FLIGHT = [("flight_time", "flight_time.takeoff_to_touchdown")]


# 1. A weight without a number confirms no return to the plate: the touchdown,
# and the flight measured to it, are withheld for the weighing window's sample.
@pytest.mark.parametrize("forces,at", [
    (lambda: wide(1), 500),
    (lambda: one_column("cmj-single-plate-1000hz.txt"), 300),
], ids=["four jumps, trial 1", "single plate"])
@pytest.mark.parametrize("missing", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_weight_without_a_number_places_no_touchdown(registry, forces, at, missing):
    document = analysed(registry, with_samples(forces(), at, missing), derived=FLIGHT)
    assert document["touchdown_index"] is None
    assert value(document, "flight_time_seconds") is None
    assert said_by(document, "flight_time.takeoff_to_touchdown") == [
        sentence("flight_time.takeoff_to_touchdown", 0, 999, 1, at)]


# 2. The zero-net-force braking start searches a velocity integrated against
# the weight: without a weight it declines, never placing the onset.
@pytest.mark.parametrize("search_signal", ["velocity_argmin", "force_bw_crossing"])
def test_a_weight_without_a_number_places_no_braking_start(registry, search_signal):
    forces = with_samples(one_column("cmj-single-plate-1000hz.txt"), 300, math.nan)
    document = json.loads(tavrolin._analyse_json(
        tavrolin.Trial(forces, sample_rate_hz=1000), onset_index=1608,
        weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
        onset=registry.method("onset.threshold.noise_relative").bind(k=5),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
        derived={"braking_phase_start": registry.method(
            "phase.braking_start.zero_net_force").bind(search_signal=search_signal)}))["ok"]
    assert value(document, "braking_phase_start_seconds") is None
    assert said_by(document, "phase.braking_start.zero_net_force") == [
        sentence("phase.braking_start.zero_net_force", 0, 999, 1, 300)]


# 3. A median would sort the samples without a number last and answer from the
# rest: the weight has no number, whichever centre weighs it.
@pytest.mark.parametrize("at,missing,bad", [
    (range(100, 300), math.nan, 200),
    ([10, 20, 30], -math.inf, 3),
    ([999], math.inf, 1),
], ids=["200 NaN", "three -inf", "one +inf"])
@pytest.mark.parametrize("centre", ["median", "mean"])
def test_a_weighing_window_holding_a_sample_without_a_number_gives_no_weight(
        registry, at, missing, bad, centre):
    forces = with_samples(one_column("cmj-single-plate-1000hz.txt"), at, missing)
    document = analysed(registry, forces, weighing_options={"centre": centre})
    assert document["levels"]["system_weight_newtons"] is None
    assert value(document, "system_weight_newtons") is None
    assert said_by(document, "onset.threshold.noise_relative") == [
        sentence("onset.threshold.noise_relative", 0, 999, bad, min(at))]


# 4. The descending crossing passes a sample without a number over, and would
# confirm a later crossing: such a sample at or just after the crossing
# withholds the takeoff, and the refusal blames the samples, not the threshold.
@pytest.mark.parametrize("k,at,last", [(1, 8372, 8432), (1, 8373, 8432),
                                       (3, 6126, 6184), (3, 6127, 6184)])
@pytest.mark.parametrize("missing", [math.nan, math.inf], ids=["nan", "inf"])
def test_the_descending_crossing_is_withheld_where_a_sample_could_have_been_it(
        registry, k, at, last, missing):
    document = analysed(registry, with_samples(wide(k), at, missing),
                        takeoff=registry.method("takeoff.threshold.descending_crossing").bind())
    assert document["takeoff_index"] is None
    assert said_by(document, "takeoff.threshold.descending_crossing") == [
        sentence("takeoff.threshold.descending_crossing", 0, last, 1, at)]


# 5. A flight-noise takeoff declined for a sample without a number in flight
# sets no threshold for the touchdown search: its provisional one is no answer.
@pytest.mark.parametrize("at,last", [(2455, 2455), (2865, 2865)])
def test_a_declined_flight_noise_threshold_places_no_touchdown(registry, at, last):
    forces = with_samples(one_column("cmj-single-plate-1000hz.txt"), at, math.nan)
    document = analysed(registry, forces, derived=FLIGHT, takeoff_index=2355,
                        takeoff=registry.method("takeoff.threshold.flight_noise_k_sd").bind())
    samples = sentence("takeoff.threshold.flight_noise_k_sd", 1000, last, 1, at)
    assert said_by(document, "takeoff.threshold.flight_noise_k_sd") == [samples]
    assert document["touchdown_index"] is None
    assert document["levels"]["takeoff_threshold_newtons"] is None
    assert said_by(document, "flight_time.takeoff_to_touchdown") == [
        samples.replace("takeoff.threshold.flight_noise_k_sd", "flight_time.takeoff_to_touchdown")]


# 6. An onset withheld for a sample without a number is not one the recording
# lacks: the jump type searches from it, so it gives no verdict either, where
# the whole recording gives none.
@pytest.mark.parametrize("missing", [math.inf, -math.inf, math.nan], ids=["inf", "-inf", "nan"])
def test_a_withheld_onset_leaves_the_jump_type_without_a_verdict(registry, missing):
    forces = with_samples(one_column("squat-jump-single-plate-1000hz.txt"), 2166, missing)
    rule = "qc.jump_type_autodetection.torvik"
    document = analysed(registry, forces, derived=[("jump_type", rule)])
    assert value(document, "jump_type_is_countermovement") is None
    assert said_by(document, rule) == [sentence(rule, 1000, 2196, 1, 2166)]


# 7. A declared missing value is a sample without a number from the moment it is
# read, in a trial and in a batch alike; a marker of zero included. In the push,
# read as a force it would be a flight of one sample.
@pytest.mark.parametrize("marker", [-9999.0, 0.0])
@pytest.mark.parametrize("at", [2255, 2352])
def test_a_declared_missing_value_is_never_read_as_a_force(registry, tmp_path, marker, at):
    forces = with_samples(one_column("cmj-single-plate-1000hz.txt"), at, marker)
    declared = tavrolin.Sentinel.zero() if marker == 0.0 else tavrolin.Sentinel.value(marker)
    document = analysed(registry, forces, sentinel=declared)
    expected = sentence("takeoff.threshold.absolute_force", 1000, 2355, 1, at)
    assert document["takeoff_index"] is None
    assert said_by(document, "takeoff.threshold.absolute_force") == [expected]
    # The same trace with NaN in the marker's place gives the same document.
    assert analysed(registry, with_samples(forces, at, math.nan))["refusals"] == (
        document["refusals"])

    (tmp_path / "AT1_01.txt").write_text("\n".join(repr(x) for x in forces))
    run = tavrolin.batch(
        tmp_path, registry=REPO / "src" / "registry" / "sources",
        weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
        takeoff="takeoff.threshold.absolute_force", sentinel=marker, sample_rate_hz=1000.0,
        delimiter="whitespace", trial_file_suffixes=[".txt"], pattern="AT{subject}_{trial}",
        resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
        onset_parameters={"k": 5.0})
    assert [r["values"]["takeoff_time_seconds"] for r in run.results] == [None]
    assert [r["message"] for r in run.refusals if r["slot"] == "takeoff"] == [expected]
