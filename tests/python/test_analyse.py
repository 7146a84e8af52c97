import csv
import inspect
import json
import math
import os
import pathlib
import subprocess
import sys

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"
RECORDING = DATA / "cmj-single-plate-1000hz.txt"
needs_data = pytest.mark.skipif(not RECORDING.is_file(),
                                reason=f"the shared recordings are not at {DATA}")
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"


def or_absent(cases, width):
    """The cases of a table drawn from the shared recordings, or where they give none here, one of
    `width` values skipped for their absence: an empty table would skip for a reason of pytest's
    own, which says nothing of why."""
    cases = list(cases)
    return cases or [pytest.param(*[None] * width, marks=pytest.mark.skip(
        reason=f"the shared recordings are not at {DATA}"))]

FULL = dict(filter_at_capture="none", tare_state="zeroed", plate_natural_frequency_hz=1000,
            floor_surface="concrete", firmware_version="2.1")

# The binding table's spine rows, slot by slot, in table order.
WEIGHING_ROWS = ["bwepoch.fixed_window", "bwepoch.adaptive_lowest_variance",
                 "bwepoch.manual_placement"]
ONSET_ROWS = ["onset.threshold.noise_relative", "onset.threshold.relative_to_system_weight",
              "onset.threshold.absolute_force", "onset.threshold.last_within_band",
              "onset.threshold.adaptive_trailing_window"]
TAKEOFF_ROWS = ["takeoff.threshold.absolute_force", "takeoff.threshold.longest_run",
                "takeoff.threshold.descending_crossing", "takeoff.threshold.flight_noise_k_sd",
                "takeoff.threshold.landing_shape"]

HEADLINES = {
    "system_weight_newtons": "system_weight_newtons",
    "system_mass_kilograms": "system_mass_kilograms",
    "onset_time_seconds": "onset_time_seconds",
    "takeoff_time_seconds": "takeoff_time_seconds",
    "time_to_takeoff_seconds": "time_to_takeoff_seconds",
    "flight_time_seconds": "flight_time_seconds",
    "net_impulse_newton_seconds": "net_impulse_newton_seconds",
    "takeoff_velocity_meters_per_second": "takeoff_velocity_meters_per_second",
    "jump_height_takeoff_frame_meters": "jump_height_from_takeoff_meters",
    "jump_height_flight_time_meters": "jump_height_from_flight_time_meters",
    "reactive_strength_index_modified": "reactive_strength_index_modified",
}


def read(path):
    return tavrolin.read_force_file(path, sample_rate_hz=1000, delimiter="\0", force_column=0)


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


@pytest.fixture(scope="module")
def sample():
    return read(SAMPLE)


@pytest.fixture(scope="module")
def recording():
    if not RECORDING.is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    return read(RECORDING)


def spine(registry, **stated):
    """The three registry defaults for the spine, with anything stated in place of them."""
    methods = dict(
        weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
        onset=registry.method("onset.threshold.noise_relative").bind(),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
    )
    methods.update(stated)
    return methods


def document(*args, **kwargs):
    return json.loads(tavrolin._analyse_json(*args, **kwargs))["ok"]


def flight_of_five(registry):
    """The spine with a flight of at least five samples: read as zero, one sample of
    the push would otherwise be a flight of its own, and no takeoff would stand."""
    return spine(registry, takeoff=registry.method("takeoff.threshold.absolute_force").bind(
        persistence_ms=5.0))


# A trace of quiet standing: the weighing window finds 700 N, the onset band
# collapses (no noise) and takeoff finds no crossing of 20 N.
FLAT = [700.0] * 3000


# ---------------------------------------------------------------------------
# The request: every check, in the order the builder makes them.


@pytest.mark.parametrize("mass,code,available,message", [
    (0.0, "value_not_accepted", ["a mass above zero"],
     "body_mass_kilograms does not accept 0: it takes a mass above zero"),
    (-0.0, "value_not_accepted", ["a mass above zero"],
     "body_mass_kilograms does not accept -0: it takes a mass above zero"),
    (-70, "value_not_accepted", ["a mass above zero"],
     "body_mass_kilograms does not accept -70: it takes a mass above zero"),
    (math.nan, "parameter_not_finite", [], "body_mass_kilograms must be a finite number, got NaN"),
    (-math.inf, "parameter_not_finite", [],
     "body_mass_kilograms must be a finite number, got -inf"),
])
def test_a_body_mass_that_cannot_be_used_is_refused_before_any_method(registry, sample, mass,
                                                                        code, available, message):
    # The onset method is in the wrong slot too; the mass is examined first.
    wrong = registry.method("bwepoch.fixed_window").bind()
    for entry in (tavrolin.analyse_countermovement_jump, tavrolin._analyse_json):
        with pytest.raises(tavrolin.ParameterError) as caught:
            entry(sample, onset=wrong, body_mass_kilograms=mass)
        e = caught.value
        assert str(e) == message
        assert (e.code, e.method_id, e.slot, e.parameter, e.named_value, e.detail, e.available) == (
            code, "", None, "body_mass_kilograms", None, {}, available)
        assert isinstance(e, tavrolin.MethodError) and isinstance(e, tavrolin.TavrolinError)


@pytest.mark.parametrize("argument,method_id,slot,rows", [
    ("weighing_epoch", "onset.threshold.noise_relative", "system_weight", WEIGHING_ROWS),
    ("onset", "bwepoch.fixed_window", "movement_onset", ONSET_ROWS),
    ("takeoff", "onset.threshold.absolute_force", "takeoff", TAKEOFF_ROWS),
])
def test_a_spine_method_must_have_a_row_for_its_slot(registry, sample, argument, method_id, slot,
                                                     rows):
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, **{argument: registry.method(method_id).bind()})
    e = caught.value
    assert (e.code, e.method_id, e.slot, e.available) == (
        "method_not_implemented", method_id, slot, rows)
    assert str(e) == (f"'{method_id}' was passed as the {slot} method, and the rules for that "
                      f"step are {', '.join(rows)}")


def test_the_weighing_method_is_checked_before_the_onset_method(registry, sample):
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, weighing_epoch=registry.method("onset.threshold.noise_relative").bind(),
            onset=registry.method("bwepoch.fixed_window").bind())
    assert caught.value.slot == "system_weight"


def test_derived_keys_and_methods_are_checked_in_byte_order(registry, sample):
    flight = registry.method("flight_time.takeoff_to_touchdown").bind()
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, **spine(registry), derived={"zz": flight, "Peak": flight, "aa": flight})
    e = caught.value
    # "P" sorts before "a" in byte order.
    assert (e.method_id, e.slot, e.parameter) == ("Peak", None, None)
    assert len(e.available) == 36
    assert e.available[:3] == ["braking_phase_start", "propulsion_phase_start",
                               "propulsion_phase_end"]
    assert e.available[-1] == "time_to_stabilisation"
    assert str(e).startswith("'Peak' is not a step this analysis runs, and the steps it runs are "
                             "braking_phase_start, propulsion_phase_start, ")

    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, **spine(registry),
            derived={"flight_time": registry.method("qc.jump_type_autodetection.torvik").bind()})
    e = caught.value
    assert (e.method_id, e.slot, e.available) == (
        "qc.jump_type_autodetection.torvik", "flight_time", ["flight_time.takeoff_to_touchdown"])


@pytest.mark.parametrize("arguments,method_id,slot,available", [
    # A construct that is not a conditioning construct.
    (dict(conditioning_parameters={"smoothing": {"x": 1}}), "smoothing", None,
     ["conditioned_force_signal"]),
    # A rule that is not a conditioning row.
    (dict(conditioning={"conditioned_force_signal": "bwepoch.fixed_window"}),
     "bwepoch.fixed_window", "conditioned_force_signal", ["filter.none"]),
])
def test_conditioning_keys_and_rules_are_checked(registry, sample, arguments, method_id, slot,
                                                 available):
    if "conditioning" in arguments:
        arguments = {"conditioning": {k: registry.method(v).bind()
                                      for k, v in arguments["conditioning"].items()}}
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(sample, **spine(registry), **arguments)
    e = caught.value
    assert (e.code, e.method_id, e.slot, e.available) == (
        "method_not_implemented", method_id, slot, available)


def test_values_for_a_conditioning_construct_without_a_rule_are_accepted(registry, sample):
    jump = tavrolin.analyse_countermovement_jump(
        sample, **spine(registry),
        conditioning_parameters={"conditioned_force_signal": {"cutoff_hz": 50}})
    # The conditioning rule runs anyway, and reads no cutoff.
    assert "cutoff_hz" in jump.unread_parameters


NOTHING_NAMED = "no rule and no published pipeline was named for this analysis"


def test_an_analysis_must_name_a_rule_or_a_pipeline(registry, sample):
    for extra in ({}, dict(derived={"flight_time":
                                    registry.method("flight_time.takeoff_to_touchdown").bind()}),
                  dict(conditioning={"conditioned_force_signal":
                                     registry.method("filter.none").bind()})):
        with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
            tavrolin.analyse_countermovement_jump(sample, **extra)
        assert str(caught.value) == NOTHING_NAMED
        assert caught.value.args == (NOTHING_NAMED,)
        assert not hasattr(caught.value, "code")


def test_later_checks_wait_for_earlier_ones(registry, sample):
    bad_derived = {"nonsense": registry.method("filter.none").bind()}
    bad_conditioning = {"nonsense": {"x": 1}}
    # Derived before conditioning, both before the missing rule.
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(sample, derived=bad_derived,
                                              conditioning_parameters=bad_conditioning)
    assert (caught.value.method_id, caught.value.available[0]) == (
        "nonsense", "braking_phase_start")
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(sample, conditioning_parameters=bad_conditioning)
    assert caught.value.available == ["conditioned_force_signal"]
    # The preset is adopted only once every other check passed.
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, preset=registry.preset("travesk2014"),
            onset=registry.method("onset.threshold.absolute_force").bind(), derived=bad_derived)
    assert caught.value.method_id == "nonsense"


def test_a_preset_cannot_replace_a_rule_the_caller_named(registry, sample):
    preset = registry.preset("travesk2014")
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, preset=preset, onset=registry.method("onset.threshold.absolute_force").bind())
    e = caught.value
    assert (e.code, e.method_id, e.parameter, e.named_value, e.available) == (
        "value_not_accepted", "travesk2014", "movement_onset", "onset.threshold.absolute_force",
        ["onset.threshold.noise_relative"])
    # The same rule is no conflict: the caller's values run and the preset's
    # stand as superseded.
    jump = tavrolin.analyse_countermovement_jump(
        sample, preset=preset, onset=registry.method("onset.threshold.noise_relative").bind(k=4),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind())
    onset = jump.onset_time_seconds.provenance
    assert onset.preset == "travesk2014"
    assert onset.bound_parameters["k"] == 4
    assert onset.superseded_by_caller == {"k": 5.0}
    assert onset.method_source == "cited"


@pytest.mark.parametrize("arguments,name", [
    (dict(weighing_epoch="bwepoch.fixed_window"), "weighing_epoch"),
    (dict(preset="travesk2014"), "preset"),
    (dict(gravity_meters_per_second_squared="9.81"), "gravity_meters_per_second_squared"),
    (dict(onset_parameters=[("k", 5)]), "onset_parameters"),
    (dict(onset_parameters={"k": "5"}), "onset_parameters"),
    (dict(weighing_options={"centre": 1}), "weighing_options"),
    (dict(weighing_options={1: "mean"}), "weighing_options"),
    (dict(onset_index=2.5), "onset_index"),
    (dict(derived={"flight_time": "flight_time.takeoff_to_touchdown"}), "derived"),
    (dict(derived_parameters={"peak_force": {"x": None}}), "derived_parameters"),
    (dict(conditioning_options={"conditioned_force_signal": "none"}), "conditioning_options"),
])
def test_an_argument_of_the_wrong_type_is_named(registry, sample, arguments, name):
    for entry in (tavrolin.analyse_countermovement_jump, tavrolin._analyse_json):
        with pytest.raises(TypeError) as caught:
            entry(sample, **{**spine(registry), **arguments})
        assert caught.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError) as caught:
        tavrolin.analyse_countermovement_jump(list(FLAT), **spine(registry))
    assert str(caught.value) == (
        "analyse_countermovement_jump() argument 'trial' takes a Trial, not list")
    assert caught.value.__notes__ == ["while processing 'trial'"]


def test_the_trial_comes_first_and_is_required():
    with pytest.raises(TypeError):
        tavrolin.analyse_countermovement_jump()


# ---------------------------------------------------------------------------
# What the request carries into the run.


def test_gravity_and_body_mass_are_bound_for_the_whole_analysis(registry, sample):
    unstated = tavrolin.analyse_countermovement_jump(sample, **spine(registry))
    gravity, = unstated.bound_globals
    assert repr(gravity) == ('BoundGlobal(name="gravity_meters_per_second_squared", '
                             'value=9.80665, unit="meters_per_second_squared", source="assumed")')
    assert (gravity.name, gravity.value, gravity.unit, gravity.unit_symbol, gravity.source) == (
        "gravity_meters_per_second_squared", 9.80665, "meters_per_second_squared", "m/s2",
        "assumed")
    assert unstated.assumed_parameters[-1] == "gravity_meters_per_second_squared"
    with pytest.raises(AttributeError):
        gravity.value = 1.0

    stated = tavrolin.analyse_countermovement_jump(
        sample, **spine(registry), gravity_meters_per_second_squared=9.81, body_mass_kilograms=70,
        touchdown_index=2810)
    assert [repr(g) for g in stated.bound_globals] == [
        'BoundGlobal(name="gravity_meters_per_second_squared", value=9.81, '
        'unit="meters_per_second_squared", source="stated")',
        'BoundGlobal(name="body_mass_kilograms", value=70, unit="kilograms", source="stated")',
        'BoundGlobal(name="touchdown_index", value=2810, unit="samples", source="stated")',
    ]
    assert "gravity_meters_per_second_squared" not in stated.assumed_parameters
    # The gravity a height was computed with is on its chain: 9.81 stated.
    height = stated.jump_height_flight_time_meters.provenance
    assert height.bound_parameters["gravity_meters_per_second_squared"] == 9.81


def test_stated_values_are_written_over_the_bound_ones(registry, sample):
    bound = registry.method("bwepoch.fixed_window").bind()  # duration 1 s, defaulted
    plain = document(sample, **spine(registry, weighing_epoch=bound))
    halved = document(sample, **spine(registry, weighing_epoch=bound),
                      weighing_parameters={"duration": 0.5}, weighing_options={"centre": "mean"})
    assert (plain["weighing_end_index"], halved["weighing_end_index"]) == (1000, 500)
    sources = lambda d: next(m["parameter_sources"] for m in d["bound_methods"]
                             if m["method_id"] == "bwepoch.fixed_window")
    # A default the caller restates is no longer the registry's.
    assert sources(plain)["duration"] == sources(plain)["centre"] == "assumed"
    assert sources(halved)["duration"] == sources(halved)["centre"] == "stated"
    assert sources(halved)["dispersion"] == "assumed"


def test_hand_placed_indices_reach_their_choices(registry, sample):
    # A weighing start with no weighing method named: the preset's rule takes it.
    d = document(sample, preset=registry.preset("travesk2014"),
                 takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
                 weighing_start_index=5, onset_index=1400, takeoff_index=2270)
    assert (d["weighing_start_index"], d["weighing_end_index"]) == (5, 1005)
    assert (d["onset_index"], d["takeoff_index"]) == (1400, 2270)


def test_values_for_a_construct_nobody_chose_change_nothing(registry, sample):
    assert tavrolin._analyse_json(sample, **spine(registry)) == tavrolin._analyse_json(
        sample, **spine(registry), derived_parameters={"peak_force": {"x": 1.0}},
        derived_options={"peak_force": {"y": "z"}})


@pytest.mark.parametrize("given,expected", [
    (("weighing_epoch", "onset", "takeoff", "preset"), "weighing"),
    (("onset", "takeoff", "preset"), "onset"),
    (("takeoff", "preset"), "takeoff"),
    (("preset",), "preset"),
])
def test_the_registry_is_named_by_the_first_method_given(sample, given, expected):
    registries = {name: tavrolin.Registry.load(version=name)
                  for name in ("weighing", "onset", "takeoff", "preset")}
    arguments = {
        "weighing_epoch": registries["weighing"].method("bwepoch.fixed_window").bind(),
        "onset": registries["onset"].method("onset.threshold.noise_relative").bind(),
        "takeoff": registries["takeoff"].method("takeoff.threshold.absolute_force").bind(),
        # This pipeline states nothing about takeoff; the other binds all three.
        "preset": registries["preset"].preset(
            "travesk2014" if "takeoff" in given else "torvik"),
    }
    arguments = {k: v for k, v in arguments.items() if k in given}
    jump = tavrolin.analyse_countermovement_jump(sample, **arguments)
    for step in jump.system_weight_newtons.provenance.flattened():
        assert step.registry_version == expected
        assert step.registry_declared_version == "2026-07-25"
        assert step.registry_digest == registries[expected].digest
    assert document(sample, **arguments)["registry_version"] == expected


# ---------------------------------------------------------------------------
# Real recordings: one countermovement jump on a single plate at 1000 Hz
# (see the data folder's README), and the sample shipped in examples/.


def analyses(registry):
    takeoff = registry.method("takeoff.threshold.absolute_force").bind()
    return {
        "torvik": dict(preset=registry.preset("torvik")),
        "travesk2014": dict(preset=registry.preset("travesk2014"), takeoff=takeoff),
    }


@needs_data
@pytest.mark.parametrize("name", ["torvik", "travesk2014"])
def test_the_recorded_jump_through_each_preset(registry, recording, name):
    arguments = analyses(registry)[name]
    jump = tavrolin.analyse_countermovement_jump(recording, **arguments)
    assert jump.refusals == [] and jump.warnings == []
    flight = jump.jump_height_flight_time_meters
    takeoff = jump.jump_height_takeoff_frame_meters
    for height in (flight, takeoff):
        assert 0.2 < height.value < 0.45
        assert height.unit == "meters"
    # A plain reading of the file puts 511 samples in the air (2355 to 2866)
    # by the 20 N threshold: g t^2 / 8 = 9.80665 x 0.511^2 / 8 = 0.3201 m.
    assert abs(flight.value - takeoff.value) < 0.05
    assert flight.provenance.method_id == "jumpheight.takeoff.flight_time"
    assert takeoff.provenance.method_id == "jumpheight.takeoff.impulse_momentum"
    assert 650 < jump.system_weight_newtons.value < 676
    assert jump.onset_index < jump.takeoff_index < jump.touchdown_index
    # Every step of the preset's rules names it.
    weighing = jump.system_weight_newtons.provenance
    assert (weighing.preset, weighing.method_source) == (name, "cited")
    assert repr(jump) == (
        f"CountermovementJump(jump_height_takeoff_frame_meters={takeoff.value:.4f}, "
        f"time_to_takeoff_seconds={jump.time_to_takeoff_seconds.value:.4f}, "
        "unregistered_methods=0)")


def test_the_sample_jump_comes_close_to_the_figures_it_was_made_with(registry, sample):
    # examples/make_sample.py: takeoff at 2.6 m/s, so v^2 / 2g = 0.3447 m, and a
    # flight of 2v / g = 0.5303 s, so g t^2 / 8 = 0.3447 m.
    jump = tavrolin.analyse_countermovement_jump(sample, **analyses(registry)["travesk2014"])
    assert jump.takeoff_velocity_meters_per_second.value == pytest.approx(2.6, abs=0.05)
    assert jump.flight_time_seconds.value == pytest.approx(0.5303, abs=0.005)
    assert jump.jump_height_takeoff_frame_meters.value == pytest.approx(0.3447, abs=0.01)
    assert jump.jump_height_flight_time_meters.value == pytest.approx(0.3447, abs=0.005)


def trials_to_compare():
    yield "sample", "travesk2014"
    if RECORDING.is_file():
        yield "recording", "torvik"
        yield "recording", "travesk2014"


@pytest.mark.parametrize("trial_name,analysis", list(trials_to_compare()))
def test_the_document_and_the_objects_give_the_same_numbers(registry, trial_name, analysis):
    trial = read(SAMPLE if trial_name == "sample" else RECORDING)
    arguments = analyses(registry)[analysis]
    jump = tavrolin.analyse_countermovement_jump(trial, **arguments)
    d = document(trial, **arguments)
    first = {}
    for metric in d["metrics"]:
        first.setdefault(metric["key"], metric["value"])
    assert len(first) >= 11
    for key, number in first.items():
        if number is None:
            with pytest.raises(tavrolin.ParameterError):
                jump.value(key)
        else:
            assert jump.value(key).value == number
            assert jump.value(key).unit == next(m["unit"] for m in d["metrics"]
                                                if m["key"] == key)
    for attribute, key in HEADLINES.items():
        assert getattr(jump, attribute).value == first[key]
    assert (d["onset_index"], d["takeoff_index"], d["touchdown_index"]) == (
        jump.onset_index, jump.takeoff_index, jump.touchdown_index)
    assert d["warnings"] == jump.warnings


# ---------------------------------------------------------------------------
# No wrong number reported as a value, on the recordings and on small traces.


WIDE = DATA / "four-jumps-two-plates-wide.csv"


def wide_trial(k):
    """Trial k (1 to 4) of the wide export: its two plates summed, up to its first empty cell."""
    return tavrolin.Trial(wide_forces(k), sample_rate_hz=1000)


def wide_forces(k):
    with WIDE.open(newline="") as handle:
        rows = list(csv.reader(handle))[1:]
    forces = []
    for row in rows:
        left, right = row[2 * k - 2], row[2 * k - 1]
        if not left or not right:
            break
        forces.append(float(left) + float(right))
    return forces


def recorded_forces():
    return [float(x) for x in RECORDING.read_text().split()]


def landings():
    if RECORDING.is_file():
        yield "cmj at 400 N", lambda: read(RECORDING), {"threshold_n": 400}
    if WIDE.is_file():
        for k in range(1, 5):
            yield f"wide trial {k}", lambda k=k: wide_trial(k), {}


# The wide trials open with the athlete stepping on; the single-plate jump at
# 400 N rises through the threshold at 1.895 s, before its takeoff at 2.355 s.
# A landing is searched from the sample after takeoff.
@pytest.mark.parametrize("name,trial,stated", or_absent(landings(), 3), ids=lambda x: x if isinstance(x, str) else "")
def test_landing_comes_after_takeoff(registry, name, trial, stated):
    landing = registry.method("landing.threshold.absolute_force").bind(**stated)
    jump = tavrolin.analyse_countermovement_jump(trial(), **spine(registry),
                                                 derived={"landing": landing})
    assert jump.takeoff_time_seconds is not None
    assert jump.value("landing_seconds").value > jump.takeoff_time_seconds.value


def test_landing_needs_a_takeoff(registry):
    # Quiet standing: no takeoff, so no landing to search from it.
    landing = registry.method("landing.threshold.absolute_force").bind()
    d = document(tavrolin.Trial(FLAT, sample_rate_hz=1000), **spine(registry),
                 derived={"landing": landing})
    refused = {r["method_id"]: r["message"] for r in d["refusals"]}
    assert refused["landing.threshold.absolute_force"] == (
        "landing.threshold.absolute_force reads what takeoff placed, and that step placed nothing")


# A lone 12 N sample at 2.0 s, in the standing before the jump, is taken for
# takeoff; the centre of mass is falling there, so v^2 / 2g would be a height
# of 0.0703 m from a downward velocity.
@needs_data
def test_no_height_from_a_takeoff_the_centre_of_mass_falls_through(registry):
    forces = recorded_forces()
    forces[2000] = 12.0
    jump = tavrolin.analyse_countermovement_jump(tavrolin.Trial(forces, sample_rate_hz=1000),
                                                 **spine(registry))
    assert jump.takeoff_index == 2000
    assert jump.takeoff_velocity_meters_per_second.value == pytest.approx(-1.1746, abs=1e-4)
    assert jump.jump_height_takeoff_frame_meters is None
    assert jump.reactive_strength_index_modified is None
    message = ("takeoff does not accept 2: it takes a takeoff the centre of mass leaves rising, "
               "where this one leaves it travelling at -1.1746 m/s")
    declined = {r.method_id: r for r in jump.refusals}
    for method_id in ("jumpheight.takeoff.impulse_momentum", "rsimod.jh_tov_over_ttt"):
        refusal = declined[method_id]
        assert isinstance(refusal, tavrolin.ParameterError)
        assert (refusal.code, refusal.parameter, refusal.value) == ("value_not_accepted",
                                                                    "takeoff", 2.0)
        assert str(refusal) == message


def gravity_entries(registry, trial):
    def batch(g):
        return tavrolin.batch(REPO / "absent", registry=REPO / "absent", weighing="w", onset="o",
                              takeoff="t", sentinel=None, sample_rate_hz=1000.0,
                              gravity_meters_per_second_squared=g)
    return {
        "analyse_countermovement_jump": lambda g: tavrolin.analyse_countermovement_jump(
            trial, **spine(registry), gravity_meters_per_second_squared=g),
        "_analyse_json": lambda g: tavrolin._analyse_json(
            trial, **spine(registry), gravity_meters_per_second_squared=g),
        "spread": lambda g: tavrolin.spread(trial, "jump_height_from_takeoff_meters", slot="onset",
                                            **spine(registry), gravity_meters_per_second_squared=g),
        "_spread_json": lambda g: tavrolin._spread_json(
            trial, "jump_height_from_takeoff_meters", slot="onset", **spine(registry),
            gravity_meters_per_second_squared=g),
        "spread axis": lambda g: tavrolin.spread(
            trial, "jump_height_from_takeoff_meters", **spine(registry),
            vary={"global.gravity_meters_per_second_squared": [9.81, g]}),
        "batch": batch,
        "jump_height_from_flight_time": lambda g: tavrolin.jump_height_from_flight_time(0.5, g),
    }


# Each entry that takes a gravity refuses one that is not a finite number
# above zero, before any work: the folder of the batch is never looked at.
@pytest.mark.parametrize("gravity,shown", [(-9.81, "-9.81"), (0.0, "0"), (math.nan, "NaN"),
                                           (math.inf, "inf")])
@pytest.mark.parametrize("entry", ["analyse_countermovement_jump", "_analyse_json", "spread",
                                   "_spread_json", "spread axis", "batch",
                                   "jump_height_from_flight_time"])
def test_every_gravity_entry_refuses_what_is_no_gravity(registry, sample, entry, gravity, shown):
    if entry == "spread axis" and not math.isfinite(gravity):
        # The argument reader refuses a value to sweep that is no number
        # before anything is swept, whatever the value is for.
        with pytest.raises(tavrolin.MethodError) as caught:
            gravity_entries(registry, sample)[entry](gravity)
        assert type(caught.value) is tavrolin.MethodError
        assert str(caught.value) == (f"global.gravity_meters_per_second_squared was given {shown}, "
                                     "and a value to sweep is finite")
        return
    with pytest.raises(tavrolin.ParameterError) as caught:
        gravity_entries(registry, sample)[entry](gravity)
    assert caught.value.code == "value_not_accepted"
    assert caught.value.parameter == "gravity_meters_per_second_squared"
    assert caught.value.available == ["a finite gravity above zero"]
    assert str(caught.value) == (f"gravity_meters_per_second_squared does not accept {shown}: "
                                 "it takes a finite gravity above zero")


def test_a_rule_refuses_a_gravity_of_its_own_that_is_no_gravity(registry, sample):
    jump = tavrolin.analyse_countermovement_jump(
        sample, **spine(registry),
        derived={"jump_height.takeoff_frame": registry.method("jumpheight.takeoff.flight_time")
                 .bind(gravity=-9.81)})
    assert jump.jump_height_flight_time_meters is None
    refusal = next(r for r in jump.refusals if r.method_id == "jumpheight.takeoff.flight_time")
    assert str(refusal) == "gravity does not accept -9.81: it takes a finite gravity above zero"


# The recorded jump's peak over the window from the first sample to takeoff
# is 1768.472 N at sample 2095; (100 x 1768.472) / 100 rounds one step above
# it, and 100 percent still stops there.
@needs_data
def test_all_of_the_peak_stops_at_the_first_sample_reaching_it(registry):
    forces = recorded_forces()
    trial = tavrolin.Trial(forces, sample_rate_hz=1000)
    window = {"analysis_window": registry.method("window_end.takeoff.detected").bind()}
    rfd = tavrolin.analyse_countermovement_jump(
        trial, **spine(registry), derived=dict(window, rate_of_force_development=registry.method(
            "rfd.at_fraction_of_peak_force").bind(fraction_pct=100)))
    impulse = tavrolin.analyse_countermovement_jump(
        trial, **spine(registry), derived=dict(window, epoch_impulse=registry.method(
            "impulse.to_fraction_of_peak_force").bind(fraction_pct=100)),
        derived_options={"epoch_impulse": {"convention": "gross"}})
    assert rfd.refusals == [] and impulse.refusals == []
    end = rfd.takeoff_index
    peak = max(forces[:end])
    first = forces.index(peak)
    assert (peak, first) == (1768.472, 2095)
    # The centred derivative at the peak: (F[2096] - F[2094]) / 0.002.
    assert rfd.value("rate_of_force_development_newtons_per_second").value == (
        (forces[first + 1] - forces[first - 1]) / (0.001 + 0.001))
    # The gross trapezoids from onset up to and including the peak.
    onset = impulse.onset_index
    gross = sum((forces[i] + forces[i + 1]) * 0.5 for i in range(onset, first)) * 0.001
    assert impulse.value("epoch_impulse_newton_seconds").value == pytest.approx(gross, rel=1e-12)


def test_a_fitted_exponent_is_the_callers_own(registry, sample):
    def allometric(**stated):
        return tavrolin.analyse_countermovement_jump(
            sample, **spine(registry), body_mass_kilograms=80, derived={
                "analysis_window": registry.method("window_end.takeoff.detected").bind(),
                "peak_force": registry.method("force.peak.gross").bind(),
                "normalisation_basis": registry.method("norm.allometric").bind(**stated)})
    # bind fills the exponent from the registry's default, which a fitted
    # exponent cannot be.
    unstated = allometric(provenance="fitted")
    key = "peak_force_allometric_newtons_per_kilogram_to_the_exponent"
    with pytest.raises(tavrolin.ParameterError):
        unstated.value(key)
    refusal = next(r for r in unstated.refusals if r.method_id == "norm.allometric")
    assert (refusal.code, refusal.parameter) == ("required_parameter_unstated", "exponent")
    assert str(refusal) == "norm.allometric publishes no default for exponent, so it has to be stated"
    stated = allometric(provenance="fitted", exponent=0.67)
    assumed = allometric(provenance="assumed")
    assert stated.value(key).value == assumed.value(key).value


def test_a_name_no_rule_reads_comes_back_unread(registry, sample):
    landing = registry.method("landing.threshold.absolute_force").bind()
    jump = tavrolin.analyse_countermovement_jump(
        sample, **spine(registry), derived={"landing": landing},
        derived_parameters={"landng": {"threshold_n": 400}, "landing": {"threshhold_n": 400}},
        derived_options={"landng": {"comparison": "signed"}, "peak_force": {"x": "y"}})
    # The landing ran with its default 20 N; the misspelt names reached nothing.
    assert jump.unread_parameters == ["threshhold_n", "landng", "peak_force"]


# A stated touchdown past the recording is refused by the rules that measure
# to it; the weight, the onset and the takeoff stand.
def test_a_touchdown_past_the_recording_leaves_the_rest_standing(registry, sample):
    plain = tavrolin.analyse_countermovement_jump(sample, **spine(registry))
    jump = tavrolin.analyse_countermovement_jump(sample, **spine(registry), touchdown_index=99999)
    assert jump.touchdown_index is None
    for name in ("system_weight_newtons", "onset_time_seconds", "takeoff_time_seconds",
                 "jump_height_takeoff_frame_meters"):
        assert getattr(jump, name).value == getattr(plain, name).value
    assert jump.flight_time_seconds is None and jump.jump_height_flight_time_meters is None
    last = sample.sample_count - 1
    assert {r.method_id: str(r) for r in jump.refusals} == {
        method_id: f"touchdown_index does not accept 99999: it takes a sample of this recording, "
                   f"from 0 to {last}"
        for method_id in ("flight_time.takeoff_to_touchdown", "jumpheight.takeoff.flight_time")}


@needs_data
def test_a_weighing_that_rejects_every_window_says_so(registry):
    def refused(forces):
        with pytest.raises(tavrolin.TrialError) as caught:
            tavrolin.analyse_countermovement_jump(
                tavrolin.Trial(forces, sample_rate_hz=1000),
                **spine(registry, weighing_epoch=registry.method(
                    "bwepoch.adaptive_lowest_variance").bind()))
        return caught.value

    forces = recorded_forces()
    for i in range(0, len(forces), 500):
        forces[i] = math.nan
    # 5000 samples, windows of 1000: 4001, each holding one without a number,
    # which a number there would have let the search compare.
    assert str(refused(forces)).endswith(
        "and 10 of 5000 samples carry no number; the first is sample 0")
    # With a step off the plate in each of them too, none could have been.
    for i in range(250, len(forces), 500):
        forces[i] = 0.0
    caught = refused(forces)
    assert str(caught) == (
        "bwepoch.adaptive_lowest_variance rejected all 4001 of its 1 s windows: each holds a "
        "sample that carries no number or one at or below its rejection floor, so none is left "
        "to weigh the athlete on")
    assert (caught.rejected_window_count, caught.compared_window_count) == (4001, 0)


@needs_data
def test_onset_declines_for_a_weight_without_a_number(registry):
    forces = recorded_forces()
    forces[500] = math.nan
    d = document(tavrolin.Trial(forces, sample_rate_hz=1000), **spine(registry))
    # And so does every default the weight leaves without a number, though no
    # movement is found: what the run lacks is the samples, not the jump. The
    # weighing declines first, under its own rule.
    samples = ("reads samples 0 through 999, and 1 of 1000 samples carry no number; the first is "
               "sample 500")
    assert [r["message"] for r in d["refusals"]] == [f"{rule} {samples}" for rule in (
        "bwepoch.fixed_window", "onset.threshold.noise_relative", "time_to_takeoff.onset_to_takeoff",
        "flight_time.takeoff_to_touchdown", "impulse.net_vertical.as_performance_determinant",
        "jumpheight.takeoff.flight_time", "jumpheight.takeoff.impulse_momentum",
        "rsimod.jh_tov_over_ttt")]


def broken_recordings():
    if not RECORDING.is_file():
        return
    # What the weight (or, with a weight, the takeoff velocity) is described by:
    # the weighing's own refusal, naming the samples of its window.
    yield ("every sample", lambda forces: [math.nan] * len(forces), "system_weight_newtons",
           "bwepoch.fixed_window reads samples 0 through 999, and 1000 of 1000 samples carry no "
           "number; the first is sample 0")
    yield ("one in the weighing", lambda forces: forces[:500] + [math.nan] + forces[501:],
           "system_weight_newtons",
           "bwepoch.fixed_window reads samples 0 through 999, and 1 of 1000 samples carry no "
           "number; the first is sample 500")
    # Read as zero, a sample of the push would be a flight of one sample: the
    # takeoff is withheld, and its refusal accounts for the velocity.
    yield ("one in the movement", lambda forces: forces[:2000] + [math.nan] + forces[2001:],
           "takeoff_velocity_meters_per_second",
           "takeoff.threshold.absolute_force reads samples 1000 through 2355, and 1 of 1356 "
           "samples carry no number; the first is sample 2000")


# Every number the document lists without a value is accounted for.
@pytest.mark.parametrize("name,broken,key,account", or_absent(broken_recordings(), 4))
def test_every_missing_number_is_accounted_for(registry, name, broken, key, account):
    d = document(tavrolin.Trial(broken(recorded_forces()), sample_rate_hz=1000), **spine(registry))
    missing = [m["key"] for m in d["metrics"] if m["value"] is None]
    assert key in missing
    assert all(d["descriptions"][k] != "" for k in missing)
    assert d["descriptions"][key] == account


# ---------------------------------------------------------------------------
# The result object.


def test_a_headline_value_and_the_same_quantity_by_name_are_equal(registry, sample):
    jump = tavrolin.analyse_countermovement_jump(sample, **spine(registry))
    for attribute, key in HEADLINES.items():
        by_attribute, by_name = getattr(jump, attribute), jump.value(key)
        assert by_attribute is not by_name
        assert (by_attribute.value, by_attribute.unit) == (by_name.value, by_name.unit)
        assert repr(by_attribute.provenance) == repr(by_name.provenance)
        assert by_attribute.describe() == by_name.describe()
    weight = jump.system_weight_newtons
    assert (weight.unit, weight.provenance.method_id) == ("newtons", "bwepoch.fixed_window")
    assert jump.unregistered_methods == []
    assert jump.weighing_epoch_tied_window_count == 1
    # The attribute names are not quantity keys.
    with pytest.raises(tavrolin.ParameterError):
        jump.value("jump_height_takeoff_frame_meters")


def test_a_quantity_the_analysis_did_not_report_is_refused_naming_what_it_did(registry):
    # Takeoff declines on quiet standing: only the weighing quantities carry numbers.
    jump = tavrolin.analyse_countermovement_jump(tavrolin.Trial(FLAT, 1000), **spine(registry))
    for quantity in ("peak_force_newtons", ""):
        with pytest.raises(tavrolin.ParameterError) as caught:
            jump.value(quantity)
        e = caught.value
        assert str(e) == (f"this analysis does not read {quantity}, and the names it reads are "
                          "system_mass_kilograms, system_weight_newtons")
        assert (e.code, e.method_id, e.parameter, e.available) == (
            "unknown_parameter", "this analysis", quantity,
            ["system_mass_kilograms", "system_weight_newtons"])
    # Takeoff time was reported, without a number: the refusal it rests on says why.
    takeoff = next(r for r in jump.refusals if r.method_id == "takeoff.threshold.absolute_force")
    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value("takeoff_time_seconds")
    e = caught.value
    assert str(e) == f"this analysis reported takeoff_time_seconds without a number: {takeoff}"
    assert (e.code, e.method_id, e.parameter, e.available) == (
        "unknown_parameter", "this analysis", "takeoff_time_seconds",
        ["system_mass_kilograms", "system_weight_newtons"])
    for method in (jump.value, jump.signals_qualifying):
        with pytest.raises(TypeError) as caught:
            method(5)
        assert caught.value.__notes__ == ["while processing 'quantity'"]


KEPT = ("of 5000 samples, 0 match the declared missing value and 1 carry no number, all kept "
        "where they are")


@needs_data
def test_a_quantity_without_a_number_and_no_refusal_behind_it_says_which_samples(registry):
    # One sample inside the push carries no number: the integration behind the
    # takeoff velocity gives none, and no rule declines.
    values = [float(x) for x in RECORDING.read_text().split()]
    values[2000] = math.nan
    jump = tavrolin.analyse_countermovement_jump(tavrolin.Trial(values, 1000),
                                                 **flight_of_five(registry))
    assert jump.refusals == []
    assert jump.warnings.count(KEPT) == 1
    for quantity in ("net_impulse_newton_seconds", "takeoff_velocity_meters_per_second",
                     "jump_height_from_takeoff_meters", "reactive_strength_index_modified"):
        with pytest.raises(tavrolin.ParameterError) as caught:
            jump.value(quantity)
        e = caught.value
        assert str(e) == f"this analysis reported {quantity} without a number: {KEPT}"
        assert (e.code, e.method_id, e.parameter) == ("unknown_parameter", "this analysis", quantity)
        assert quantity not in e.available and "flight_time_seconds" in e.available
    # A name it never reported is still one it does not read.
    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value("jump_height_from_takeof_meters")
    assert str(caught.value).startswith(
        "this analysis does not read jump_height_from_takeof_meters, and the names it reads are ")
    # Every sample a number: nothing to say.
    whole = tavrolin.analyse_countermovement_jump(read(RECORDING), **spine(registry))
    assert KEPT not in whole.warnings


# Every sample a number, each within range, yet their sum past the largest a
# double holds: the weight is lost in the arithmetic, and value() says so.
def test_a_quantity_lost_to_overflow_gives_its_reason(registry):
    forces = [float(x) * 2e304 for x in SAMPLE.read_text().split()]
    assert all(math.isfinite(x) for x in forces)
    jump = tavrolin.analyse_countermovement_jump(tavrolin.Trial(forces, 1000), **spine(registry))
    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value("system_weight_newtons")
    assert str(caught.value) == (
        "this analysis reported system_weight_newtons without a number: every sample carries a "
        "number, and the figure went past the range of a 64-bit float while it was worked out")


# A sample of the push without a number (NaN, or an infinity, which no rule can
# compare either) leaves the takeoff velocity without one: the drop-jump height
# declines naming the samples, never the box height the caller stated, and no
# sentence shows NaN.
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_a_push_sample_without_a_number_is_not_blamed_on_the_box(registry, sample, bad):
    values = sample.force_newtons
    values[2000] = bad
    jump = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(values, 1000), **flight_of_five(registry),
        derived={"jump_height.takeoff_frame":
                 registry.method("jumpheight.dj.box_height_as_drop_height").bind(box_height_m=1)})
    declined = ("jumpheight.dj.box_height_as_drop_height reads samples 1491 through 2277, and 1 of "
                "787 samples carry no number; the first is sample 2000")
    assert [str(r) for r in jump.refusals] == [declined]
    assert jump.refusals[0].code == "trace_too_short" and jump.refusals[0].parameter is None
    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value("jump_height_from_takeoff_meters")
    assert str(caught.value) == (
        f"this analysis reported jump_height_from_takeoff_meters without a number: {declined}")
    assert not any("NaN" in text or "inf" in text for text in jump.warnings)


# Onset placed after takeoff leaves the five quantities across that interval
# without a number and without a refusal: what each has instead is the quality
# signal that qualifies it, whose remedy value() now gives.
def test_a_quantity_left_without_a_number_by_onset_after_takeoff_gives_the_signal(registry, sample):
    jump = tavrolin.analyse_countermovement_jump(
        sample, weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
        onset=registry.method("onset.threshold.noise_relative").bind(k=5),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
        onset_options={"selection": "last"})
    assert (jump.onset_time_seconds.value, jump.takeoff_time_seconds.value) == (2.75, 2.278)
    assert jump.refusals == []
    assert "onset is at or after takeoff, so every number bounded by onset is meaningless" in (
        jump.warnings)
    reason = (
        "the signal onset_not_before_takeoff qualifies it. Takeoff is placed at 2.2780 s and the "
        "start of the jump at 2.7500 s, so the interval between them runs backwards and the five "
        "quantities measured across it have no value on this trial. A stretch where the plate "
        "carries almost no force before the jump begins, a step onto it or a recording started "
        "early, satisfies a takeoff rule before the trace has left quiet standing. Compare the "
        "other published rules for takeoff, or analyse the span of the recording holding the "
        "jump, and watch both instants move.")
    quantities = ["time_to_takeoff_seconds", "takeoff_velocity_meters_per_second",
                  "net_impulse_newton_seconds", "jump_height_from_takeoff_meters",
                  "reactive_strength_index_modified"]
    (signal,) = [s for s in jump.signals if s.status == "onset_not_before_takeoff"]
    assert sorted(signal.qualifies) == sorted(quantities)
    for quantity in quantities:
        with pytest.raises(tavrolin.ParameterError) as caught:
            jump.value(quantity)
        assert str(caught.value) == (
            f"this analysis reported {quantity} without a number: {reason}")


# The engine's response carries that account, so the document says what the
# object says; a declared missing value the samples match is counted with them.
@needs_data
@pytest.mark.parametrize("sentinel,matching", [(None, 0), (tavrolin.Sentinel.zero(), 1)])
def test_the_document_carries_the_samples_sentence_the_object_does(registry, sentinel, matching):
    values = [float(x) for x in RECORDING.read_text().split()]
    values[2000] = math.nan
    # After the landing, where no rule of these reads it: a marker in the
    # weighing window would leave the weight to the weighing's own refusal.
    if matching:
        values[4900] = 0.0
    trial = tavrolin.Trial(values, 1000, sentinel=sentinel)
    jump = tavrolin.analyse_countermovement_jump(trial, **flight_of_five(registry))
    kept = (f"of 5000 samples, {matching} match the declared missing value and 1 carry no "
            "number, all kept where they are")
    assert jump.warnings.count(kept) == 1
    assert document(trial, **flight_of_five(registry))["warnings"] == jump.warnings


def test_declined_rules_come_back_as_exception_objects_never_raised(registry):
    jump = tavrolin.analyse_countermovement_jump(tavrolin.Trial(FLAT, 1000), **spine(registry))
    assert repr(jump) == ("CountermovementJump(jump_height_takeoff_frame_meters=None, "
                          "time_to_takeoff_seconds=None, unregistered_methods=0)")
    for attribute in HEADLINES:
        if attribute not in ("system_weight_newtons", "system_mass_kilograms"):
            assert getattr(jump, attribute) is None
    assert jump.onset_index is jump.takeoff_index is jump.touchdown_index is None
    onset, takeoff = jump.refusals
    assert type(onset) is tavrolin.CollapsedBandError
    assert type(takeoff) is tavrolin.NoCrossingError
    assert (takeoff.code, takeoff.method_id, takeoff.slot, takeoff.parameter, takeoff.value,
            takeoff.search_bound_seconds, takeoff.detail) == (
        "no_crossing", "takeoff.threshold.absolute_force", "takeoff", "threshold_newtons", 20.0,
        3.0, {"search_bound_seconds": 3.0})
    assert takeoff.__traceback__ is None
    assert jump.warnings == [str(onset), str(takeoff)]
    # Each read makes new objects of the same classes and fields.
    again = jump.refusals
    assert [a is b for a, b in zip(again, jump.refusals)] == [False, False]
    assert [(type(e), e.args, e.detail) for e in again] == [
        (type(e), e.args, e.detail) for e in (onset, takeoff)]
    with pytest.raises(tavrolin.NoCrossingError):
        raise takeoff


def test_a_derived_rule_that_declines_stands_beside_what_was_computed(registry, sample):
    mass_scaled = registry.method("qc.jump_type_autodetection.mass_scaled").bind()
    jump = tavrolin.analyse_countermovement_jump(sample, **spine(registry),
                                                 derived={"jump_type": mass_scaled})
    declined, = jump.refusals
    assert type(declined) is tavrolin.ParameterError
    assert (declined.code, declined.method_id, declined.slot, declined.parameter) == (
        "required_parameter_unstated", "qc.jump_type_autodetection.mass_scaled", "jump_type",
        "body_mass_kilograms")
    assert str(declined) in jump.warnings
    assert jump.jump_height_flight_time_meters is not None
    with pytest.raises(tavrolin.ParameterError):
        jump.value("jump_type_is_countermovement")
    # With the mass stated the rule runs, and says whether this was a
    # countermovement jump (it was).
    stated = tavrolin.analyse_countermovement_jump(sample, **spine(registry),
                                                   derived={"jump_type": mass_scaled},
                                                   body_mass_kilograms=75)
    assert stated.refusals == []
    assert stated.value("jump_type_is_countermovement").value == 1.0
    assert stated.value("jump_type_is_countermovement").provenance.method_id == (
        "qc.jump_type_autodetection.mass_scaled")


def test_a_request_level_refusal_raises_its_class(registry):
    # One second of weighing does not fit in a tenth of a second of trace.
    short = tavrolin.Trial([700.0] * 100, 1000)
    for entry in (tavrolin.analyse_countermovement_jump, tavrolin._analyse_json):
        with pytest.raises(tavrolin.TrialError) as caught:
            entry(short, **spine(registry))
        e = caught.value
        assert str(e) == "weighing epoch of 1 s starting at 0 s does not fit in a trace of 0.1 s"
        assert (e.code, e.requested_seconds, e.available_seconds) == ("trace_too_short", 1.0, 0.1)


@pytest.mark.parametrize("rule,parameter,length", [
    ("bwepoch.fixed_window", "duration", 0.0),
    ("bwepoch.fixed_window", "duration", -0.5),
    ("bwepoch.adaptive_lowest_variance", "window_seconds", 0.0),
])
def test_a_weighing_window_of_no_length_is_refused_for_that(registry, sample, rule, parameter,
                                                            length):
    # Five seconds of trace: a window that does not fit is not the reason.
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.analyse_countermovement_jump(
            sample, **spine(registry, weighing_epoch=registry.method(rule).bind()),
            weighing_parameters={parameter: length})
    e = caught.value
    assert (e.code, e.method_id, e.parameter, e.value) == (
        "value_not_accepted", rule, parameter, length)
    assert "does not fit" not in str(e)
    assert str(e).endswith("since a window of 0 s or less has no length")


def test_names_nobody_chose_and_names_nobody_read(registry, sample):
    jump = tavrolin.analyse_countermovement_jump(
        sample, **spine(registry), onset_parameters={"kk": 3}, takeoff_parameters={"kk": 3})
    assert jump.unread_parameters == ["kk", "kk"]
    # The conditioning rule's, then the weighing rule's registry defaults, each
    # rule's in byte order of its names.
    assumed = jump.assumed_parameters
    assert assumed[:4] == ["passband_edge", "centre", "dispersion", "duration"]
    assert assumed.count("gravity_meters_per_second_squared") == 1
    assert assumed[-1] == "gravity_meters_per_second_squared"
    assert jump.unread_parameters is not jump.unread_parameters


def test_signals_qualifying_reads_each_signals_own_list(registry, sample):
    # A hand-placed onset after takeoff is noticed, not refused.
    jump = tavrolin.analyse_countermovement_jump(sample, **spine(registry), onset_index=2500)
    assert jump.signals, "an onset after takeoff is a signal"
    for signal in jump.signals:
        for key in signal.qualifies:
            assert any(repr(s) == repr(signal) for s in jump.signals_qualifying(key))
    key = jump.signals[0].qualifies[0]
    assert jump.signals_qualifying(key.upper()) == []
    assert jump.signals_qualifying("no_such_quantity") == []
    assert jump.signals_qualifying(key)[0] is not jump.signals_qualifying(key)[0]


@pytest.mark.parametrize("acquisition,complete", [
    (None, False),
    ({k: v for k, v in FULL.items() if k != "firmware_version"}, False),
    (FULL, True),
])
def test_every_step_says_whether_the_acquisition_block_is_complete(registry, acquisition,
                                                                   complete):
    trial = tavrolin.read_force_file(
        SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0,
        acquisition=None if acquisition is None else tavrolin.Acquisition(**acquisition))
    jump = tavrolin.analyse_countermovement_jump(trial, **spine(registry))
    steps = [step for attribute in HEADLINES
             for step in getattr(jump, attribute).provenance.flattened()]
    assert {step.acquisition_complete for step in steps} == {complete}
    assert document(trial, **spine(registry))["acquisition_complete"] is complete


def test_the_trial_exclusions_travel_with_the_result(registry):
    samples = list(FLAT)
    samples[10] = 0.0
    samples[20] = math.nan
    trial = tavrolin.Trial(samples, 1000, sentinel=tavrolin.Sentinel.zero())
    jump = tavrolin.analyse_countermovement_jump(trial, **spine(registry))
    assert repr(jump.trial_exclusions) == repr(trial.exclusions)
    assert (jump.trial_exclusions.dropped_samples,
            jump.trial_exclusions.sentinel_convention) == (2, "zero")
    assert jump.trial_exclusions is not jump.trial_exclusions


# ---------------------------------------------------------------------------
# The document.

DOCUMENT_KEYS = ["acquisition", "acquisition_complete", "bound_globals", "bound_methods",
                 "descriptions", "levels", "metrics", "onset_index", "refusals", "regions",
                 "registry_declared_version", "registry_digest", "registry_version",
                 "samples_carrying_no_number", "signals", "takeoff_index", "touchdown_index",
                 "warnings", "weighing_end_index", "weighing_start_index"]


def sorted_everywhere(pairs):
    keys = [key for key, _ in pairs]
    assert keys == sorted(keys, key=lambda k: k.encode())
    return dict(pairs)


def test_the_document_is_compact_with_its_keys_sorted_at_every_level(registry, sample):
    text = tavrolin._analyse_json(sample, **spine(registry))
    assert text.startswith('{"ok":{"acquisition":{"filter_at_capture":null,')
    assert "\n" not in text
    envelope = json.loads(text, object_pairs_hook=sorted_everywhere)
    assert list(envelope) == ["ok"]
    d = envelope["ok"]
    assert list(d) == DOCUMENT_KEYS
    assert d["acquisition"] == dict.fromkeys(
        ["filter_at_capture", "firmware_version", "floor_surface", "plate_natural_frequency_hz",
         "tare_state"])
    assert d["acquisition_complete"] is False
    assert (d["registry_digest"], d["registry_version"], d["registry_declared_version"]) == (
        registry.digest, None, "2026-07-25")
    # Each value is described by its chain, as its Measured describes it.
    jump = tavrolin.analyse_countermovement_jump(sample, **spine(registry))
    for attribute, key in HEADLINES.items():
        assert d["descriptions"][key] == getattr(jump, attribute).describe()


def test_a_trial_filled_from_a_saved_plate_names_it(registry, tmp_path):
    tavrolin.save_plate("lab", tavrolin.Acquisition(**FULL), tmp_path)
    plate = tavrolin.Plate.saved("lab", plates_directory=tmp_path)
    trial = tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0,
                                     acquisition=tavrolin.Acquisition(floor_surface="wood"),
                                     plate=plate)
    d = document(trial, **spine(registry))
    assert d["plate_profile"] == {"name": "lab", "revision": plate.revision,
                                  "superseded_members": {"floor_surface": "concrete"}}
    assert d["acquisition"]["floor_surface"] == "wood"
    assert d["acquisition"]["plate_natural_frequency_hz"] == 1000
    assert d["acquisition_complete"] is True
    assert list(d)[list(d).index("onset_index") + 1] == "plate_profile"


def test_a_declined_rule_stays_in_the_document(registry):
    d = document(tavrolin.Trial(FLAT, 1000), **spine(registry))
    assert [r["code"] for r in d["refusals"]] == ["collapsed_band", "no_crossing"]
    assert d["takeoff_index"] is None
    values = {m["key"]: m["value"] for m in d["metrics"]}
    assert values["system_weight_newtons"] == 700
    assert values["takeoff_time_seconds"] is None
    assert values["jump_height_from_takeoff_meters"] is None
    assert "system_weight_newtons" in d["descriptions"]


# ---------------------------------------------------------------------------
# Signatures and docstrings.

ANALYSIS_PARAMETERS = [
    "trial", "weighing_epoch", "onset", "takeoff", "preset", "gravity_meters_per_second_squared",
    "body_mass_kilograms", "weighing_parameters", "onset_parameters", "takeoff_parameters",
    "weighing_options", "onset_options", "takeoff_options", "weighing_start_index",
    "onset_index", "takeoff_index", "touchdown_index", "derived", "derived_parameters",
    "derived_options", "conditioning", "conditioning_parameters", "conditioning_options",
]


@pytest.mark.parametrize("function,first_line", [
    (tavrolin.analyse_countermovement_jump,
     "Analyse one countermovement jump with the methods named."),
    (tavrolin._analyse_json, "The engine's own record of one analysis, as the engine wrote it."),
])
def test_both_entry_points_take_the_same_arguments(function, first_line):
    parameters = inspect.signature(function).parameters
    assert list(parameters) == ANALYSIS_PARAMETERS
    assert parameters["trial"].default is inspect.Parameter.empty
    assert all(p.default is None for name, p in parameters.items() if name != "trial")
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters.values())
    assert function.__doc__.splitlines()[0] == first_line


def test_the_json_docstring_ends_with_what_raises():
    assert tavrolin._analyse_json.__doc__.endswith(
        "A request-level refusal raises. A rule that declines after other quantities computed "
        "stays\n"
        "in the document beside those quantities, in the same partial-result shape every surface\n"
        "reads.")


DOCSTRINGS = {
    "time_to_takeoff_seconds":
        "The metric on which open implementations disagree most: two of them agree at\n"
        "r = 0.696 on this while agreeing at r = 0.961 on jump height.",
    "flight_time_seconds": "None when no touchdown was found, so no flight interval closes.",
    "jump_height_takeoff_frame_meters":
        "Jump height in the takeoff frame. Not comparable with a standing-frame height\n"
        "without a declared correction: the two differ by 26 to 45 percent.",
    "jump_height_flight_time_meters":
        "Height from flight time, a different construct from the takeoff-frame figure rather\n"
        "than a different way of computing it. None when no touchdown was found.",
    "reactive_strength_index_modified":
        "None when time to takeoff is not positive, which is the only case the core\n"
        "declines to divide.",
    "weighing_epoch_tied_window_count":
        "Windows the weighing rule could not choose between. One for a fixed window.\n"
        "Anything above one means the selection is an artefact of the arithmetic.",
    "touchdown_index":
        "Where force returned above the threshold that placed takeoff. None when it never did.",
    "trial_exclusions":
        "Samples on the trial that matched a sentinel convention or were not finite.",
    "unregistered_methods":
        "Method ids used here that no registry entry describes. Every one of them is a\n"
        "choice that moved the result and that a reader cannot look up.",
    "unread_parameters":
        "Names passed in that no rule read, so their values did not reach the answer.",
    "assumed_parameters":
        "Names in the provenance that nobody chose, so a rule used its own value.",
    "bound_globals":
        "Every value the request bound for the whole analysis, and who chose each.\n"
        "\n"
        "A run that stated no mass carries no row for one, so a reader asking what mass a\n"
        "number ran under is answered by the record rather than by the absence of an error.",
    "warnings": "What the rules reported about this trace while placing the landmarks.",
    "refusals":
        "Structured refusals from rules that could not place or compute their construct.\n"
        "Each object carries the same class and fields it would carry if raised.",
    "signals":
        "What the software noticed about the values above.\n"
        "\n"
        "A signal is not a refusal and not a warning: the number stands, and each one carries\n"
        "the action a reader would take rather than a verdict about the trace. An empty list\n"
        "is a result nothing was noticed about.",
    "value":
        "value($self, quantity)\n--\n\n"
        "One quantity by the engine's name for it, matched in full.\n"
        "\n"
        "A name this analysis did not report is refused naming what it did, rather than\n"
        "answering `None`, because a caller reading a missing quantity as absent cannot tell\n"
        "it from a rule that ran and produced nothing.",
    "signals_qualifying":
        "signals_qualifying($self, quantity)\n--\n\n"
        "The signals about one quantity, by the engine's name for it.\n"
        "\n"
        "Each signal declares which quantities it qualifies, so this reads that declaration\n"
        "rather than a lookup table kept beside it, and a signal cannot drift away from the\n"
        "value it is about. The browser places its signals the same way.",
}
UNDOCUMENTED = ["system_weight_newtons", "system_mass_kilograms", "onset_index",
                "onset_time_seconds", "takeoff_index", "takeoff_time_seconds",
                "net_impulse_newton_seconds", "takeoff_velocity_meters_per_second"]


def test_result_class_docstrings():
    jump = tavrolin.CountermovementJump
    assert jump.__doc__ == (
        "The results of one countermovement jump, each carrying the chain of choices behind it.")
    for name, doc in DOCSTRINGS.items():
        if name in ("value", "signals_qualifying"):
            assert inspect.signature(getattr(jump, name)).parameters.keys() == {"self", "quantity"}
            assert getattr(jump, name).__doc__ == doc.split("--\n\n")[1]
            assert getattr(jump, name).__text_signature__ == "($self, quantity)"
        else:
            assert jump.__dict__[name].__doc__ == doc
    for name in UNDOCUMENTED:
        assert jump.__dict__[name].__doc__ is None
    bound_global = tavrolin.BoundGlobal
    assert bound_global.__doc__ == (
        "One value the request bound for the whole analysis, with the claim that says who chose "
        "it.\n"
        "\n"
        "Distinct from a rule's parameter: a gravity and an athlete's mass belong to the analysis\n"
        "and to no registry entry, so no rule's row can carry either. `assumed_parameters` names\n"
        "the ones nobody chose and cannot report a value the caller stated, which is the half a\n"
        "notebook reading its own record needs.")
    assert bound_global.source.__doc__ == (
        "`stated` where the caller chose it, `assumed` where the request type filled it in.")
    for name in ("name", "value", "unit", "unit_symbol"):
        assert bound_global.__dict__[name].__doc__ is None


# ---------------------------------------------------------------------------
# Recordings that open with the athlete stepping on, and edge values.


DROP_JUMP = DATA / "drop-jump-single-plate-1000hz.txt"
TWO_PLATE_CMJ = DATA / "two-plate-cmj.csv"


def drop_jump_correction(registry, forces, landing):
    """The drop-jump correction on the drop jump: weighed for 1 s from sample 4000, in the
    standing after the final landing, with onset and takeoff placed at 1950 and 2146."""
    return tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(forces, sample_rate_hz=1000),
        **spine(registry, weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0)),
        weighing_start_index=4000, onset_index=1950, takeoff_index=2146,
        derived={"jump_height.takeoff_frame":
                 registry.method("jumpheight.dj.dovrin_correction_factor").bind(),
                 "landing": registry.method(landing).bind()})


# The landing rules place the return from flight (2.633 s); the correction
# finds its own arrival from the box: the athlete reaches 20 N at 1.897 s (a
# lone 107 N touch at 1.894 s is too brief) and stays on until takeoff.
@pytest.mark.skipif(not DROP_JUMP.is_file(), reason=f"the shared recordings are not at {DATA}")
@pytest.mark.parametrize("landing", ["landing.threshold.absolute_force",
                                     "landing.threshold.tied_to_takeoff"])
def test_the_drop_jump_correction_takes_the_arrival_before_takeoff(registry, landing):
    forces = [float(x) for x in DROP_JUMP.read_text().split()]
    jump = drop_jump_correction(registry, forces, landing)
    height = jump.value("jump_height_from_takeoff_meters")
    assert height.value == pytest.approx(0.2938, abs=5e-5)
    assert height.provenance.method_id == "jumpheight.dj.dovrin_correction_factor"
    assert height.provenance.bound_parameters["arrival_seconds"] == 1.897
    assert jump.value("landing_seconds").value == 2.633

    # Opening with the athlete already on the plate, the recording shows no arrival.
    loaded = drop_jump_correction(registry, [700.0] * 1897 + forces[1897:], landing)
    refusal = next(r for r in loaded.refusals
                   if r.method_id == "jumpheight.dj.dovrin_correction_factor")
    assert refusal.code == "dependency_unresolved"
    assert str(refusal) == (
        "jumpheight.dj.dovrin_correction_factor measures from the athlete's arrival on the plate, "
        "and in the 2146 samples before takeoff no contact at or above 20 N reaches takeoff from "
        "an unloaded plate, so this recording carries no arrival before takeoff")
    with pytest.raises(tavrolin.ParameterError):
        loaded.value("jump_height_from_takeoff_meters")


def two_plate_cmj():
    rows = TWO_PLATE_CMJ.read_text().split("\n")[1:]
    return tavrolin.Trial([sum(float(x) for x in row.split(",")) for row in rows if row],
                          sample_rate_hz=1000)


def with_spike():
    forces = recorded_forces()
    forces[500] = 3000.0
    return tavrolin.Trial(forces, sample_rate_hz=1000)


# The dip is measured within the movement, after the weighing. The wide
# trials open with the athlete stepping on (an empty plate before the
# standing the lowest-variance window weighs); trial 3 is the same kind of
# jump recorded loaded. A 3000 N spike while standing leaves the single-plate
# jump's dip where it was (its weighing, which holds the spike, moves 2 N).
def unloadings():
    if WIDE.is_file():
        for k, unloading in [(1, 138.590), (2, 149.620), (3, 146.794), (4, 194.408)]:
            yield (f"wide trial {k}", lambda k=k: wide_trial(k), "bwepoch.adaptive_lowest_variance",
                   unloading, 0.0)
    if RECORDING.is_file():
        yield "single-plate cmj", lambda: read(RECORDING), "bwepoch.fixed_window", 566.742, 1.0
        yield "with a spike while standing", with_spike, "bwepoch.fixed_window", 569.078, 1.0
    if TWO_PLATE_CMJ.is_file():
        yield "two-plate cmj", two_plate_cmj, "bwepoch.fixed_window", 379.116, 1.0


@pytest.mark.parametrize("name,trial,weighing,unloading,is_countermovement", or_absent(unloadings(), 5),
                         ids=lambda x: x if isinstance(x, str) and " " in x else "")
def test_jump_type_reads_the_dip_of_the_movement(registry, name, trial, weighing, unloading,
                                                 is_countermovement):
    jump = tavrolin.analyse_countermovement_jump(
        trial(), **spine(registry, weighing_epoch=registry.method(weighing).bind()),
        derived={"jump_type": registry.method("qc.jump_type_autodetection.torvik").bind()})
    assert jump.value("jump_type_unweighting_newtons").value == pytest.approx(unloading, abs=1e-3)
    assert jump.value("jump_type_is_countermovement").value == is_countermovement


# The last-within-band onset searches back from the same dip: on the wide
# trials it finds an onset before takeoff.
@pytest.mark.skipif(not WIDE.is_file(), reason=f"the shared recordings are not at {DATA}")
@pytest.mark.parametrize("k,onset", [(1, 5231), (2, 6316), (3, 3508), (4, 4739)])
def test_the_last_within_band_onset_reads_the_dip_of_the_movement(registry, k, onset):
    jump = tavrolin.analyse_countermovement_jump(wide_trial(k), preset=registry.preset("torvik"))
    assert jump.onset_index == onset < jump.takeoff_index
    assert not jump.refusals


# A stated touchdown the rules that read it refuse is no landmark of the jump.
@pytest.mark.parametrize("touchdown", [99999, 2000, 1])
def test_a_refused_touchdown_is_reported_as_none(registry, sample, touchdown):
    jump = tavrolin.analyse_countermovement_jump(sample, **spine(registry),
                                                 touchdown_index=touchdown)
    assert jump.takeoff_index > 2000
    assert jump.touchdown_index is None
    assert document(sample, **spine(registry), touchdown_index=touchdown)["touchdown_index"] is None
    kept = tavrolin.analyse_countermovement_jump(sample, **spine(registry), touchdown_index=2810)
    assert kept.touchdown_index == 2810


# Minus infinity is below every threshold, but it is no force: a sample that
# is not finite carries no number, so every search takes it as it takes NaN,
# and no landmark is placed on one, whether it comes as a float or as
# "-1e400" in a force file. (The longest-run takeoff is bound through the
# absolute-force entry, so the registry holds no entry of its own for it.)
@needs_data
@pytest.mark.parametrize("takeoff", [row for row in TAKEOFF_ROWS
                                     if row != "takeoff.threshold.longest_run"])
@pytest.mark.parametrize("at", [1500, 1990, 2000, 2356, 2700])
def test_no_landmark_on_a_sample_that_is_not_finite(registry, tmp_path, at, takeoff):
    rules = spine(registry, takeoff=registry.method(takeoff).bind())

    def landmarks(trial):
        jump = tavrolin.analyse_countermovement_jump(trial, **rules)
        return jump.onset_index, jump.takeoff_index, jump.touchdown_index

    forces = recorded_forces()
    forces[at] = math.nan
    without_a_number = landmarks(tavrolin.Trial(forces, sample_rate_hz=1000))
    assert at not in without_a_number
    text = [repr(x) for x in forces]
    text[at] = "-1e400"
    path = tmp_path / "trace.txt"
    path.write_text("\n".join(text) + "\n")
    forces[at] = -math.inf
    assert landmarks(tavrolin.Trial(forces, sample_rate_hz=1000)) == without_a_number
    assert landmarks(read(path)) == without_a_number
    if at == 1500:
        # In the standing, before the movement: the onset is found as recorded.
        # Read as zero, the sample would be a flight of one sample to the rules
        # whose flight may be that short, and the landing-shape rule weighs
        # every low-force run of the recording, so none of these places a
        # takeoff, nor a touchdown after it; the descending crossing, whose
        # flight is confirmed by a run of samples, finds the jump as recorded.
        whole = landmarks(read(RECORDING))
        withheld = takeoff != "takeoff.threshold.descending_crossing"
        assert without_a_number == ((whole[0], None, None) if withheld else whole)


# A force of plus or minus infinity integrates into a centre-of-mass velocity
# that is infinite, or carries no number, from there on; every search over the
# velocity reads it as it reads NaN at the same place, so each search's
# quantities, refusal and warning are those NaN gives there. (On the clean
# recording the lifting phase starts at 2.094 s and the landing ends at
# 3.063 s; its ascent holds no sticking region. An infinite takeoff velocity
# is refused where NaN gives a height without a number, which is no search.)
VELOCITY_SEARCHES = {
    "lifting_phase_start": "phase.lift.start.velocity_zero_crossing",
    "sticking_region": "sticking.region.velocity_minimum",
    "landing_phase_end": "phase.landing_end.zero_com_velocity",
    "landing_subdivision": "phase.landing_subdivision.impact_stabilising",
}


def with_velocity_searches(registry, forces):
    return document(
        tavrolin.Trial(forces, sample_rate_hz=1000),
        **spine(registry,
                weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0)),
        derived={construct: registry.method(rule).bind()
                 for construct, rule in VELOCITY_SEARCHES.items()})


@needs_data
@pytest.mark.parametrize("at,infinity,key", [
    (1800, math.inf, "lifting_phase_start_seconds"),
    (2200, -math.inf, "sticking_region_start_seconds"),
    (3000, math.inf, "landing_phase_end_seconds"),
    (3000, -math.inf, "landing_subdivision_seconds"),
])
def test_an_infinite_force_leads_the_velocity_searches_where_nan_leads_them(registry, at,
                                                                           infinity, key):
    rules = VELOCITY_SEARCHES.values()

    def values(d):
        return {m["key"]: m["value"] for m in d["metrics"]}

    def searches(d):
        return ({k: v for k, v in values(d).items()
                 if k.startswith(("lifting_phase", "sticking_region", "landing_phase",
                                  "landing_subdivision"))},
                [r for r in d["refusals"] if r["method_id"] in rules],
                [w for w in d["warnings"] if w.startswith(tuple(rules))],
                [r for r in d["regions"]])

    clean = values(with_velocity_searches(registry, recorded_forces()))
    assert (clean["lifting_phase_start_seconds"], clean["landing_phase_end_seconds"]) == (
        2.094, 3.063)
    forces = recorded_forces()
    forces[at] = math.nan
    without_a_number = with_velocity_searches(registry, forces)
    forces[at] = infinity
    infinite = with_velocity_searches(registry, forces)
    assert values(infinite)[key] == values(without_a_number)[key]
    assert searches(infinite) == searches(without_a_number)


# Trial 2 of the wide export, weighed from sample 3000, with the landing-shape
# takeoff: a run of infinities just after the empty plate at its start is read
# as a run of NaN is. The rule weighs every low-force run of the recording, and
# read as numbers those samples could have made one end in a landing, so the
# analysis places no takeoff and no touchdown either way (the core search,
# which passes over them, still finds the flight at 8922).
@pytest.mark.skipif(not WIDE.is_file(), reason=f"the shared recordings are not at {DATA}")
@pytest.mark.parametrize("infinity", [math.inf, -math.inf])
def test_a_run_of_infinities_is_no_landing_shape(registry, infinity):
    rules = spine(registry, takeoff=registry.method("takeoff.threshold.landing_shape").bind(),
                  onset=registry.method("onset.threshold.relative_to_system_weight").bind())
    forces = wide_forces(2)

    def analysed(x):
        changed = forces[:2056] + [x] * 5 + forces[2061:]
        trial = tavrolin.Trial(changed, sample_rate_hz=1000)
        jump = tavrolin.analyse_countermovement_jump(trial, **rules, weighing_start_index=3000)
        weight = jump.value("system_weight_newtons").value
        return ((jump.takeoff_index, jump.touchdown_index),
                tavrolin.takeoff_by_landing_shape(changed, weight, 20.0, 1000))

    without_a_number = analysed(math.nan)
    assert without_a_number[0] == (None, None)
    assert without_a_number[1][0] == 8922
    assert analysed(infinity) == without_a_number


# The drop jump's arrival from the box is sample 1897 however the push's end
# is read: the contact run ends a few samples before takeoff, which a takeoff
# placed at a lower threshold, a higher landing threshold or a later stated
# takeoff leaves below the landing threshold. (The force falls through 20 N
# at 2146, 15 N at 2148 and 10 N at 2150; it reaches 30 N, 50 N and 100 N
# at 1897, and the 107 N touch at 1894 is too brief.)
def drop_jump_cases():
    takeoff = "takeoff.threshold.descending_crossing"
    for threshold in (15, 10, 5):
        yield f"takeoff crossing {threshold} N", dict(takeoff=takeoff,
                                                     takeoff_parameters={"threshold_n": threshold})
    for threshold in (30, 50, 100):
        yield f"landing at {threshold} N", dict(
            takeoff_index=2146, derived_parameters={"landing": {"threshold_n": threshold}})
    for index in (2147, 2148, 2150):
        yield f"takeoff stated at {index}", dict(takeoff_index=index)


@pytest.mark.skipif(not DROP_JUMP.is_file(), reason=f"the shared recordings are not at {DATA}")
@pytest.mark.parametrize("name,case", list(drop_jump_cases()),
                         ids=lambda x: x if isinstance(x, str) else "")
def test_the_drop_jump_arrival_allows_the_tail_of_the_push(registry, name, case):
    case = dict(case)
    takeoff = case.pop("takeoff", "takeoff.threshold.absolute_force")
    jump = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial([float(x) for x in DROP_JUMP.read_text().split()], sample_rate_hz=1000),
        **spine(registry, weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
                takeoff=registry.method(takeoff).bind()),
        weighing_start_index=4000, onset_index=1950,
        derived={"jump_height.takeoff_frame":
                 registry.method("jumpheight.dj.dovrin_correction_factor").bind(),
                 "landing": registry.method("landing.threshold.absolute_force").bind()},
        **case)
    height = jump.value("jump_height_from_takeoff_meters")
    assert height.provenance.bound_parameters["arrival_seconds"] == 1.897
    assert height.value > 0


# A 10 ms, 2500 N bump while standing after the weighing window (which ends at
# 1.0 s; onset, 1.578 s, stays where it was) is no part of the dip: the
# unloading stays the clean trace's 566.742 N.
@needs_data
@pytest.mark.parametrize("at", [1100, 1300, 1450])
def test_the_dip_is_measured_from_onset_past_a_bump_while_standing(registry, at):
    forces = recorded_forces()
    forces[at:at + 10] = [2500.0] * 10
    jump = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(forces, sample_rate_hz=1000),
        **spine(registry,
                weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0)),
        derived={"jump_type": registry.method("qc.jump_type_autodetection.torvik").bind()})
    assert jump.onset_index == 1578
    assert jump.value("jump_type_unweighting_newtons").value == pytest.approx(566.742, abs=1e-3)
    assert jump.value("jump_type_is_countermovement").value == 1.0


# A dip search that finds nothing counts the samples it read: from a stated
# onset at the push's peak (sample 2095) to takeoff at 2355, where the force
# only falls, 2355 - 2095 = 260; none where onset is stated at takeoff.
@needs_data
@pytest.mark.parametrize("onset", ["peak", "takeoff"])
def test_the_dip_refusal_counts_the_samples_it_read(registry, onset):
    forces = recorded_forces()
    at = 2095 if onset == "peak" else 2355
    assert max(forces[1578:2355]) == forces[2095]
    jump = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(forces, sample_rate_hz=1000),
        **spine(registry,
                weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0)),
        onset_index=at,
        derived={"jump_type": registry.method("qc.jump_type_autodetection.torvik").bind()})
    assert jump.takeoff_index == 2355
    (refusal,) = [r for r in jump.refusals if r.method_id == "qc.jump_type_autodetection.torvik"]
    assert refusal.code == "no_crossing"
    assert refusal.detail["candidates_read"] == 2355 - at
    assert str(refusal) == (
        f"qc.jump_type_autodetection.torvik read {2355 - at} candidates and none of them "
        "qualifies against takeoff_sample = 2355")


# ---------------------------------------------------------------------------
# The demo.


def run_demo(*arguments):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, str(REPO / "examples" / "analyse_sample.py"),
                           *arguments], capture_output=True, text=True, env=env, check=False)


def test_the_demo_prints_each_headline_with_its_unit_and_rule():
    done = run_demo()
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    height = next(line for line in lines if "jump height (flight time)" in line)
    # 532 samples in the air: 9.80665 x 0.532^2 / 8 = 0.3469 m.
    assert "0.3469 meters" in height and "jumpheight.takeoff.flight_time(" in height
    weight = next(line for line in lines if "system weight" in line)
    assert "newtons" in weight and weight.endswith("from travesk2014")
    assert "declined: none" in lines


def test_the_demo_reports_a_file_it_cannot_read(tmp_path):
    done = run_demo("--file", str(tmp_path / "missing.txt"), "--rate", "500")
    assert done.returncode == 1
    assert done.stderr == (f"no analysis: {tmp_path / 'missing.txt'} could not be read: "
                           "No such file or directory\n")
