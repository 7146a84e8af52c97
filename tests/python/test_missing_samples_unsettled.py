"""What samples without a number leave unsettled, where the sweep over every rule
does not look: searches that find nothing, stated settings across their whole
accepted range, and every sentence about a quantity they withhold.

The oracle is the substitution's. A recording is analysed with samples
without a number, and again with those samples given finite values: their
neighbours' mean, zero, the weight, ten times the peak, minus the peak, and a
value just either side of every level the run compared samples with, the
provisional ones and the floors included, wherever the samples are (a search
that found nothing may have found it there). A number, a level or a "none"
given beside the missing samples is what every substitute gives.

Where a quantity is withheld and some finite substitute gives it a number,
every sentence about it names the samples: `value()`, its description, the
refusal accounting for it, each signal qualifying it and that signal's
remedy; and none gives a cause the substitutes contradict.

No rule blames its span or the step that placed its window for a sample
without a number in what it reads: every rule the substitution sweep runs,
with a sample lost in the middle of each phase and beside each landmark.

The sweep runs on the example jump and two shared recordings with NaN in
place of the samples; TAVROLIN_WIDE_SWEEP=1 adds the other shared recordings
and the infinities.
"""

import json
import math
import os
import statistics

import pytest

import tavrolin
from test_missing_samples_by_substitution import (
    BESIDE, DATA, RATE, REPO, compare, every_run, landmarks, levels, one_column, quantities,
    replaced)
from test_missing_samples_by_substitution import arguments as run_arguments_of
from test_missing_samples_by_substitution import document as run_document
from test_samples_without_a_number import BODY_MASS, SAMPLE, runs
from test_samples_without_a_number import NO_NUMBER as PRINTED_WITHOUT_A_NUMBER

pytestmark = pytest.mark.same_under_every_cpython

WIDE = os.environ.get("TAVROLIN_WIDE_SWEEP") == "1"


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


def example():
    return [float(x) for x in SAMPLE.read_text().split()]


def spine(registry, weighing=("bwepoch.fixed_window", {"duration": 1.0}),
          onset=("onset.threshold.noise_relative", {"k": 5}),
          takeoff=("takeoff.threshold.absolute_force", {})):
    """The README's rules, each (id, settings) replaceable."""
    return {slot: registry.method(rule).bind(**settings) for slot, (rule, settings) in
            (("weighing_epoch", weighing), ("onset", onset), ("takeoff", takeoff))}


def document(forces, **arguments):
    try:
        return json.loads(tavrolin._analyse_json(tavrolin.Trial(forces, RATE),
                                                 body_mass_kilograms=BODY_MASS,
                                                 **arguments))["ok"]
    except (tavrolin.TrialError, tavrolin.ParameterError) as refused:
        return {"refused": str(refused)}


def said_by(doc, method_id):
    return [r["message"] for r in doc["refusals"] if r["method_id"] == method_id]


def value_of(doc, key):
    (metric,) = [m for m in doc["metrics"] if m["key"] == key]
    return metric["value"]


def sentence(rule, first, last, bad, at):
    return (f"{rule} reads samples {first} through {last}, and {bad} of {last - first + 1} "
            f"samples carry no number; the first is sample {at}")


NO_NUMBER = [math.nan, math.inf, -math.inf]
NO_NUMBER_IDS = ["nan", "inf", "-inf"]


# ---------------------------------------------------------------------------
# The cases, one table each, the sentence compared whole.

# 1. The lowest-variance weighing rejects the windows at or below a floor, a
# fraction of the whole recording's median, which a sample without a number
# moves. Before the jump, 1.2 s of a light touch whose every 50th sample lies
# between the floor with the flight's sample below every other and the floor
# with it above: read as low, the touch is the quietest window and weighs
# 18 N; read as high, the standing does.
TOUCH = 1200
IN_FLIGHT = TOUCH + 2500  # the example's flight runs from 2278 to 2810


def light_touch_first(value):
    forces = example()
    bounds = []
    for instead in (-1e9, 1e9):
        whole = [19.0] * TOUCH + forces
        whole[IN_FLIGHT] = instead
        bounds.append(0.025 * statistics.median(whole))
    between = sum(bounds) / 2
    touch = [between if i % 50 == 0 else between + 0.02 for i in range(TOUCH)]
    out = touch + forces
    out[IN_FLIGHT] = value
    return out


def lowest_variance(registry, **settings):
    return spine(registry, weighing=("bwepoch.adaptive_lowest_variance", settings))


@pytest.mark.parametrize("missing", NO_NUMBER, ids=NO_NUMBER_IDS)
def test_a_floor_a_missing_sample_moved_decides_no_weighing_window(registry, missing):
    # Given finite values, the sample moves the weight: the oracle's premise.
    weights = {document(light_touch_first(value), **lowest_variance(registry))["levels"][
        "system_weight_newtons"] for value in (0.0, 1e4)}
    assert len(weights) == 2
    doc = document(light_touch_first(missing), **lowest_variance(registry))
    assert doc == {"refused": sentence("bwepoch.adaptive_lowest_variance", 0, 4959, 1,
                                       IN_FLIGHT)}


# 2. A flight-noise takeoff whose provisional search finds no crossing read
# every sample after the weighing: one without a number could have been the
# crossing, so the takeoff and its threshold are withheld naming the samples.
def cut(forces, end, at, count):
    return replaced(forces[:end], at, count, math.nan)


FLIGHT_NOISE_FINDS_NOTHING = [
    # The flight itself lost: the recorded values give takeoff 2278.
    (lambda: replaced(example(), 2251, 600, math.nan), {}, 1000, 3759, 600, 2251),
    # Cut before the flight, with samples lost where 0 N gives takeoff 2100.
    (lambda: cut(example(), 2200, 2100, 5), {}, 1000, 2199, 5, 2100),
    # A threshold below the whole flight finds no final crossing, and reads on
    # to the end: a finite value below it at 3042 is the takeoff.
    (lambda: replaced(example(), 3042, 3, math.inf), {"k": -3}, 1000, 3759, 3, 3042),
]


@pytest.mark.parametrize("forces,settings,first,last,bad,at", FLIGHT_NOISE_FINDS_NOTHING,
                         ids=["flight lost", "cut before the flight", "k of -3"])
def test_a_flight_noise_search_that_finds_nothing_over_missing_samples_withholds_takeoff(
        registry, forces, settings, first, last, bad, at):
    rule = "takeoff.threshold.flight_noise_k_sd"
    doc = document(forces(), **spine(registry, takeoff=(rule, settings)))
    assert doc["takeoff_index"] is None
    assert doc["levels"]["takeoff_threshold_newtons"] is None
    assert said_by(doc, rule) == [sentence(rule, first, last, bad, at)]


def test_the_squat_jump_under_torvik_with_a_sample_lost_at_its_end(registry):
    if not (DATA / "squat-jump-single-plate-1000hz.txt").is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    forces = one_column("squat-jump-single-plate-1000hz.txt")
    at = len(forces) - 10
    substituted = {document(replaced(forces, at, 1, value), preset=registry.preset("torvik"))[
        "takeoff_index"] for value in (0.0, forces[at])}
    doc = document(replaced(forces, at, 1, math.nan), preset=registry.preset("torvik"))
    if doc["takeoff_index"] is not None:
        assert substituted == {doc["takeoff_index"]}
    else:
        assert doc["levels"]["takeoff_threshold_newtons"] is None
        (told,) = said_by(doc, "takeoff.threshold.flight_noise_k_sd")
        assert f"the first is sample {at}" in told


# 4. A weighing window holding a sample without a number: the weighing step
# declines under its own rule, and `value()` names the samples.
@pytest.mark.parametrize("centre", ["mean", "median"])
def test_a_weight_without_a_number_is_the_weighing_rules_own_refusal(registry, centre):
    rule = "bwepoch.fixed_window"
    forces = replaced(example(), 500, 1, math.nan)
    rules = spine(registry, weighing=(rule, {"duration": 1.0, "centre": centre}))
    expected = sentence(rule, 0, 999, 1, 500)
    doc = document(forces, **rules)
    assert said_by(doc, rule) == [expected]
    assert [r["slot"] for r in doc["refusals"]][:1] == ["system_weight"]
    jump = tavrolin.analyse_countermovement_jump(tavrolin.Trial(forces, RATE), **rules)
    with pytest.raises(tavrolin.ParameterError) as caught:
        jump.value("system_weight_newtons")
    assert str(caught.value) == (
        f"this analysis reported system_weight_newtons without a number: {expected}")


# 5. A rule given a span that holds samples, some without a number, names
# them rather than saying the span selects none of the recording.
SPAN_RULES = [
    ("jh_standing_frame", "jumpheight.standing.double_integration"),
    ("jh_undeclared", "jumpheight.flight_phase_displacement.vald_impdis"),
    ("jh_takeoff_frame", "jumpheight.takeoff.peak_velocity.mirtel2018"),
    ("analysis_window", "phase.window.positive_impulse.net_force_positive"),
]


def construct_of(rule):
    methods = json.loads(tavrolin.capability_json())["ok"]["methods"]
    return next(m["construct"] for m in methods if m["id"] == rule)


@pytest.mark.parametrize("at", [1800, 2500])
@pytest.mark.parametrize("rule", [rule for _, rule in SPAN_RULES])
def test_a_span_holding_a_missing_sample_names_it(registry, rule, at):
    try:
        bound = registry.method(rule).bind()
    except tavrolin.ParameterError:
        pytest.skip(f"{rule} takes a setting this table does not state")
    doc = document(replaced(example(), at, 1, math.nan), **spine(registry),
                   onset_index=1491, takeoff_index=2278, derived={construct_of(rule): bound})
    for message in said_by(doc, rule):
        assert "selects none of the recording" not in message
        assert "placed nothing" not in message


# 6. A touchdown withheld for a sample in flight leaves the flight-time height
# without a number; no remedy then asks for a recording that runs past the
# landing, which this one does.
@pytest.mark.parametrize("at", [2400, 2600, 2800])
def test_no_remedy_asks_for_a_landing_a_missing_sample_took_away(registry, at):
    doc = document(replaced(example(), at, 1, math.nan), **spine(registry))
    assert doc["touchdown_index"] is None
    assert value_of(doc, "jump_height_from_flight_time_meters") is None
    assert [s["remedy"] for s in doc["signals"] if "runs past the landing" in s["remedy"]] == []


# 8. A stated percent whose floor is no number of newtons is refused up
# front, never printed as "inf".
def test_a_stated_floor_the_engine_cannot_carry_is_refused(registry):
    doc = document(example(), **lowest_variance(registry, variance_floor_pct_bodyweight=1e306))
    assert "refused" in doc
    assert "inf" not in doc["refused"].split()
    assert doc["refused"].startswith("variance_floor_pct_bodyweight does not accept 1")
    assert doc["refused"].endswith(
        ": it takes a percent whose share of the weight is a finite number of newtons")


# 9. A batch and a single analysis of one trial name the same first reason
# where a stated number every trial refuses sits beside an option text off its
# list: the batch refuses the text before any trial is read, so the analysis
# names it first too.
FIRST_REASONS = [
    ({"duration": 0.0}, {"selection": "bogus"},
     "selection does not accept bogus: it takes first, last"),
    ({"duration": -1.0}, {"selection": "longest_run"},
     "selection does not accept longest_run: it takes first, last"),
    ({"duration": 0.0}, {},
     "duration does not accept 0: it takes a length above zero, since a window of 0 s or less "
     "has no length"),
]


@pytest.mark.parametrize("weighing,onset_options,first", FIRST_REASONS,
                         ids=["zero window, text off the list", "negative window, longest run",
                              "zero window alone"])
def test_a_batch_and_an_analysis_name_the_same_first_reason(registry, tmp_path, weighing,
                                                             onset_options, first):
    forces = example()
    with pytest.raises(tavrolin.TavrolinError) as single:
        tavrolin.analyse_countermovement_jump(
            tavrolin.Trial(forces, RATE), onset_options=onset_options,
            **spine(registry, weighing=("bwepoch.fixed_window", weighing)))
    (tmp_path / "AT1_01.txt").write_text("\n".join(map(repr, forces)))
    try:
        run = tavrolin.batch(
            tmp_path, registry=REPO / "src" / "registry" / "sources",
            weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
            takeoff="takeoff.threshold.absolute_force", sentinel=None, sample_rate_hz=RATE,
            delimiter="whitespace", trial_file_suffixes=[".txt"], pattern="AT{subject}_{trial}",
            resolved=["movement_onset", "system_weight"], weighing_parameters=weighing,
            onset_parameters={"k": 5.0}, onset_options=onset_options)
        (batched,) = [r["message"] for r in run.refusals if r["slot"] == "system_weight"] or [
            r["message"] for r in run.refusals]
    except (tavrolin.TavrolinError, ValueError) as refused:
        batched = str(refused)
    assert (str(single.value), batched) == (first, first)


# 10. `value()` names the operator's refusal that explains an absence.
def test_value_names_the_operator_refusal_behind_an_absence(registry):
    rules = spine(registry)
    jump = tavrolin.analyse_countermovement_jump(
        tavrolin.Trial(example(), RATE), takeoff_options={"selection": "longest_run"}, **rules)
    for key in ("takeoff_time_seconds", "jump_height_from_takeoff_meters"):
        with pytest.raises(tavrolin.ParameterError) as caught:
            jump.value(key)
        assert str(caught.value) == (
            f"this analysis reported {key} without a number: selection does not accept "
            "longest_run: it takes first")


# ---------------------------------------------------------------------------
# The sweep: searches that find nothing, stated settings across their range,
# and the sentences.

# Settings drawn from the whole range each takes: negative, zero, tiny, huge.
RANGE = [-3.0, 0.0, 1e-9, 1e6]
RUNS = (
    [("default spine", {})]
    + [(f"onset k={k:g}", {"onset": ("onset.threshold.noise_relative", {"k": k})})
       for k in RANGE]
    + [(f"absolute takeoff threshold_n={t:g}",
        {"takeoff": ("takeoff.threshold.absolute_force", {"threshold_n": t})}) for t in RANGE]
    + [(f"flight-noise takeoff k={k:g}", {"takeoff": ("takeoff.threshold.flight_noise_k_sd",
                                                      {"k": k})}) for k in [5.0] + RANGE]
    + [(f"lowest variance fraction={f:g}",
        {"weighing": ("bwepoch.adaptive_lowest_variance",
                      {"reject_at_or_below_fraction_of_weight": f})})
       for f in [0.025, -0.5, 0.0, 1e-9, 0.5]]
    + [(f"lowest variance floor={p:g}%",
        {"weighing": ("bwepoch.adaptive_lowest_variance", {"variance_floor_pct_bodyweight": p})})
       for p in [0.0, 1e-9, 50.0]]
    + [(f"fixed window duration={d:g}", {"weighing": ("bwepoch.fixed_window", {"duration": d})})
       for d in [1e-3, 0.25, 2.0]]
    # Every other spine rule as its entry binds it.
    + [(rule, {"takeoff": (rule, {})}) for rule in (
        "takeoff.threshold.descending_crossing", "takeoff.threshold.landing_shape")]
    + [(rule, {"onset": (rule, {})}) for rule in (
        "onset.threshold.absolute_force", "onset.threshold.adaptive_trailing_window",
        "onset.threshold.relative_to_system_weight")]
)


def run_arguments(registry, run):
    try:
        return spine(registry, **run)
    except tavrolin.ParameterError:
        return None  # a value the binding refuses: nothing to analyse


# Spans that reach a search's end, past it, and whole stretches of the jump.
def places(forces, marks):
    n = len(forces)
    out = []

    def add(name, at, count=1):
        if at is not None and 1 <= at and at + count < n:
            out.append((name, at, count))

    w1, o = marks.get("weighing_end"), marks.get("onset")
    t, d = marks.get("takeoff"), marks.get("touchdown")
    if w1 is not None:
        add("weighing window", w1 // 2)
    if o is not None:
        add("onset", o)
    if t is not None:
        add("takeoff", t)
        add("the flight lost", t - 27, 600 if d is None else d - t + 67)
        add("flight", t + 200)
    if d is not None:
        add("touchdown", d)
        add("after landing", min(n - 2, d + 700))
    add("the last samples", n - 26, 25)
    return out


def substitutes(forces, at, count, weight, run_levels):
    peak = max(forces)
    out = [("neighbours' mean", (forces[at - 1] + forces[at + count]) / 2), ("zero", 0.0),
           ("the weight", weight), ("ten times the peak", 10 * peak), ("minus the peak", -peak)]
    for level in run_levels:
        out += [(f"{level:.6g} - {BESIDE:g}", level - BESIDE),
                (f"{level:.6g} + {BESIDE:g}", level + BESIDE)]
    return out


def provisional_levels(doc):
    """Levels a search compares with that the document does not give as levels:
    the flight-noise takeoff's provisional threshold, the floors."""
    out = set(levels(doc))
    for method in doc.get("bound_methods", []):
        for name, text in method["bound_parameters"]:
            if name in ("bounding_threshold_n", "reject_at_or_below_newtons"):
                try:
                    out.add(float(text))
                except ValueError:
                    pass
        if method["method_id"] == "takeoff.threshold.flight_noise_k_sd":
            out.add(10.0)
    return sorted(x for x in out if math.isfinite(x))


NAMES_THE_SAMPLES = ("carry no number", "carries no number", "carry no number;")
# Causes a finite substitute that gives the quantity a number contradicts.
CONTRADICTED = ("selects none of the recording", "that step placed nothing",
                "found no crossing", "runs past the landing", "carries no landing",
                "gave none from the values it rests on")


def value_told(jump):
    """What `jump.value` tells of a key: the words of the ParameterError it raises, or None."""
    def told(key):
        try:
            jump.value(key)
        except tavrolin.ParameterError as error:
            return str(error)
        return None
    return told


def told_faults(doc, jump_value, given_by_some):
    """The sentences about each withheld quantity some substitute gives a number to
    that name no samples or state a contradicted cause."""
    faults = []
    refusals = doc.get("refusals", [])
    for metric in doc.get("metrics", []):
        key = metric["key"]
        if metric["value"] is not None or (metric["computed_by"], key) not in given_by_some:
            continue
        said = [("value()", jump_value(key)),
                ("description", doc.get("descriptions", {}).get(key))]
        said += [(f"refusal of {r['method_id']}", r["message"]) for r in refusals
                 if r["method_id"] == metric["computed_by"]]
        said += [(f"signal {s['status']}", s["remedy"]) for s in doc.get("signals", [])
                 if key in s["qualifies"]]
        for where, text in said:
            if text is None:
                continue
            if any(cause in text for cause in CONTRADICTED) or (
                    where in ("value()", "description")
                    and not any(words in text for words in NAMES_THE_SAMPLES)):
                faults.append(f"{key} [{where}]: {text}")
    for r in refusals:
        if PRINTED_WITHOUT_A_NUMBER.search(r["message"]):
            faults.append(f"a refusal printing a number without a value: {r['message']}")
    return faults


def sweep(registry, forces, run_list):
    faults = []
    clean_default = document(forces, **spine(registry))
    marks = landmarks(clean_default)
    weight = clean_default["levels"]["system_weight_newtons"]
    for name, run in run_list:
        arguments = run_arguments(registry, run)
        if arguments is None:
            continue
        clean = document(forces, **arguments)
        whole = quantities(clean)
        run_levels = provisional_levels(clean)
        own = landmarks(clean)
        for place, at, count in places(forces, {**marks, **own}):
            where = f"{name} @ {place} (sample {at}, {count})"
            substituted = {label: quantities(document(replaced(forces, at, count, value),
                                                      **arguments))
                           for label, value in substitutes(forces, at, count, weight, run_levels)}
            given_by_some = {key for q in substituted.values() for key, v in q.items()
                             if v is not None}
            for kind in KINDS:
                missing_forces = replaced(forces, at, count, kind)
                doc = document(missing_forces, **arguments)
                if "refused" in doc:
                    # The whole analysis refused: its one sentence names the samples.
                    if given_by_some and not any(w in doc["refused"] for w in NAMES_THE_SAMPLES):
                        faults.append(f"{where}, {kind}: refused as a whole: {doc['refused']}")
                    continue
                for key, value, was, differing in compare(quantities(doc), whole, substituted):
                    faults.append(f"{where}, {kind}: {key} = {value} (whole {was}; substituted "
                                  f"{dict(list(differing.items())[:3])})")
                jump = tavrolin.analyse_countermovement_jump(
                    tavrolin.Trial(missing_forces, RATE), **arguments)
                faults += [f"{where}, {kind}: {fault}"
                           for fault in told_faults(doc, value_told(jump), given_by_some)]
    return faults


KINDS = NO_NUMBER if WIDE else [math.nan]
SHARED = [
    ("cmj single plate", "cmj-single-plate-1000hz.txt"),
    ("squat jump", "squat-jump-single-plate-1000hz.txt"),
] + ([
    ("drop jump", "drop-jump-single-plate-1000hz.txt"),
] if WIDE else [])
RECORDINGS = [("example", example)] + [
    (name, lambda file=file: one_column(file)) for name, file in SHARED]


# A row for each run on each recording, so that the sweep is shared by the workers.
@pytest.mark.parametrize("run", [name for name, _ in RUNS])
@pytest.mark.parametrize("recording", [name for name, _ in RECORDINGS])
def test_every_search_setting_and_sentence_beside_missing_samples(registry, recording, run):
    if recording != "example" and not (DATA / dict(SHARED)[recording]).is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    forces = dict(RECORDINGS)[recording]()
    faults = sweep(registry, forces, [(run, dict(RUNS)[run])])
    report = "\n".join(faults[:40]) + (f"\n... {len(faults)} in all" if len(faults) > 40 else "")
    print(report)
    assert not faults, "\n" + report


# (first sample, count): one sample of the push, flight and landing, and the
# takeoff lost in flight; a row each, so that the workers share them.
DERIVED_PLACES = [(2000, 1), (2500, 1), (2900, 1), (2251, 600)]


@pytest.mark.parametrize("at,count", DERIVED_PLACES,
                         ids=["push", "flight", "landing", "takeoff lost in flight"])
def test_every_derived_rules_sentences_beside_missing_samples(registry, at, count):
    """The sentences of every derived rule, the takeoff lost in flight and at one
    sample of the push, flight and landing."""
    forces = example()
    derived_runs = [run for run in runs(registry) if "derived" in run]
    from test_missing_samples_by_substitution import arguments as sweep_arguments
    faults = []
    for run in derived_runs:
        bound = sweep_arguments(registry, run, None, {"onset": 1491, "takeoff": 2278})
        bound.pop("body_mass_kilograms", None)
        substituted = {value: quantities(document(replaced(forces, at, count, value), **bound))
                       for value in (0.0, 735.0, 3000.0, -500.0)}
        given_by_some = {key for q in substituted.values() for key, v in q.items()
                         if v is not None}
        missing_forces = replaced(forces, at, count, math.nan)
        doc = document(missing_forces, **bound)
        if "refused" in doc:
            continue
        jump = tavrolin.analyse_countermovement_jump(
            tavrolin.Trial(missing_forces, RATE), body_mass_kilograms=BODY_MASS, **bound)
        faults += [f"sample {at} ({count}): {fault}"
                   for fault in told_faults(doc, value_told(jump), given_by_some)]
    report = "\n".join(sorted(set(faults))[:40])
    print(report)
    assert not faults, "\n" + report


# ---------------------------------------------------------------------------
# The recording-level warnings, each true of the file it is given.

def written(lines, blank_before):
    out = []
    for i, line in enumerate(lines):
        out += [""] * blank_before.count(i) + [line]
    return "\n".join(out) + "\n"


def warnings_of(path, registry):
    trial = tavrolin.read_force_file(path, sample_rate_hz=RATE, delimiter="\0", force_column=0)
    jump = tavrolin.analyse_countermovement_jump(trial, **spine(registry))
    return trial.force_newtons, jump.warnings


READ_AS_ONE_SERIES = "and the samples were read as one series"
FILES = [
    # A doubled line ending: every sample in place.
    ("doubled line ends", lambda lines: "\r\n\r\n".join(lines) + "\r\n\r\n", None, True,
     "every other line is empty (3759 empty lines between samples, the first on line 2), as a "
     "doubled line ending writes a column, " + READ_AS_ONE_SERIES),
    ("doubled line feeds", lambda lines: "\n\n".join(lines) + "\n", None, True,
     "every other line is empty (3759 empty lines between samples, the first on line 2), as a "
     "doubled line ending writes a column, " + READ_AS_ONE_SERIES),
    # One stray empty line in a clean file: every sample in place too, and the
    # shift is said only as what follows if a sample was left out.
    ("one stray empty line", lambda lines: written(lines, [2000]), None, True,
     "1 empty line between samples was skipped, on line 2001, " + READ_AS_ONE_SERIES
     + ": if a sample was not written there, every later sample lies one sample interval "
       "earlier than it was taken"),
    # A real gap: sample 2000 was not written, an empty line stands in its place.
    ("a real gap", lambda lines: written(lines[:2000] + lines[2001:], [2000]), 2000, False,
     "1 empty line between samples was skipped, on line 2001, " + READ_AS_ONE_SERIES
     + ": if a sample was not written there, every later sample lies one sample interval "
       "earlier than it was taken"),
]


@pytest.mark.parametrize("text,lost,in_place,warning", [f[1:] for f in FILES],
                         ids=[f[0] for f in FILES])
def test_each_recording_warning_is_true_of_its_file(registry, tmp_path, text, lost, in_place,
                                                    warning):
    lines = SAMPLE.read_text().split()
    path = tmp_path / "AT1_01.txt"
    path.write_bytes(text(lines).encode())
    forces, warnings = warnings_of(path, registry)
    recorded = [float(x) for x in lines]
    # What the warning states as found is what the file holds.
    assert warnings[0] == warning
    assert (forces == recorded) is in_place
    if lost is not None:
        assert forces == recorded[:lost] + recorded[lost + 1:]
    clean = tavrolin.analyse_countermovement_jump(tavrolin.Trial(forces, RATE), **spine(registry))
    assert warnings[1:] == clean.warnings


# ---------------------------------------------------------------------------
# A rule reading a span or a window that holds a sample without a number
# names the sample: it never blames the span ("selects none of the
# recording") or the step that placed the window ("that step placed
# nothing"), which a finite value at that sample contradicts.

SPAN_BLAMED = ("selects none of the recording", "that step placed nothing")
# Where a phase's middle and the samples beside each landmark lie.
BESIDE_A_LANDMARK = (-3, -1, 0, 1, 3)


def phase_places(clean):
    """The middle of each phase the clean analysis placed (unweighting, braking,
    propulsion, flight, landing) and the samples beside each landmark."""
    spans = [(r["phase"], r["start_index"], r["end_index"]) for r in clean["regions"]
             if r["start_index"] is not None and r["end_index"] is not None]
    t, d = clean.get("takeoff_index"), clean.get("touchdown_index")
    if t is not None and d is not None:
        spans.append(("flight", t, d))
    out = {(f"middle of {name}", (a + b) // 2) for name, a, b in spans if b > a}
    marks = {("onset", clean.get("onset_index")), ("takeoff", t), ("touchdown", d)}
    marks |= {(f"{name} start", a) for name, a, _ in spans}
    marks |= {(f"{name} end", b) for name, _, b in spans}
    out |= {(f"{name} {step:+d}", at + step) for name, at in marks if at is not None
            for step in BESIDE_A_LANDMARK}
    return sorted(out, key=lambda place: (place[1], place[0]))


def span_blamed(doc, substituted):
    """The sentences of an analysis with a sample without a number that blame a span
    or a window where a finite value at that sample gives the rule an answer: a
    refusal coded trace_too_short that names no samples, and any sentence on a
    withheld quantity (a refusal, a description) saying its span selects nothing
    or its step placed nothing while a substitute gives it a number."""
    refused_alike = {(r["method_id"], r["message"]) for s in substituted
                     for r in s.get("refusals", [])}
    given = {key for s in substituted for key, value in quantities(s).items()
             if value is not None}
    withheld = {key for key, value in quantities(doc).items() if value is None and key in given}
    faults = []
    for r in doc["refusals"]:
        if (r["method_id"], r["message"]) in refused_alike:
            continue  # every substitute refuses alike: the span is the cause
        if r["code"] == "trace_too_short" and "first_sample_carrying_no_number" not in r["detail"]:
            faults.append(f"{r['method_id']}: {r['message']}")
        elif any(blame in r["message"] for blame in SPAN_BLAMED) and any(
                rule == r["method_id"] for rule, _ in withheld):
            faults.append(f"{r['method_id']}: {r['message']}")
    for (rule, key) in withheld:
        text = doc.get("descriptions", {}).get(key) or ""
        if any(blame in text for blame in SPAN_BLAMED):
            faults.append(f"{key} [description]: {text}")
    return faults


# Each recording's sweep is dealt out in turn, a share a row, so that the workers share it.
SPAN_SHARES = 4


@pytest.mark.parametrize("share", range(SPAN_SHARES),
                         ids=[f"share {k + 1} of {SPAN_SHARES}" for k in range(SPAN_SHARES)])
@pytest.mark.parametrize("name", [file for _, file in SHARED], ids=[name for name, _ in SHARED])
def test_no_rule_blames_its_span_for_a_sample_without_a_number(registry, name, share):
    if not (DATA / name).is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    forces = one_column(name)
    trial = lambda values: tavrolin.Trial(values, RATE)  # noqa: E731
    default = run_document(trial(forces), run_arguments_of(registry, {}, None, {}))
    marks = landmarks(default)
    faults, analysed, rules, samples = [], 0, set(), set()
    # Every run of the substitution sweep: each spine rule with each of its
    # enumerated settings and its operators', the conditioning rules, the
    # presets, and every derived rule as the spine places onset and takeoff,
    # as they are placed by hand, and with each of its settings.
    for run in every_run(registry)[share::SPAN_SHARES]:
        bound = run_arguments_of(registry, run, None, marks)
        try:
            clean = run_document(trial(forces), bound)
        except tavrolin.ParameterError:
            continue  # a setting the analysis refuses whatever the samples
        if "refused" in clean:
            if "failed" in clean:
                faults.append(f"a debug check, the recording as it is: {clean['failed']}")
            continue
        rules |= {m["method_id"] for m in clean["bound_methods"]}
        for place, at in phase_places(clean):
            if not 1 <= at < len(forces) - 1:
                continue
            # The recording's own value, its neighbours' mean and zero.
            substituted = [clean] + [
                run_document(trial(replaced(forces, at, 1, value)), bound)
                for value in ((forces[at - 1] + forces[at + 1]) / 2, 0.0)]
            substituted = [s for s in substituted if "refused" not in s]
            samples.add(at)
            for kind in KINDS:
                doc = run_document(trial(replaced(forces, at, 1, kind)), bound)
                analysed += 1
                if "failed" in doc:
                    faults.append(f"sample {at} ({place}), {kind}: a debug check: {doc['failed']}")
                if "refused" in doc:
                    continue  # the whole analysis declined: the spine sweep above reads its sentence
                faults += [f"sample {at} ({place}), {kind}: {fault}"
                           for fault in span_blamed(doc, substituted)]
    # A share of a sweep of over a thousand analyses, each share binding most of the rules.
    assert analysed > 1000 // SPAN_SHARES and len(rules) > 50, (analysed, len(rules))
    report = "\n".join(sorted(set(faults))[:60]) + f"\n{len(set(faults))} in all"
    print(f"{analysed} analyses, {len(rules)} rules bound, {len(samples)} samples")
    assert not faults, "\n" + report
