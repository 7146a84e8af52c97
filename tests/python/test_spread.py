import inspect
import json
import math
import pathlib

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"

ONSET_ROWS = ["onset.threshold.noise_relative", "onset.threshold.relative_to_system_weight",
              "onset.threshold.absolute_force", "onset.threshold.last_within_band",
              "onset.threshold.adaptive_trailing_window"]


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


@pytest.fixture(scope="module")
def sample():
    return tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)


@pytest.fixture(scope="module")
def rules(registry):
    return dict(
        weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
        onset=registry.method("onset.threshold.noise_relative").bind(),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
    )


def document(*args, **kwargs):
    text = tavrolin._spread_json(*args, **kwargs)
    envelope = json.loads(text)
    assert list(envelope) == ["ok"]
    return envelope["ok"]


def test_signatures_and_docstrings():
    for entry, name in ((tavrolin.spread, "spread"), (tavrolin._spread_json, "_spread_json")):
        parameters = list(inspect.signature(entry).parameters)
        assert len(parameters) == 28
        assert parameters[:3] == ["trial", "quantity", "slot"]
        assert parameters[-1] == "maximum_combinations"
        assert entry.__name__ == name
    assert tavrolin.spread.__doc__.startswith(
        "Sweep a slot's alternatives and report how far the number moves.")
    assert tavrolin._spread_json.__doc__.startswith(
        "The engine's own record of one sweep, as the engine wrote it.")
    assert tavrolin.Spread.__doc__ == "One quantity swept over a slot's defensible alternatives."
    for cls in (tavrolin.Spread, tavrolin.SpreadVariant, tavrolin.SpreadAxis):
        with pytest.raises(TypeError):
            cls()


def test_a_named_step_sweeps_every_rule_of_the_binding_table(sample, rules):
    swept = document(sample, "onset_time_seconds", slot="onset", **rules)
    (axis,) = swept["axes_varied"]
    assert axis == {"construct": "movement_onset", "parameter": None, "rules_varied": 5,
                    "slot": "onset", "values_varied": 0}
    assert [v["method_ids"][1] for v in swept["variants"]] == ONSET_ROWS
    assert [v["label"] for v in swept["variants"]] == ["onset " + r for r in ONSET_ROWS]


@pytest.mark.parametrize("arguments,message", [
    (dict(slot=5), "slot is the name of a step, or several names"),
    (dict(slot=[]), "no slot was named, so there is nothing to sweep"),
    (dict(slot=["onset", "takeoff", "onset"]), "'onset' is named twice, and one step is one axis"),
    (dict(slot=["onset", "takeoff"], method_ids=["a"]),
     "a list of method_ids describes one step, so name one step or key the ids by step"),
    (dict(method_ids=["a"]),
     "a list of method_ids describes one step, so name one step or key the ids by step"),
    (dict(slot="onset", method_ids="a"),
     "method_ids is a list of registry ids, or a mapping from a step to its ids"),
    (dict(method_ids={"onset": []}), "no rule was named for onset, so there is nothing to sweep"),
    (dict(slot="nowhere"), "this analysis runs no rule for nowhere, so there is nothing to sweep"),
    (dict(vary="onset.k"),
     'vary is keyed by the step and the setting, as vary={"onset.k": [2, 5, 10]}'),
    (dict(vary={"onset.k": "25"}),
     'vary is keyed by the step and the setting, as vary={"onset.k": [2, 5, 10]}'),
    (dict(vary=[("onset.k", [1])]),
     'vary is keyed by the step and the setting, as vary={"onset.k": [2, 5, 10]}'),
    (dict(vary={"k": [1]}), "'k' names no step, and vary is keyed by the step and the setting"),
    (dict(vary={"onset.k": []}), "no value was named for onset.k, so there is nothing to sweep"),
    (dict(vary={"onset.k": [1, math.inf]}),
     "onset.k was given inf, and a value to sweep is finite"),
    (dict(vary={"onset.k": [2, 2.0]}), "onset.k names 2 twice, and one value is one variant"),
    (dict(vary={"onset.k": [1, True]}), "onset.k names 1 twice, and one value is one variant"),
    (dict(vary={"onset.d": ["a", "a"]}), "onset.d names a twice, and one value is one variant"),
    (dict(vary={"onset.k": [2, "x"]}),
     "onset.k was given numbers and names, and one axis compares one of them"),
    # The first faulty key in byte order is the one named.
    (dict(vary={"z": [1], "onset.k": []}),
     "no value was named for onset.k, so there is nothing to sweep"),
    (dict(), "no step and no setting were named, so there is nothing to sweep"),
])
def test_argument_faults_raise_method_error(sample, rules, arguments, message):
    for entry in (tavrolin.spread, tavrolin._spread_json):
        with pytest.raises(tavrolin.MethodError) as caught:
            entry(sample, "onset_time_seconds", **rules, **arguments)
        assert type(caught.value) is tavrolin.MethodError
        assert str(caught.value) == message


def test_a_body_mass_refusal_comes_before_the_sweep_arguments(sample, rules):
    with pytest.raises(tavrolin.ParameterError):
        tavrolin.spread(sample, "onset_time_seconds", slot=5, body_mass_kilograms=0.0, **rules)


def test_a_negative_cap_is_refused_by_the_conversion(sample, rules):
    with pytest.raises(OverflowError):
        tavrolin.spread(sample, "onset_time_seconds", slot="onset", maximum_combinations=-1,
                        **rules)


def test_the_engine_refusals_raise_parameter_error(sample, rules):
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.spread(sample, "onset_time_seconds", vary={"global.body_mass_kilograms": [70]},
                        **rules)
    assert caught.value.code == "unknown_parameter"
    assert caught.value.parameter == "global.body_mass_kilograms"
    assert str(caught.value) == (
        "'global.body_mass_kilograms' was passed as a sweep axis, and the 4 axes this sweep can "
        "vary are weighing, onset, takeoff, global.gravity_meters_per_second_squared")


# A setting no rule of the sweep reads would give every variant the
# baseline's number under another label: a spread of 0 % that is no finding,
# whether or not a cap cut the sweep short. The axis exists, so the refusal
# names the rule that leaves it unread.
@pytest.mark.parametrize("cap", [{}, {"maximum_combinations": 2}, {"maximum_combinations": 1}])
@pytest.mark.parametrize("vary,rule", [
    ({"onset.kk": [2, 5, 10]}, "onset.threshold.noise_relative"),
    ({"takeoff.k": [2, 5]}, "takeoff.threshold.absolute_force"),
    ({"weighing.threshold_n": [10, 20]}, "bwepoch.fixed_window"),
])
def test_a_setting_no_rule_reads_is_refused(sample, rules, vary, rule, cap):
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.spread(sample, "jump_height_from_takeoff_meters", vary=vary, **rules, **cap)
    (label,) = vary
    slot = label.split(".")[0]
    assert caught.value.code == "unknown_parameter"
    assert caught.value.parameter == label
    assert str(caught.value) == (
        f"'{label}' was passed as a sweep axis, and the rule this sweep runs for {slot} does not "
        f"read it: {rule}")


# Swept over rules none of which reads it, a setting is refused naming every
# one of them in the order the sweep runs them, though the same setting with a rule that reads it among them
# runs; an axis the request does not offer keeps the sentence listing the
# axes it does.
def test_a_setting_none_of_the_swept_rules_reads_names_them(sample, rules):
    onsets = ["onset.threshold.absolute_force", "onset.threshold.relative_to_system_weight"]
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.spread(sample, "jump_height_from_takeoff_meters", **rules,
                        method_ids={"onset": onsets}, vary={"onset.k": [2, 5]})
    assert caught.value.code == "unknown_parameter"
    assert caught.value.parameter == "onset.k"
    assert str(caught.value) == (
        "'onset.k' was passed as a sweep axis, and none of the 2 rules this sweep runs for onset "
        "reads it: onset.threshold.relative_to_system_weight, onset.threshold.absolute_force")
    swept = tavrolin.spread(sample, "jump_height_from_takeoff_meters", **rules,
                            method_ids={"onset": onsets + ["onset.threshold.noise_relative"]},
                            vary={"onset.k": [2, 5]})
    assert swept.combinations_run == 6
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.spread(sample, "jump_height_from_takeoff_meters", **rules,
                        vary={"landing.k": [2, 5]})
    assert str(caught.value) == (
        "'landing.k' was passed as a sweep axis, and the 4 axes this sweep can vary are weighing, "
        "onset, takeoff, global.gravity_meters_per_second_squared")


RECORDING = REPO.parent / "shared" / "data" / "cmj-single-plate-1000hz.txt"


# A rule that declines has not thereby read a setting: on the single-plate
# jump the absolute-force onset declines at 5000 N, and neither onset rule
# reads `kk`, by what each declares, so the sweep is refused before it runs,
# as it is without the declining rule.
@pytest.mark.skipif(not RECORDING.is_file(),
                    reason=f"the shared recordings are not at {RECORDING.parent}")
@pytest.mark.parametrize("cap", [{}, {"maximum_combinations": 2}])
@pytest.mark.parametrize("onsets", [["onset.threshold.noise_relative",
                                     "onset.threshold.absolute_force"],
                                    ["onset.threshold.noise_relative"]])
def test_a_setting_no_rule_reads_is_refused_though_a_rule_declines(rules, cap, onsets):
    recording = tavrolin.read_force_file(RECORDING, sample_rate_hz=1000, delimiter="\0",
                                         force_column=0)
    arguments = dict(rules, method_ids={"onset": onsets}, onset_parameters={"threshold_n": 5000},
                     **cap)
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.spread(recording, "jump_height_from_takeoff_meters", vary={"onset.kk": [1, 2, 3]},
                        **arguments)
    assert caught.value.code == "unknown_parameter"
    assert caught.value.parameter == "onset.kk"
    assert str(caught.value) == (
        "'onset.kk' was passed as a sweep axis, and "
        + ("none of the 2 rules this sweep runs for onset reads it: " + ", ".join(onsets)
           if len(onsets) == 2 else
           "the rule this sweep runs for onset does not read it: " + onsets[0]))
    # Swept over a setting the rules read, the same sweep runs.
    swept = tavrolin.spread(recording, "jump_height_from_takeoff_meters", vary={"onset.k": [2, 5]},
                            **arguments)
    assert swept.combinations_run == min(2 * len(onsets), cap.get("maximum_combinations", 512))


# Read by one rule of a rules axis is read: the sweep runs.
def test_a_setting_one_swept_rule_reads_is_swept(sample, rules):
    swept = tavrolin.spread(sample, "jump_height_from_takeoff_meters", **rules,
                            method_ids={"onset": ["onset.threshold.noise_relative",
                                                  "onset.threshold.absolute_force"]},
                            vary={"onset.k": [2, 5]})
    assert swept.combinations_run == 4


# `threshold_n` is read by the absolute-force onset only, which comes after
# the noise-relative one: a cap of one runs no combination that reads it, and
# the setting is still swept.
@pytest.mark.parametrize("cap,run", [(1, 1), (2, 2), (512, 4)])
def test_a_setting_read_by_a_rule_the_cap_cut_is_swept(sample, rules, cap, run):
    swept = tavrolin.spread(sample, "onset_time_seconds", **rules, maximum_combinations=cap,
                            method_ids={"onset": ["onset.threshold.noise_relative",
                                                  "onset.threshold.absolute_force"]},
                            vary={"onset.threshold_n": [20, 40]})
    assert (swept.combinations_requested, swept.combinations_run) == (4, run)


def test_axes_from_slot_method_ids_and_vary(sample, rules):
    swept = document(sample, "jump_height_from_takeoff_meters", slot="takeoff",
                     method_ids={"onset": ["onset.threshold.absolute_force",
                                           "onset.threshold.noise_relative"],
                                 "takeoff": ["takeoff.threshold.absolute_force"]},
                     vary={"onset.k": [5, 2], "onset.direction": ["2", "5"]},
                     maximum_combinations=3, **rules)
    assert [(a["slot"], a["parameter"], a["rules_varied"], a["values_varied"])
            for a in swept["axes_varied"]] == [
        ("onset", None, 2, 0), ("onset", "direction", 0, 2), ("onset", "k", 0, 2),
        ("takeoff", None, 1, 0)]
    assert swept["combinations_requested"] == 8
    assert swept["combinations_run"] == 3
    assert swept["capped"] is True
    assert swept["variants"][0]["settings"] == [
        ["onset", "onset.threshold.noise_relative"], ["direction", "2"], ["k", "2"],
        ["takeoff", "takeoff.threshold.absolute_force"]]


def test_the_object_matches_the_document(sample, rules):
    arguments = dict(slot="onset", vary={"global.gravity_meters_per_second_squared": [9.7, 9.9]},
                     **rules)
    swept = tavrolin.spread(sample, "jump_height_from_takeoff_meters", **arguments)
    record = document(sample, "jump_height_from_takeoff_meters", **arguments)
    assert swept.tavrolin_version == "0.1.2" == record["tavrolin_version"]
    for name in ("registry_version", "registry_declared_version", "registry_digest",
                 "quantity_key", "unit", "unit_symbol", "combinations_requested",
                 "combinations_run", "capped", "succeeded", "failed", "minimum", "maximum",
                 "median", "spread_absolute", "spread_percent_of_median", "baseline_value"):
        assert getattr(swept, name) == record[name], name
    assert swept.registry_digest.startswith("content-")
    assert len(swept) == len(swept.variants) == 10
    for variant, row in zip(swept.variants, record["variants"]):
        assert variant.label == row["label"]
        assert variant.value == row["value"]
        assert variant.method_ids == row["method_ids"]
        assert variant.settings == dict(row["settings"])
        assert (variant.failure_reason is None) == (row["failure_reason"] is None)
        if variant.failure_reason is not None:
            assert variant.failure_reason.code == row["failure_reason"]["code"]
            assert isinstance(variant.failure_reason, tavrolin.TavrolinError)
    assert swept.held_fixed == {h["construct"]: h["method_id"] for h in record["held_fixed"]}
    assert "movement_onset" not in swept.held_fixed
    assert [repr(a) for a in swept.axes_varied] == [
        "SpreadAxis('movement_onset', rules=5)",
        "SpreadAxis('global.gravity_meters_per_second_squared', values=2)"]
    # Each read builds new objects.
    assert swept.variants is not swept.variants
    assert swept.variants[0] is not swept.variants[0]
    swept.held_fixed.clear()
    assert swept.held_fixed


# A quantity no variant reports (misspelt, or computed by no rule of the
# request) fails each variant with the sentence a single analysis gives for
# that key, naming what the analysis does report: never a failure without a
# reason.
@pytest.mark.parametrize("quantity", ["jump_height", "peak_power_watts"])
def test_a_quantity_no_variant_reports_names_itself_and_what_is_reported(sample, rules, quantity):
    swept = tavrolin.spread(sample, quantity, slot="onset", **rules)
    assert (swept.succeeded, swept.failed) == (0, len(ONSET_ROWS))
    record = document(sample, quantity, slot="onset", **rules)
    for variant, row in zip(swept.variants, record["variants"]):
        reason = variant.failure_reason
        assert isinstance(reason, tavrolin.ParameterError)
        assert (reason.code, reason.method_id, reason.parameter) == (
            "unknown_parameter", "this analysis", quantity)
        assert reason.available == sorted(reason.available)
        assert "jump_height_from_takeoff_meters" in reason.available
        assert str(reason) == (f"this analysis does not read {quantity}, and the names it reads "
                               "are " + ", ".join(reason.available))
        assert row["failure_reason"]["message"] == str(reason)
    # The same sentence a single analysis of the first variant gives for the key.
    jump = tavrolin.analyse_countermovement_jump(sample, **rules)
    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value(quantity)
    assert str(caught.value) == str(swept.variants[0].failure_reason)


def test_reprs(sample, rules):
    swept = tavrolin.spread(sample, "onset_time_seconds", slot="onset",
                            method_ids=["onset.threshold.noise_relative", "no.such.rule"],
                            **rules)
    ran, declined = swept.variants
    assert repr(ran) == ("SpreadVariant('onset onset.threshold.noise_relative', "
                         f"value={ran.value:.6f})")
    assert repr(declined) == "SpreadVariant('onset no.such.rule', declined)"
    assert isinstance(declined.failure_reason, tavrolin.MethodNotImplementedError)
    assert repr(swept) == ("Spread('onset_time_seconds', succeeded=1 of 2, "
                           "spread_percent_of_median=none)")
    every_declined = tavrolin.spread(sample, "no_such_quantity", slot="onset", **rules)
    assert every_declined.succeeded == 0
    assert every_declined.minimum is None and every_declined.spread_percent_of_median is None
    assert repr(every_declined).endswith("spread_percent_of_median=none)")
    assert all(repr(v) == f"SpreadVariant('{v.label}', declined)" for v in every_declined.variants)


def test_a_percent_repr_has_one_decimal(sample, rules):
    swept = tavrolin.spread(sample, "jump_height_from_flight_time_meters",
                            vary={"global.gravity_meters_per_second_squared": [9.0, 10.0]},
                            **rules)
    # h = g t^2 / 8: the spread is 1/10 of the larger (the median), 10.0%.
    assert swept.spread_percent_of_median == pytest.approx(10.0)
    assert repr(swept).endswith("spread_percent_of_median=10.0%)")


def test_two_settings_of_one_name_are_keyed_by_their_axes(sample, registry, rules):
    # Both rules read a k of their own.
    rules = dict(rules, takeoff=registry.method("takeoff.threshold.flight_noise_k_sd").bind())
    arguments = dict(vary={"onset.k": [3, 5], "takeoff.k": [1, 2]}, **rules)
    swept = tavrolin.spread(sample, "onset_time_seconds", **arguments)
    record = document(sample, "onset_time_seconds", **arguments)
    # The document keeps each setting under its published name; the dict would
    # keep only one k, so both are keyed by the axis the request named.
    assert sorted(tuple(sorted(v.settings.items())) for v in swept.variants) == [
        (("onset.k", a), ("takeoff.k", b)) for a in ("3", "5") for b in ("1", "2")]
    for variant, row in zip(swept.variants, record["variants"]):
        assert [name for name, _ in row["settings"]] == ["k", "k"]
        assert sorted(variant.settings.values()) == sorted(value for _, value in row["settings"])
    # A name that occurs once stays as the registry publishes it.
    single = tavrolin.spread(sample, "onset_time_seconds",
                             vary={"onset.k": [3, 5],
                                   "global.gravity_meters_per_second_squared": [9.8]}, **rules)
    assert sorted(tuple(sorted(v.settings.items())) for v in single.variants) == [
        (("gravity_meters_per_second_squared", "9.8"), ("k", k)) for k in ("3", "5")]
