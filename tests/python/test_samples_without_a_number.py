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
PRESET_BINDS = {"weighing_epoch": "system_weight", "onset": "movement_onset", "takeoff": "takeoff"}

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

# Options that no registry entry declares, stated for the rules that need
# one, as a request states them for the rule's step.
POWER_TERMS = dict(force_term="total", sign_convention="upward_positive")
OPTIONS = {
    "impulse.epoch_from_onset": dict(convention="net"),
    "impulse.to_fraction_of_peak_force": dict(convention="net"),
    "power.mean.phase": POWER_TERMS,
    "power.peak.instantaneous": POWER_TERMS,
    "ratio.ft_over_ttt.cmj": dict(vendor_name="any text"),
    "rpd.peak_to_peak_anchored.amti": POWER_TERMS,
    "rpd.phase_anchored": POWER_TERMS,
    "work.integral_force_ds": POWER_TERMS,
    "work.integral_power_dt": POWER_TERMS,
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
    in place of the default for its step, the derived ones one per construct, the
    conditioning rules one per analysis, and the presets, whose rules include one
    the registry holds under another entry's name."""
    ids = {entry.id for entry in registry.methods()}
    derived = collections.defaultdict(list)
    spine = []
    for method in json.loads(tavrolin.capability_json())["ok"]["methods"]:
        if method["id"] not in ids:
            continue
        if method["slot"] == "conditioned_force_signal":
            spine.append({"conditioning": {method["construct"]: method["id"]}})
        elif method["slot"] in SPINE:
            spine.append({SPINE[method["slot"]]: method["id"]})
        else:
            derived[method["construct"]].append(method["id"])
    spine += [{"preset": preset.id} for preset in registry.presets()]
    depth = max(len(rules) for rules in derived.values())
    return spine + [{"derived": {construct: rules[i % len(rules)]
                                 for construct, rules in derived.items()}}
                    for i in range(depth)]


def bound(registry, method_id):
    try:
        return registry.method(method_id).bind(**STATED.get(method_id, {}))
    except tavrolin.ParameterError:
        return None  # a setting this table does not state: the rule is left out


def spine_arguments(registry, run):
    """The rules a run names, bound: the default spine for what it leaves,
    less what its preset binds, with its conditioning and derived rules."""
    arguments = {slot: bound(registry, run.get(slot, rule))
                 for slot, rule in DEFAULT_SPINE.items()}
    if "preset" in run:
        preset = registry.preset(run["preset"])
        arguments = {slot: method for slot, method in arguments.items()
                     if PRESET_BINDS[slot] not in preset.bindings}
        arguments["preset"] = preset
    if "conditioning" in run:
        arguments["conditioning"] = {construct: bound(registry, rule)
                                     for construct, rule in run["conditioning"].items()}
    if "derived" in run:
        chosen = {construct: (rule, method) for construct, rule in run["derived"].items()
                  if (method := bound(registry, rule)) is not None}
        arguments["derived"] = {construct: method for construct, (_, method) in chosen.items()}
        arguments["derived_options"] = {construct: OPTIONS[rule]
                                        for construct, (rule, _) in chosen.items()
                                        if rule in OPTIONS}
    return arguments


def analysed(registry, trial, run):
    arguments = spine_arguments(registry, run)
    try:
        envelope = json.loads(tavrolin._analyse_json(trial, body_mass_kilograms=BODY_MASS,
                                                     **arguments))
    except tavrolin.TrialError as refused:
        # A weighing that samples without a number leave unsettled refuses
        # the whole analysis, naming them; nothing is measured against it.
        if "carry no number" not in str(refused):
            raise
        return {"refusals": [{"code": refused.code, "message": str(refused),
                              "method_id": refused.method_id, "parameter": refused.parameter}],
                "warnings": [], "metrics": [], "levels": {"system_weight_newtons": None},
                "onset_index": None, "takeoff_index": None, "touchdown_index": None}
    return envelope["ok"]


def settings(registry, method_id):
    """The settings a rule takes: those the tables state and those its entry declares."""
    try:
        declared = {parameter.name for parameter in registry.method(method_id).parameters}
    except tavrolin.TavrolinError:
        declared = set()  # an operator, or a rule held under another entry's name
    return declared | set(STATED.get(method_id, {})) | set(OPTIONS.get(method_id, {}))


def settings_refused(registry, document):
    """Refusals of a setting, stated or taken by default, or of the stated body mass."""
    out = set()
    for refusal in document["refusals"]:
        if refusal["code"] != "value_not_accepted":
            continue
        taken = settings(registry, refusal["method_id"]) | {"body_mass_kilograms"}
        if refusal.get("parameter") in taken:
            out.add((refusal["method_id"], refusal["parameter"]))
    return out


# One sample without a number, anywhere in the jump, under every rule: no
# sentence prints NaN or an infinity, and no rule refuses a setting, stated
# or its default, for what the recording lacks (each declines with the
# samples it read instead).
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_sample_without_a_number_is_never_printed_nor_blamed_on_a_setting(registry, forces,
                                                                           value):
    every_run = runs(registry)
    clean = tavrolin.Trial(forces, 1000)
    refused_clean = [settings_refused(registry, analysed(registry, clean, run))
                     for run in every_run]
    faults = []
    for at in range(100, len(forces), 100):
        changed = list(forces)
        changed[at] = value
        trial = tavrolin.Trial(changed, 1000)
        for run, before in zip(every_run, refused_clean):
            document = analysed(registry, trial, run)
            sentences = document["warnings"] + [r["message"] for r in document["refusals"]]
            faults += [(at, text) for text in sentences if NO_NUMBER.search(text)]
            faults += [(at, refused) for refused in settings_refused(registry, document) - before]
    assert faults == []


def spine_of(document):
    return (document["levels"]["system_weight_newtons"], document["onset_index"],
            document["takeoff_index"], document["touchdown_index"])


def figures(document):
    return {(metric["key"], metric["computed_by"]): metric["value"]
            for metric in document["metrics"]}


# Past the weighing window the default spine stands where it stood, or a
# landmark of it is gone, so every figure a derived rule gives is the one the
# whole recording gave, or none: a landmark placed beside the missing sample,
# or a figure taken over what it left of a search (a peak before it, a run it
# cut short), is neither.
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_sample_without_a_number_leaves_a_figure_whole_or_none(registry, forces, value):
    derived_runs = [run for run in runs(registry) if "derived" in run]
    clean = tavrolin.Trial(forces, 1000)
    before = [analysed(registry, clean, run) for run in derived_runs]
    faults = []
    for at in range(1050, len(forces), 50):
        changed = list(forces)
        changed[at] = value
        trial = tavrolin.Trial(changed, 1000)
        for run, whole in zip(derived_runs, before):
            document = analysed(registry, trial, run)
            # A spine landmark the sample took away is no figure moved.
            assert [mark for mark in spine_of(document) if mark is not None] == [
                mark for mark, kept in zip(spine_of(whole), spine_of(document))
                if kept is not None], at
            kept = figures(whole)
            faults += [(at, key, kept.get(key), figure)
                       for key, figure in figures(document).items()
                       if figure is not None and figure != kept.get(key)]
    assert faults == []


# The two rules that printed the number or blamed the stated mass, the
# searches that placed nothing and said nothing (a peak, or the crossing
# before it, that the sample could have been), and the one that blamed its
# window: each now declines with the samples its figure was taken over.
PUSH_AT_1800 = ("reads samples 1491 through 2277, and 1 of 787 samples carry no number; the "
                "first is sample 1800")


@pytest.mark.parametrize("rule,stated,at,message,beside", [
    ("declaration.computed_on_object", dict(object="barbell"), 500,
     "declaration.computed_on_object reads samples 0 through 999, and 1 of 1000 samples carry "
     "no number; the first is sample 500", {}),
    ("phase.landing_end.zero_com_velocity", {}, 2000,
     "phase.landing_end.zero_com_velocity reads samples 0 through 3759, and 1 of 3760 samples "
     "carry no number; the first is sample 2000", {}),
    ("phase.propulsion_start.peak_grf", {}, 1800,
     f"phase.propulsion_start.peak_grf {PUSH_AT_1800}", {}),
    ("phase.lift.end.peak_displacement.brisov2012_PD", {}, 1800,
     f"phase.lift.end.peak_displacement.brisov2012_PD {PUSH_AT_1800}", {}),
    ("phase.braking_start.zero_net_force", dict(search_signal="force_bw_crossing"), 1800,
     f"phase.braking_start.zero_net_force {PUSH_AT_1800}", {}),
    ("rfd.average_to_peak_force", {}, 1800,
     "rfd.average_to_peak_force reads samples 0 through 2278, and 1 of 2279 samples carry no "
     "number; the first is sample 1800", {"analysis_window": "window_end.takeoff.detected"}),
])
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_rule_meeting_a_sample_without_a_number_declines_with_the_samples(
        registry, forces, rule, stated, at, message, beside, value):
    changed = list(forces)
    changed[at] = value
    method = registry.method(rule)
    construct = json.loads(tavrolin.capability_json())["ok"]["methods"]
    construct = next(m["construct"] for m in construct if m["id"] == rule)
    # Stated where the whole recording has it: read as zero, a sample of the
    # push would be a flight of one sample, so the takeoff rule places none.
    document = json.loads(tavrolin._analyse_json(
        tavrolin.Trial(changed, 1000), body_mass_kilograms=BODY_MASS, takeoff_index=2278,
        **{slot: registry.method(r).bind() for slot, r in DEFAULT_SPINE.items()},
        derived={construct: method.bind(**stated),
                 **{c: registry.method(r).bind() for c, r in beside.items()}}))["ok"]
    assert [r["message"] for r in document["refusals"] if r["method_id"] == rule] == [message]
    assert not [w for w in document["warnings"] if NO_NUMBER.search(w)]


# Onset placed at its search floor leaves the numbers it qualifies standing;
# with one sample without a number in the push, what a quantity lacks is the
# sample, in value(), in the document's descriptions and in a batch's
# description rows alike, never the floor's remedy ("Time to takeoff ... run
# from that instant") for a quantity that has none.
FLOOR_SECONDS = 1.6
GAP_AT = 2000
# A flight of at least five samples: one sample of the push, read as zero,
# would otherwise be a flight and leave no takeoff.
TAKEOFF_RUN = {"persistence_ms": 5.0}


@pytest.fixture(scope="module")
def floor_and_gap(registry, forces, tmp_path_factory):
    changed = list(forces)
    changed[GAP_AT] = math.nan
    trial = tavrolin.Trial(changed, 1000)
    spine = dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
                 onset=registry.method("onset.threshold.noise_relative").bind(k=5),
                 takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
                 onset_parameters={"floor_seconds": FLOOR_SECONDS},
                 takeoff_parameters=TAKEOFF_RUN)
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
        takeoff_parameters=TAKEOFF_RUN,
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


# A spine rule whose answer a sample without a number may have moved (a run
# it cut, a run it may have begun, a walk it stopped, a window it emptied of
# a threshold) places nothing and names the samples it searched; one far
# from what the rule reads leaves the landmark where the whole recording put
# it.
SPINE_SEARCHES = [
    # The quietest window left runs up against the missing sample, and lies
    # over the movement: the weighing refuses the analysis.
    ({"weighing_epoch": "bwepoch.adaptive_lowest_variance"}, 0, 878,
     "bwepoch.adaptive_lowest_variance reads samples 0 through 3759, and 1 of 3760 samples "
     "carry no number; the first is sample 878"),
    ({"weighing_epoch": "bwepoch.adaptive_lowest_variance"}, 0, 2500, None),
    ({"onset": "onset.threshold.noise_relative"}, 1, 1550,
     "onset.threshold.noise_relative reads samples 1000 through 1580, and 1 of 581 samples carry "
     "no number; the first is sample 1550"),
    ({"onset": "onset.threshold.noise_relative"}, 1, 1520,
     "onset.threshold.noise_relative reads samples 1000 through 1550, and 1 of 551 samples carry "
     "no number; the first is sample 1520"),
    ({"onset": "onset.threshold.noise_relative"}, 1, 1200, None),
    ({"onset": "onset.threshold.absolute_force"}, 1, 1530,
     "onset.threshold.absolute_force reads samples 1000 through 1560, and 1 of 561 samples carry "
     "no number; the first is sample 1530"),
    ({"onset": "onset.threshold.absolute_force"}, 1, 1480, None),
    ({"onset": "onset.threshold.relative_to_system_weight"}, 1, 1530,
     "onset.threshold.relative_to_system_weight reads samples 1000 through 1560, and 1 of 561 "
     "samples carry no number; the first is sample 1530"),
    ({"onset": "onset.threshold.relative_to_system_weight"}, 1, 1560, None),
    # The walk back starts at the lowest force of the whole recording, which
    # a missing sample anywhere could have been.
    ({"onset": "onset.threshold.adaptive_trailing_window"}, 1, 550,
     "onset.threshold.adaptive_trailing_window reads samples 0 through 3759, and 1 of 3760 "
     "samples carry no number; the first is sample 550"),
    ({"onset": "onset.threshold.adaptive_trailing_window"}, 1, 300,
     "onset.threshold.adaptive_trailing_window reads samples 0 through 3759, and 1 of 3760 "
     "samples carry no number; the first is sample 300"),
    # The onset searches back from a dip before takeoff, and the preset's
    # takeoff is withheld: read as a low force, the sample before it could
    # have been the flight the threshold is re-estimated from.
    ({"preset": "torvik"}, 1, 1520,
     "takeoff.threshold.flight_noise_k_sd reads samples 1373 through 2810, and 1 of 1438 "
     "samples carry no number; the first is sample 1520"),
    ({"preset": "torvik"}, 1, 1800,
     "takeoff.threshold.flight_noise_k_sd reads samples 1373 through 2810, and 1 of 1438 "
     "samples carry no number; the first is sample 1800"),
    ({"preset": "torvik"}, 1, 3000, None),
    ({"takeoff": "takeoff.threshold.absolute_force"}, 2, 2277,
     "takeoff.threshold.absolute_force reads samples 1000 through 2278, and 1 of 1279 samples "
     "carry no number; the first is sample 2277"),
    ({"takeoff": "takeoff.threshold.absolute_force"}, 2, 2500, None),
    ({"takeoff": "takeoff.threshold.flight_noise_k_sd"}, 2, 2350,
     "takeoff.threshold.flight_noise_k_sd reads samples 1000 through 2350, and 1 of 1351 samples "
     "carry no number; the first is sample 2350"),
    ({"takeoff": "takeoff.threshold.flight_noise_k_sd"}, 2, 2277,
     "takeoff.threshold.flight_noise_k_sd reads samples 1000 through 2810, and 1 of 1811 samples "
     "carry no number; the first is sample 2277"),
    ({"takeoff": "takeoff.threshold.flight_noise_k_sd"}, 2, 1800,
     "takeoff.threshold.flight_noise_k_sd reads samples 1000 through 2810, and 1 of 1811 samples "
     "carry no number; the first is sample 1800"),
    ({"takeoff": "takeoff.threshold.flight_noise_k_sd"}, 2, 3000, None),
    # Every low-force run of the recording is weighed by what follows it.
    ({"takeoff": "takeoff.threshold.landing_shape"}, 2, 2277,
     "takeoff.threshold.landing_shape reads samples 0 through 3759, and 1 of 3760 samples carry "
     "no number; the first is sample 2277"),
    ({"takeoff": "takeoff.threshold.landing_shape"}, 2, 2500,
     "takeoff.threshold.landing_shape reads samples 0 through 3759, and 1 of 3760 samples carry "
     "no number; the first is sample 2500"),
    # The return to the plate: each rule that measures to it names the samples.
    # One anywhere in the flight could have been the landing.
    ({}, 3, 2809,
     "flight_time.takeoff_to_touchdown reads samples 2278 through 2810, and 1 of 533 samples "
     "carry no number; the first is sample 2809"),
    ({}, 3, 2500,
     "flight_time.takeoff_to_touchdown reads samples 2278 through 2810, and 1 of 533 samples "
     "carry no number; the first is sample 2500"),
    ({}, 3, 2900, None),
]


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("run,landmark,at,message", SPINE_SEARCHES,
                         ids=[f"{next(iter(run.values()), 'touchdown')}-{at}"
                              for run, _, at, _ in SPINE_SEARCHES])
def test_a_spine_landmark_a_sample_without_a_number_may_have_moved_is_not_placed(
        registry, forces, run, landmark, at, message, value):
    whole = spine_of(analysed(registry, tavrolin.Trial(forces, 1000), run))
    changed = list(forces)
    changed[at] = value
    document = analysed(registry, tavrolin.Trial(changed, 1000), run)
    if message is None:
        assert spine_of(document)[landmark] == whole[landmark] is not None
    else:
        assert spine_of(document)[landmark] is None
        assert message in [refusal["message"] for refusal in document["refusals"]]


# The longest-run takeoff is bound through the absolute-force entry, so only
# a batch names it: a flight a missing sample splits holds no takeoff the
# recording can place, and one in the standing changes nothing.
@pytest.mark.parametrize("text", ["nan", "1e400", "-1e400"])
def test_the_longest_run_takeoff_is_not_placed_where_a_missing_sample_splits_the_flight(
        tmp_path, text):
    lines = SAMPLE.read_text().split("\n")
    for at in (0, 1200, 2300):
        changed = list(lines)
        if at:
            changed[at] = text
        (tmp_path / f"AT1_{at:04d}.txt").write_text("\n".join(changed))
    registry_folder = tmp_path / "registry"
    shutil.copytree(REPO / "src" / "registry" / "sources", registry_folder)
    run = tavrolin.batch(
        tmp_path, weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
        takeoff="takeoff.threshold.longest_run", sentinel=None, sample_rate_hz=1000.0,
        delimiter="\0", trial_file_suffixes=[".txt"], resolved=["movement_onset", "system_weight"],
        weighing_parameters={"duration": 1.0}, onset_parameters={"k": 5.0},
        registry=registry_folder, pattern="AT{subject}_{trial}")
    takeoff = {r["trial_id"]: r["values"]["takeoff_time_seconds"] for r in run.results}
    assert takeoff == {"AT1_0000": 2.278, "AT1_1200": 2.278, "AT1_2300": None}
    assert [(r["trial_id"], r["message"]) for r in run.refusals if r["slot"] == "takeoff"] == [
        ("AT1_2300", "takeoff.threshold.absolute_force reads samples 0 through 3759, and 1 of 3760 "
                     "samples carry no number; the first is sample 2300")]


# A number stated for a rule through any of the maps a caller states numbers
# in is refused before any rule runs when it is not finite, as a value bound
# with the rule is: no setting can lack a number.
@pytest.mark.parametrize("value,shown", [(math.nan, "NaN"), (math.inf, "inf"),
                                         (-math.inf, "-inf")])
@pytest.mark.parametrize("place,method_id,name", [
    ("weighing_parameters", "bwepoch.fixed_window", "duration"),
    ("onset_parameters", "onset.threshold.noise_relative", "k"),
    ("takeoff_parameters", "takeoff.threshold.absolute_force", "threshold_n"),
    ("derived_parameters", "flight_time.takeoff_to_touchdown", "anything"),
    ("conditioning_parameters", "filter.none", "passband_edge"),
])
def test_a_stated_number_that_is_not_finite_is_refused(registry, forces, place, method_id, name,
                                                       value, shown):
    arguments = {slot: registry.method(rule).bind() for slot, rule in DEFAULT_SPINE.items()}
    arguments["derived"] = {"flight_time": registry.method("flight_time.takeoff_to_touchdown").bind()}
    arguments["conditioning"] = {"conditioned_force_signal": registry.method("filter.none").bind()}
    construct = {"derived_parameters": "flight_time",
                 "conditioning_parameters": "conditioned_force_signal"}.get(place)
    arguments[place] = {construct: {name: value}} if construct else {name: value}
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.analyse_countermovement_jump(tavrolin.Trial(forces, 1000), **arguments)
    assert str(caught.value) == f"{name} must be a finite number, got {shown}"
    assert (caught.value.code, caught.value.method_id, caught.value.parameter) == (
        "parameter_not_finite", method_id, name)
