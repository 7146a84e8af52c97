import collections
import json
import math
import pathlib
import re
import shutil

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SPINE = {"weighing": "weighing_epoch", "onset": "onset", "takeoff": "takeoff"}
DEFAULT_SPINE = {"weighing_epoch": "bwepoch.fixed_window",
                 "onset": "onset.threshold.noise_relative",
                 "takeoff": "takeoff.threshold.absolute_force"}
BODY_MASS = 60.0

# Settings stated for the rules that take one without a default, so that
# each of them runs as far as the recording lets it.
STATED = {
    "declaration.computed_on_object": dict(object="barbell"),
    "index.rpem.umbresta": dict(velocity_term="takeoff"),
    "jumpheight.dj.box_height_as_drop_height": dict(box_height_m=0.3),
    "jumpheight.flight_time.ankle_angle_corrected": dict(
        ankle_angle_at_landing_degrees=90.0, ankle_angle_at_takeoff_degrees=120.0, stature_m=1.8),
    "jumpheight.frame": dict(frame="takeoff"),
    "jumpheight.standing.flight_time_anthropometric_correction.pelsk2020": dict(
        ankle_height_m=0.08, foot_length_m=0.26, sole_thickness_m=0.02),
    "jumpheight.takeoff.flight_time": dict(gravity=9.81),
    "norm.allometric": dict(provenance="assumed"),
    "norm.dimensionless_quillet": dict(leg_length_meters=0.9),
    "norm.pct_peak_force": dict(time_after_onset_seconds=0.1),
    "normalise.denominator": dict(denominator="body_mass"),
    "phase.propulsion_end.peak_com_velocity": dict(search_signal="velocity_argmax"),
    "power.instantaneous.force_x_velocity": dict(force_term="total",
                                                 sign_convention="upward_positive"),
    "power.mean.phase": dict(phase="propulsion"),
    "power.peak.instantaneous": dict(phase="propulsion"),
    "power.peak_from_height.regression": dict(population="ruvanto2002"),
    "qc.flight_time_acceptance_window": dict(flight_threshold_n=20.0,
                                             selection="first_qualifying"),
    "rfd.between_force_levels": dict(lower_level=800.0, upper_level=1200.0,
                                     reference_basis="absolute"),
    "rfd.epoch_from_onset.sequential": dict(window_index=1),
    "rfd.mean_force_over_duration.sorvane": dict(phase="onset_to_braking_start"),
    "rfd.phase_endpoint_secant.quorval": dict(phase="braking_start_to_propulsion_start"),
    "rpd.phase_anchored": dict(phase="propulsion"),
    "trial.gate.pretension_ceiling": dict(criterion="percent_of_bodyweight"),
    "window.from_named_phase": dict(phase="onset_to_braking_start"),
    "window.stated.by_caller": dict(start_seconds=1.0, end_seconds=2.0),
    "work.integral_force_ds": dict(phase="propulsion"),
    "work.integral_power_dt": dict(phase="propulsion"),
    "work.single_force_displacement_product": dict(phase="propulsion"),
}

# NaN and the infinities as the number texts spell them, standing alone.
NO_NUMBER = re.compile(r"(?<![A-Za-z])(NaN|nan|inf|infinity)(?![A-Za-z])")


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


@pytest.fixture(scope="module")
def forces():
    return [float(x) for x in SAMPLE.read_text().split()]


def runs(registry):
    """Every rule the registry binds, in as few analyses as hold them: a spine rule
    in place of the default for its step, the derived ones one per construct."""
    ids = {entry.id for entry in registry.methods()}
    derived = collections.defaultdict(list)
    spine = []
    for method in json.loads(tavrolin.capability_json())["ok"]["methods"]:
        if method["id"] not in ids or method["slot"] == "conditioned_force_signal":
            continue
        if method["slot"] in SPINE:
            spine.append({SPINE[method["slot"]]: method["id"]})
        else:
            derived[method["construct"]].append(method["id"])
    depth = max(len(rules) for rules in derived.values())
    return spine + [{"derived": {construct: rules[i % len(rules)]
                                 for construct, rules in derived.items()}}
                    for i in range(depth)]


def bound(registry, method_id):
    try:
        return registry.method(method_id).bind(**STATED.get(method_id, {}))
    except tavrolin.ParameterError:
        return None  # a setting this table does not state: the rule is left out


def analysed(registry, trial, run):
    arguments = {slot: bound(registry, run.get(slot, rule))
                 for slot, rule in DEFAULT_SPINE.items()}
    if "derived" in run:
        arguments["derived"] = {construct: method for construct, rule in run["derived"].items()
                                if (method := bound(registry, rule)) is not None}
    envelope = json.loads(tavrolin._analyse_json(trial, body_mass_kilograms=BODY_MASS,
                                                 **arguments))
    return envelope["ok"]


def settings_refused(document):
    """Refusals of a value the caller stated: the body mass, or a setting the table states."""
    out = set()
    for refusal in document["refusals"]:
        if refusal["code"] != "value_not_accepted":
            continue
        stated = set(STATED.get(refusal["method_id"], {})) | {"body_mass_kilograms"}
        if refusal.get("parameter") in stated:
            out.add((refusal["method_id"], refusal["parameter"]))
    return out


# One sample without a number, anywhere in the jump, under every rule: no
# sentence prints NaN or an infinity, and no rule refuses a value the caller
# stated for what the recording lacks (each declines with the samples it
# read instead).
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_sample_without_a_number_is_never_printed_nor_blamed_on_a_setting(registry, forces,
                                                                           value):
    every_run = runs(registry)
    clean = tavrolin.Trial(forces, 1000)
    refused_clean = [settings_refused(analysed(registry, clean, run)) for run in every_run]
    faults = []
    for at in range(100, len(forces), 100):
        changed = list(forces)
        changed[at] = value
        trial = tavrolin.Trial(changed, 1000)
        for run, before in zip(every_run, refused_clean):
            document = analysed(registry, trial, run)
            sentences = document["warnings"] + [r["message"] for r in document["refusals"]]
            faults += [(at, text) for text in sentences if NO_NUMBER.search(text)]
            faults += [(at, refused) for refused in settings_refused(document) - before]
    assert faults == []


# The two rules that printed the number or blamed the stated mass: each now
# declines with the samples its figure was taken over.
@pytest.mark.parametrize("rule,stated,at,message", [
    ("declaration.computed_on_object", dict(object="barbell"), 500,
     "declaration.computed_on_object reads samples 0 through 999, and 1 of 1000 samples carry "
     "no number; the first is sample 500"),
    ("phase.landing_end.zero_com_velocity", {}, 2000,
     "phase.landing_end.zero_com_velocity reads samples 0 through 3759, and 1 of 3760 samples "
     "carry no number; the first is sample 2000"),
])
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_rule_meeting_a_sample_without_a_number_declines_with_the_samples(
        registry, forces, rule, stated, at, message, value):
    changed = list(forces)
    changed[at] = value
    method = registry.method(rule)
    construct = json.loads(tavrolin.capability_json())["ok"]["methods"]
    construct = next(m["construct"] for m in construct if m["id"] == rule)
    document = json.loads(tavrolin._analyse_json(
        tavrolin.Trial(changed, 1000), body_mass_kilograms=BODY_MASS,
        **{slot: registry.method(r).bind() for slot, r in DEFAULT_SPINE.items()},
        derived={construct: method.bind(**stated)}))["ok"]
    assert [r["message"] for r in document["refusals"] if r["method_id"] == rule] == [message]
    assert not [w for w in document["warnings"] if NO_NUMBER.search(w)]


# Onset placed at its search floor leaves the numbers it qualifies standing;
# with one sample without a number in the push, what a quantity lacks is the
# sample, in value(), in the document's descriptions and in a batch's
# description rows alike, never the floor's remedy ("Time to takeoff ... run
# from that instant") for a quantity that has none.
FLOOR_SECONDS = 1.6
GAP_AT = 2000


@pytest.fixture(scope="module")
def floor_and_gap(registry, forces, tmp_path_factory):
    changed = list(forces)
    changed[GAP_AT] = math.nan
    trial = tavrolin.Trial(changed, 1000)
    spine = dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
                 onset=registry.method("onset.threshold.noise_relative").bind(k=5),
                 takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
                 onset_parameters={"floor_seconds": FLOOR_SECONDS})
    jump = tavrolin.analyse_countermovement_jump(trial, **spine)
    document = json.loads(tavrolin._analyse_json(trial, **spine))["ok"]
    folder = tmp_path_factory.mktemp("floor_and_gap")
    lines = SAMPLE.read_text().split("\n")
    lines[GAP_AT] = "nan"
    (folder / "AT1_01.txt").write_text("\n".join(lines))
    registry_folder = tmp_path_factory.mktemp("registry")
    shutil.copytree(REPO / "src" / "registry" / "sources", registry_folder, dirs_exist_ok=True)
    run = tavrolin.batch(
        folder, weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
        takeoff="takeoff.threshold.absolute_force", sentinel=None, sample_rate_hz=1000.0,
        delimiter="\0", trial_file_suffixes=[".txt"], resolved=["movement_onset", "system_weight"],
        weighing_parameters={"duration": 1.0},
        onset_parameters={"k": 5.0, "floor_seconds": FLOOR_SECONDS},
        registry=registry_folder, pattern="AT{subject}_{trial}")
    return jump, document, run


@pytest.mark.parametrize("quantity", [
    "takeoff_velocity_meters_per_second", "net_impulse_newton_seconds",
    "jump_height_from_takeoff_meters", "reactive_strength_index_modified"])
def test_an_absence_beside_a_number_left_standing_is_told_by_the_samples_everywhere(
        floor_and_gap, quantity):
    jump, document, run = floor_and_gap
    # The floor's signal is there, qualifying this very quantity.
    (floor,) = [s for s in jump.signals if s.status == "at_search_floor"]
    assert quantity in floor.qualifies
    assert [s["status"] for s in document["signals"]] == ["at_search_floor"]
    assert [s["status"] for s in run.signals] == ["at_search_floor"]

    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value(quantity)
    assert str(caught.value) == (
        f"this analysis reported {quantity} without a number: of 3760 samples, 0 match the "
        "declared missing value and 1 carry no number, all kept where they are")
    described = (f"{quantity} has no number: it rests on this recording, where 1 sample carries "
                 "no number")
    assert document["descriptions"][quantity] == described
    assert [(row["value"], row["account"]) for row in run.descriptions
            if row["quantity"] == quantity] == [(None, described)]
