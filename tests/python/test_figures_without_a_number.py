import json
import math

import pytest

import tavrolin
# The example jump, its default spine and body mass, and the two fixtures
# that load the registry and the recording once per module.
from test_samples_without_a_number import BODY_MASS, DEFAULT_SPINE, forces, registry  # noqa: F401

# On the example jump the spine stays where it is for every sample used
# below (weighing 0-999, onset 1491, takeoff 2278, touchdown 2810), so each
# rule reads the same samples with and without the sample that has no number.
# A window stated by the caller, 1.0 s to 2.0 s, keeps the window rules free
# of any phase rule; the landing is the spine's touchdown.
WINDOW = ("window.stated.by_caller", dict(start_seconds=1.0, end_seconds=2.0))
LANDING = ("landing.threshold.tied_to_takeoff", {})

# (rule, its settings, rules it reads from, sample given no number, sentence)
CASES = [
    # One sample may open, end or split a flight anywhere in the recording.
    ("qc.flight_time_acceptance_window",
     dict(flight_threshold_n=20.0, selection="first_qualifying"), [], 2400,
     "qc.flight_time_acceptance_window reads samples 0 through 3759, and 1 of 3760 samples "
     "carry no number; the first is sample 2400"),
    # The dip is searched from onset to takeoff ...
    ("qc.jump_type_autodetection.torvik", {}, [], 1600,
     "qc.jump_type_autodetection.torvik reads samples 1491 through 2277, and 1 of 787 samples "
     "carry no number; the first is sample 1600"),
    ("qc.jump_type_autodetection.mass_scaled", {}, [], 1600,
     "qc.jump_type_autodetection.mass_scaled reads samples 1491 through 2277, and 1 of 787 "
     "samples carry no number; the first is sample 1600"),
    # ... and weighed against the standing weight.
    ("qc.jump_type_autodetection.torvik", {}, [], 100,
     "qc.jump_type_autodetection.torvik reads samples 0 through 999, and 1 of 1000 samples "
     "carry no number; the first is sample 100"),
    # The steepest rise and the drop after it may lie anywhere from onset on.
    ("window_end.force_dropoff_from_running_max", {}, [], 2800,
     "window_end.force_dropoff_from_running_max reads samples 1491 through 3759, and 1 of 2269 "
     "samples carry no number; the first is sample 2800"),
    # The displacement is integrated from onset to the phase's end.
    ("work.single_force_displacement_product", dict(phase="movement"), [], 2000,
     "work.single_force_displacement_product reads samples 1491 through 2278, and 1 of 788 "
     "samples carry no number; the first is sample 2000"),
    # A stretch may end on the sample just past the window.
    ("rfd.peak_sliding_window", {}, [WINDOW], 1600,
     "rfd.peak_sliding_window reads samples 1000 through 2001, and 1 of 1002 samples carry no "
     "number; the first is sample 1600"),
    ("rfd.exponential_model.ketrimo", {}, [WINDOW], 1600,
     "rfd.exponential_model.ketrimo reads samples 1491 through 2000, and 1 of 510 samples carry "
     "no number; the first is sample 1600"),
    ("trial.gate.pretension_ceiling", dict(criterion="percent_of_bodyweight"), [], 1200,
     "trial.gate.pretension_ceiling reads samples 1000 through 1490, and 1 of 491 samples carry "
     "no number; the first is sample 1200"),
    # The standing sets the threshold, the samples up to onset the dip.
    ("qc.countermovement_contamination.mirtel2020", {}, [], 1200,
     "qc.countermovement_contamination.mirtel2020 reads samples 0 through 1490, and 1 of 1491 "
     "samples carry no number; the first is sample 1200"),
    # Inside the first quiet half second (2963-3462): it breaks, and a later
    # one is found, at 3500.
    ("tts.band_and_dwell.morvath", dict(dwell_seconds=0.5), [LANDING], 3000,
     "tts.band_and_dwell.morvath reads samples 2810 through 3500, and 1 of 691 samples carry no "
     "number; the first is sample 3000"),
    ("jumpheight.min_of_ft_and_tov.labanalysis", {}, [], 2000,
     "jumpheight.min_of_ft_and_tov.labanalysis reads samples 1491 through 2277, and 1 of 787 "
     "samples carry no number; the first is sample 2000"),
]

# (rule, its settings, rules it reads from, sample given no number) where the
# sample lies outside what the rule reads: the figures are the clean ones.
OUTSIDE = [
    ("qc.jump_type_autodetection.torvik", {}, [], 3000),
    ("work.single_force_displacement_product", dict(phase="movement"), [], 3000),
    ("rfd.peak_sliding_window", {}, [WINDOW], 2500),
    ("trial.gate.pretension_ceiling", dict(criterion="percent_of_bodyweight"), [], 2000),
    # After the quiet half second that ends at 3462.
    ("tts.band_and_dwell.morvath", dict(dwell_seconds=0.5), [LANDING], 3500),
]

NO_NUMBER = [math.nan, math.inf, -math.inf]


@pytest.fixture(scope="module")
def constructs():
    return {m["id"]: m["construct"]
            for m in json.loads(tavrolin.capability_json())["ok"]["methods"]}


def analysed(registry, constructs, forces, rule, settings, reads, at=None, value=None):
    samples = list(forces)
    if at is not None:
        samples[at] = value
    derived = {constructs[r]: registry.method(r).bind(**s) for r, s in reads}
    derived[constructs[rule]] = registry.method(rule).bind(**settings)
    # The takeoff is stated where the whole recording has it: read as zero, a
    # sample of the push would be a flight of one sample to the default
    # takeoff rule, which therefore places none, and the rule's own reading
    # of the sample is what is tried here.
    document = json.loads(tavrolin._analyse_json(
        tavrolin.Trial(samples, 1000), body_mass_kilograms=BODY_MASS, takeoff_index=2278,
        **{slot: registry.method(r).bind() for slot, r in DEFAULT_SPINE.items()},
        derived=derived))["ok"]
    refusals = [r for r in document["refusals"] if r["method_id"] == rule]
    figures = {m["key"]: m["value"] for m in document["metrics"] if m["computed_by"] == rule}
    return refusals, figures


# A figure or a verdict taken over samples one of which carries no number
# is not reported from what that sample left: the rule declines, naming it.
@pytest.mark.parametrize("rule,settings,reads,at,sentence", CASES,
                         ids=[f"{case[0]}@{case[3]}" for case in CASES])
@pytest.mark.parametrize("value", NO_NUMBER, ids=["nan", "inf", "-inf"])
def test_a_rule_reading_a_sample_without_a_number_declines_naming_it(
        registry, constructs, forces, rule, settings, reads, at, sentence, value):
    refusals, figures = analysed(registry, constructs, forces, rule, settings, reads, at, value)
    assert [(r["code"], r["message"]) for r in refusals] == [("trace_too_short", sentence)]
    assert figures and all(v is None for v in figures.values())


@pytest.mark.parametrize("rule,settings,reads,at", OUTSIDE,
                         ids=[f"{case[0]}@{case[3]}" for case in OUTSIDE])
@pytest.mark.parametrize("value", NO_NUMBER, ids=["nan", "inf", "-inf"])
def test_a_sample_without_a_number_the_rule_does_not_read_leaves_its_figures(
        registry, constructs, forces, rule, settings, reads, at, value):
    clean = analysed(registry, constructs, forces, rule, settings, reads)
    assert clean[0] == [] and all(v is not None for v in clean[1].values())
    assert analysed(registry, constructs, forces, rule, settings, reads, at, value) == clean
