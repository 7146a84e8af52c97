import json
import math

import pytest

import tavrolin
# The example jump and the registry as the sweep over every rule reads them.
from test_samples_without_a_number import BODY_MASS, DEFAULT_SPINE, forces, registry  # noqa: F401

# On the example jump the default spine places onset at 1491, takeoff at 2278
# and touchdown at 2810, with or without one sample without a number at 2000
# or at 3000, after the landing.
ONSET_TO_TAKEOFF = ("reads samples 1491 through 2277, and 1 of 787 samples carry no number; "
                    "the first is sample 2000")


def construct_of(rule):
    methods = json.loads(tavrolin.capability_json())["ok"]["methods"]
    return next(m["construct"] for m in methods if m["id"] == rule)


# Read as zero, a sample of the push would be a flight of one sample to the
# default takeoff rule, which therefore places none there: the takeoff is
# stated where the whole recording has it, so each rule's own search is what
# meets the sample.
def analysed(registry, forces, rule, stated):
    document = json.loads(tavrolin._analyse_json(
        tavrolin.Trial(forces, 1000), body_mass_kilograms=BODY_MASS, takeoff_index=2278,
        **{slot: registry.method(r).bind() for slot, r in DEFAULT_SPINE.items()},
        derived={construct_of(rule): registry.method(rule).bind(**stated)}))["ok"]
    assert (document["onset_index"], document["takeoff_index"]) == (1491, 2278)
    return document


# Each rule searches a centre-of-mass velocity integrated from onset, whose
# every value after the sample is without a number, or the force itself.
RULES = [
    ("phase.braking_start.zero_net_force", {}, ONSET_TO_TAKEOFF),
    ("phase.propulsion_start.zero_velocity", {}, ONSET_TO_TAKEOFF),
    ("phase.propulsion_start.velocity_threshold", {}, ONSET_TO_TAKEOFF),
    ("phase.propulsive.accel_above_neg_g", {}, ONSET_TO_TAKEOFF),
    ("phase.propulsion_end.peak_com_velocity", dict(search_signal="velocity_argmax"),
     ONSET_TO_TAKEOFF),
    ("phase.lift.start.velocity_zero_crossing", {}, ONSET_TO_TAKEOFF),
    ("vocab.downward_upward", {}, ONSET_TO_TAKEOFF),
    # The force peak between onset and takeoff bounds both models; the
    # unloading model looks for its own start of movement from sample 0.
    ("phase.model.unweighting_single.dovrin2018", {}, ONSET_TO_TAKEOFF),
    ("phase.model.unloading_yielding_split.quorval2020", {},
     "reads samples 0 through 2277, and 1 of 2278 samples carry no number; the first is "
     "sample 2000"),
    # Without propulsion landmarks the ascent runs from onset to takeoff,
    # takeoff included.
    ("sticking.region.velocity_minimum", {},
     "reads samples 1491 through 2278, and 1 of 788 samples carry no number; the first is "
     "sample 2000"),
    # Force from its peak after onset down to system weight, up to takeoff.
    ("phase.lift.end.net_force_zero", {}, ONSET_TO_TAKEOFF),
    # Force from its peak after onset down to 0 N, up to touchdown.
    ("phase.lift.end.absolute_force_zero.yandel2008", {},
     "reads samples 1491 through 2809, and 1 of 1319 samples carry no number; the first is "
     "sample 2000"),
]
IDS = [rule for rule, _, _ in RULES]

# The landing search reads from takeoff through the run that confirms the
# landing at 2810 (15 samples at the default 15 ms), or to the end of the
# recording once a sample in that run carries no number.
LANDINGS = [
    (2500, "reads samples 2278 through 2824, and 1 of 547 samples carry no number; the first "
           "is sample 2500"),
    (2812, "reads samples 2278 through 3759, and 1 of 1482 samples carry no number; the first "
           "is sample 2812"),
]


@pytest.mark.parametrize("rule,stated,span", RULES, ids=IDS)
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_search_meeting_a_sample_without_a_number_declines_naming_it(
        registry, forces, rule, stated, span, value):
    changed = list(forces)
    changed[2000] = value
    document = analysed(registry, changed, rule, stated)
    assert [(r["code"], r["message"]) for r in document["refusals"]
            if r["method_id"] == rule] == [("trace_too_short", f"{rule} {span}")]
    values = [m["value"] for m in document["metrics"] if m.get("computed_by") == rule]
    assert values and all(value is None for value in values)


@pytest.mark.parametrize("at,span", LANDINGS)
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_landing_search_meeting_a_sample_without_a_number_declines_naming_it(
        registry, forces, at, span, value):
    rule = "landing.threshold.absolute_force"
    changed = list(forces)
    changed[at] = value
    document = analysed(registry, changed, rule, {})
    assert [(r["code"], r["message"]) for r in document["refusals"]
            if r["method_id"] == rule] == [("trace_too_short", f"{rule} {span}")]


@pytest.mark.parametrize("rule,stated,span",
                         RULES + [("landing.threshold.absolute_force", {}, None)],
                         ids=IDS + ["landing.threshold.absolute_force"])
def test_a_sample_without_a_number_outside_the_search_changes_nothing(
        registry, forces, rule, stated, span):
    def placed(document):
        assert [r for r in document["refusals"] if r["method_id"] == rule] == []
        return [(m["key"], m["value"]) for m in document["metrics"]
                if m.get("computed_by") == rule]

    changed = list(forces)
    changed[3000] = math.nan
    clean = placed(analysed(registry, forces, rule, stated))
    assert clean and all(value is not None for _, value in clean)
    assert placed(analysed(registry, changed, rule, stated)) == clean
