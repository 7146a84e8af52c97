"""What a sample without a number could decide in the lowest-variance weighing.

The oracle is the substitution's, turned on the weighing alone and on every
figure it gives: the weight, the window's start and end, its spread, the
count of windows tied with it, the measured settings it records (its start
in seconds, the windows compared and rejected, the floor in newtons) and
every warning it writes, numbers and all. A recording is analysed with NaN at
one sample and again with that sample given finite values: its own value,
its neighbours' mean, zero, the weight, ten times the peak, minus the peak,
and a value just either side of each end of the floor the sample could move.
A figure given beside the missing sample is what every substitute gives;
where the weighing declines, its sentence names the samples; and a refusal
that names none is the refusal every substitute meets.

The weighing runs with each accumulation, centre and estimator it offers and
with stated floors from a fortieth of the weight down to zero and below (so
that an empty plate is weighed), on the example jump, on the same jump read
by a plate that quantises to whole newtons, behind a stretch of constant
standing (every window in it tied), behind a light touch lying between the
floor's two ends (the missing sample inside windows that straddle the
floor), behind a standing and followed by a quiet stretch lying between the
floor's two ends (its windows tied with the standing's at one end and
rejected at the other), with a step off the plate in every window, and on
the shared recordings. Two constant stretches at levels a few decimals
apart, each about a window long, are weighed in either order with the
missing sample in either, under every accumulation, centre and estimator:
a window in the stretch not chosen ties exactly with its own values, and
the arithmetic must see that it could. TAVROLIN_WIDE_SWEEP=1 sweeps every
13th sample of each recording and every combination of the settings.
"""

import itertools
import json
import math
import os
import statistics

import pytest

import tavrolin
from test_missing_samples_by_substitution import DATA, RATE, SAMPLE, one_column, replaced, same

pytestmark = pytest.mark.same_under_every_cpython

WIDE = os.environ.get("TAVROLIN_WIDE_SWEEP") == "1"
RULE = "bwepoch.adaptive_lowest_variance"
# Far enough from a floor that rounding cannot put it on the other side.
BESIDE = 1e-3


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


def example():
    return [float(x) for x in SAMPLE.read_text().split()]


# ---------------------------------------------------------------------------
# What the weighing gives.

def rules(registry, parameters, options):
    return dict(
        weighing_epoch=registry.method(RULE).bind(**parameters),
        onset=registry.method("onset.threshold.noise_relative").bind(k=5),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
        weighing_options=options)


def weighing(forces, bound):
    """Every figure of the weighing's, or {"refused": its sentence}."""
    trial = tavrolin.Trial(forces, RATE)
    try:
        doc = json.loads(tavrolin._analyse_json(trial, **bound))["ok"]
        jump = tavrolin.analyse_countermovement_jump(trial, **bound)
    except tavrolin.TrialError as refused:
        return {"refused": str(refused)}
    (method,) = [m for m in doc["bound_methods"] if m["method_id"] == RULE]
    out = {name: doc.get(name) for name in ("weighing_start_index", "weighing_end_index")}
    out.update((name, value) for name, value in doc["levels"].items()
               if name.startswith(("system_", "weighing_")))
    out.update((f"measured {name}", value) for name, value in method["bound_parameters"]
               if method["parameter_sources"].get(name) == "measured")
    out["weighing_epoch_tied_window_count"] = jump.weighing_epoch_tied_window_count
    out["weighing warnings"] = [w for w in jump.warnings
                                if "lowest-variance" in w or "weighing window" in w]
    return out


NAMES_THE_SAMPLES = "carry no number; the first is sample"


def floor_ends(forces, at, fraction):
    """The floor with the sample at `at` below every other and above every other."""
    ends = []
    for instead in (-1e300, 1e300):
        ends.append(fraction * statistics.median(replaced(forces, at, 1, instead)))
    return sorted(ends)


def substitutes(forces, at, fraction, clean):
    peak = max(forces)
    weight = clean.get("system_weight_newtons") or statistics.median(forces)
    out = {"its own value": forces[at],
           "neighbours' mean": (forces[at - 1] + forces[at + 1]) / 2,
           "zero": 0.0, "the weight": weight, "ten times the peak": 10 * peak,
           "minus the peak": -peak}
    for end, level in zip(("low", "high"), floor_ends(forces, at, fraction)):
        out[f"the floor's {end} end - {BESIDE:g}"] = level - BESIDE
        out[f"the floor's {end} end + {BESIDE:g}"] = level + BESIDE
    return out


def faults_at(forces, bound, at, fraction, clean):
    """What the weighing gives with NaN at `at` that some finite value there contradicts."""
    missing = weighing(replaced(forces, at, 1, math.nan), bound)
    if "refused" in missing and NAMES_THE_SAMPLES in missing["refused"]:
        return []
    faults = []
    for name, value in substitutes(forces, at, fraction, clean).items():
        given = weighing(replaced(forces, at, 1, value), bound)
        if "refused" in missing or "refused" in given:
            if missing.get("refused") != given.get("refused"):
                faults.append(f"sample {at}: {missing.get('refused') or 'a weight'} where "
                              f"{name} ({value:.6g}) gives {given.get('refused') or 'a weight'}")
            continue
        for key, figure in missing.items():
            if figure is not None and not same(figure, given.get(key)):
                faults.append(f"sample {at}: {key} {figure!r} where {name} ({value:.6g}) gives "
                              f"{given.get(key)!r}")
    return faults


# ---------------------------------------------------------------------------
# The recordings, each with the samples where the weighing is most exposed.

TOUCH = 1200
STANDING = 1500


def touch_first(at=TOUCH // 2):
    """The example behind 1.2 s of light touch lying between the floor's two ends
    with the sample at `at` missing: every window in the touch holds it and
    straddles the floor, quiet where the floor is low, rejected where it is high."""
    forces = example()
    ends = floor_ends([19.0] * TOUCH + forces, at, 0.025)
    between = sum(ends) / 2
    return [between if i % 50 == 0 else between + 0.02 for i in range(TOUCH)] + forces


def quiet_after(at=STANDING + 2500):
    """Constant standing, the example, then 1.2 s quiet at a level between the
    floor's two ends with the sample at `at` (in the flight) missing: the quiet
    windows tie with the standing's where the floor is low, and are rejected
    where it is high, so the ends choose the same window with 702 ties or 501."""
    forces = [800.0] * STANDING + example()
    ends = floor_ends(forces + [19.0] * TOUCH, at, 0.025)
    return forces + [sum(ends) / 2] * TOUCH


def stepping_off(every=400):
    """The example with a step off the plate (0 N) every `every` samples: every
    1 s window holds one, so every window is rejected."""
    return [0.0 if i % every == 0 else x for i, x in enumerate(example())]


def recordings():
    out = [
        ("example", example, [1, 300, 499, 500, 900, 1000, 1400, 2500, 3300]),
        ("example on a plate of whole newtons", lambda: [float(round(x)) for x in example()],
         [1, 300, 500, 999, 1000, 2500, 3300]),
        # Every window in the standing ties with every other.
        ("constant standing before the example",
         lambda: [800.0] * STANDING + example(), [1, 500, 1000, 1400, 1499, 1500, 4000]),
        ("light touch before the example", touch_first, [TOUCH // 2, 100, 1199, 2000]),
        ("a quiet stretch between the floor's ends after the example", quiet_after,
         [STANDING + 2500, 700, STANDING + 600, STANDING + 3000, STANDING + 3760 + 600]),
        ("a step off the plate in every window", stepping_off, [1, 400, 500, 1000, 2500, 3300]),
    ]
    shared = [
        ("drop jump", "drop-jump-single-plate-1000hz.txt", 0, [1, 2, 14, 500, 1000, 4000]),
        ("cmj single plate from sample 600", "cmj-single-plate-1000hz.txt", 600,
         [1, 1000, 2700, 3300]),
    ]
    for name, file, first, places in shared:
        if (DATA / file).is_file():
            out.append((name, lambda file=file, first=first: one_column(file)[first:], places))
    return out


# Stated fractions of the weight, from the default down to zero and below.
FRACTIONS = [0.025, 1e-9, 0.0, -0.025, -0.5]
ACCUMULATIONS = ["two_pass", "cumulative_sum_of_squares"]
CENTRES = ["mean", "median"]
DISPERSIONS = ["sample", "population"]
WINDOWS = [1.0, 2.0, 0.2]


def settings():
    """(fraction, window, options) for each run of the sweep: every fraction with
    every accumulation; the wide sweep adds every window length, with the
    centres and estimators taken in turn."""
    if WIDE:
        turns = itertools.cycle(itertools.product(CENTRES, DISPERSIONS))
        return [(f, s, {"accumulation": a, "centre": c, "dispersion": d})
                for (f, s, a), (c, d) in zip(
                    itertools.product(FRACTIONS, WINDOWS, ACCUMULATIONS), turns)]
    out = [(f, 1.0, {"accumulation": a, "centre": "mean", "dispersion": "sample"})
           for f, a in itertools.product(FRACTIONS, ACCUMULATIONS)]
    out += [(0.025, 2.0, {"accumulation": a, "centre": c, "dispersion": d})
            for a, c, d in [("two_pass", "median", "population"),
                            ("cumulative_sum_of_squares", "median", "sample")]]
    return out


def label(setting):
    fraction, seconds, options = setting
    return f"fraction {fraction:g}, {seconds:g} s, " + ", ".join(options.values())


@pytest.mark.parametrize("setting", settings(), ids=[label(s) for s in settings()])
@pytest.mark.parametrize("recording", [name for name, _, _ in recordings()])
def test_no_weighing_figure_is_one_a_missing_sample_decided(registry, recording, setting):
    (forces, places) = next((f(), p) for name, f, p in recordings() if name == recording)
    if WIDE:
        places = sorted(set(places) | set(range(1, len(forces) - 1, 13)))
    fraction, seconds, options = setting
    bound = rules(registry, {"window_seconds": seconds,
                             "reject_at_or_below_fraction_of_weight": fraction}, options)
    clean = weighing(forces, bound)
    faults = [fault for at in places for fault in faults_at(forces, bound, at, fraction, clean)]
    report = "\n".join(faults[:30]) + f"\n{len(faults)} in all"
    assert not faults, "\n" + report


# ---------------------------------------------------------------------------
# One case each, as a user would meet it.

def declines_naming(doc, at):
    return "refused" in doc and f"{NAMES_THE_SAMPLES} {at}" in doc["refused"]


def test_running_sums_past_a_missing_sample_do_not_break_a_tie(registry):
    """The drop jump weighed on its empty plate: windows of nearly equal variance,
    whose running sums all run past the first sample."""
    if not (DATA / "drop-jump-single-plate-1000hz.txt").is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    forces = one_column("drop-jump-single-plate-1000hz.txt")
    bound = rules(registry, {"reject_at_or_below_fraction_of_weight": -0.025},
                  {"accumulation": "cumulative_sum_of_squares"})
    starts = {weighing(replaced(forces, 1, 1, value), bound)["weighing_start_index"]
              for value in (forces[1], 0.0, forces[1] + 0.5)}
    assert len(starts) > 1  # the premise: finite values choose differently
    assert declines_naming(weighing(replaced(forces, 1, 1, math.nan), bound), 1)


def test_the_tie_count_is_not_moved_by_a_missing_sample(registry):
    """A stretch of constant standing: every window in it ties, the first is chosen,
    and the windows holding the missing sample would have tied too."""
    forces = [800.0] * STANDING + example()
    bound = rules(registry, {}, {})
    assert weighing(forces, bound)["weighing_epoch_tied_window_count"] == 501
    doc = weighing(replaced(forces, 1400, 1, math.nan), bound)
    assert declines_naming(doc, 1400), doc


def test_every_window_rejected_names_a_missing_sample_that_could_admit_one(registry):
    if not (DATA / "cmj-single-plate-1000hz.txt").is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    forces = one_column("cmj-single-plate-1000hz.txt")[600:]
    bound = rules(registry, {"window_seconds": 2.0}, {})
    for value in (forces[3300], forces[3299], 700.0):
        assert "refused" not in weighing(replaced(forces, 3300, 1, value), bound)
    assert declines_naming(weighing(replaced(forces, 3300, 1, math.nan), bound), 3300)


def test_a_missing_sample_in_a_window_straddling_the_floor_decides_no_weight(registry):
    """The light touch, quiet where the floor is at its low end and rejected at its
    high end: with a finite value in it, it is the quietest window."""
    forces = touch_first()
    bound = rules(registry, {}, {})
    weights = {weighing(replaced(forces, TOUCH // 2, 1, value), bound)["system_weight_newtons"]
               for value in (forces[TOUCH // 2], forces[TOUCH // 2 + 1])}
    assert max(weights) < 20.0
    assert declines_naming(weighing(replaced(forces, TOUCH // 2, 1, math.nan), bound),
                           TOUCH // 2)


# ---------------------------------------------------------------------------
# Two constant stretches a few decimals apart, each about a window long, in
# either order: every window in each has a variance of exactly zero, and a
# window holding the missing sample would too, had it carried its own value.
# The first pair is 12.345 N apart; the second, 0.273 N apart in two windows'
# length, has running sums through the first stretch round the second's
# windows to either side of zero; the third, weighed in 0.2 s windows, has a
# level whose 199 copies sum to a mean a unit off in its last place.

def two_levels(first, second, lengths):
    return [first] * lengths[0] + [second] * lengths[1] + example()


TWO_LEVELS = {}
for pair, lengths, seconds, second_at in (((812.345, 800.0), (1000, 1500), 1.0, 750),
                                          ((879.31, 879.037), (1000, 1000), 1.0, 750),
                                          ((841.479, 800.0), (200, 300), 0.2, 150)):
    for first, second in (pair, pair[::-1]):
        # In the first stretch, where the second begins, and in the second.
        name = f"{lengths[0]} at {first:g} N then {lengths[1]} at {second:g} N, {seconds:g} s"
        TWO_LEVELS[name] = (two_levels(first, second, lengths), seconds,
                            [lengths[0] // 2, lengths[0], lengths[0] + second_at])
ARITHMETIC = list(itertools.product(ACCUMULATIONS, CENTRES, DISPERSIONS))


@pytest.mark.parametrize("options", ARITHMETIC, ids=[", ".join(o) for o in ARITHMETIC])
@pytest.mark.parametrize("recording", list(TWO_LEVELS))
def test_a_window_in_another_constant_stretch_ties_whatever_the_arithmetic(
        registry, recording, options):
    forces, seconds, places = TWO_LEVELS[recording]
    if WIDE:
        places = sorted(set(places) | set(range(1, len(forces) - 3760, 13)))
    accumulation, centre, dispersion = options
    bound = rules(registry, {"window_seconds": seconds},
                  {"accumulation": accumulation, "centre": centre, "dispersion": dispersion})
    clean = weighing(forces, bound)
    faults = [fault for at in places for fault in faults_at(forces, bound, at, 0.025, clean)]
    report = "\n".join(faults[:30]) + f"\n{len(faults)} in all"
    assert not faults, "\n" + report


def test_a_window_in_another_constant_stretch_is_seen_to_tie_under_the_torvik_preset(registry):
    """The first stretch's one window ties with the second's 501 on its own value;
    without it, the weight would be the missing sample's choice."""
    forces, _, _ = TWO_LEVELS["1000 at 812.345 N then 1500 at 800 N, 1 s"]
    bound = {"preset": registry.preset("torvik")}
    own = weighing(forces, bound)
    assert (own["weighing_start_index"], own["weighing_epoch_tied_window_count"]) == (0, 502)
    doc = weighing(replaced(forces, 500, 1, math.nan), bound)
    assert declines_naming(doc, 500), doc


def test_left_out_windows_carry_the_running_sums_allowance(registry):
    """Under running sums the second stretch's windows are differenced from sums
    that ran through the first, and come out a little off zero: a window holding
    the missing sample could come out on either side of them."""
    for recording, (forces, seconds, places) in TWO_LEVELS.items():
        bound = rules(registry, {"window_seconds": seconds},
                      {"accumulation": "cumulative_sum_of_squares"})
        for at in places:
            doc = weighing(replaced(forces, at, 1, math.nan), bound)
            assert declines_naming(doc, at), (recording, at, doc)


def test_a_left_out_window_s_least_variance_carries_an_allowance_for_its_own_mean(registry):
    """199 samples of 841.479 N sum to a mean a unit off in its last place, whose
    squared deviations put the window a hair above the other stretch's zero;
    with the missing sample at that value, all 200 give zero, and it ties."""
    forces, seconds, _ = TWO_LEVELS["200 at 841.479 N then 300 at 800 N, 0.2 s"]
    bound = rules(registry, {"window_seconds": seconds}, {})
    own = weighing(forces, bound)
    assert (own["weighing_start_index"], own["weighing_epoch_tied_window_count"]) == (0, 102)
    doc = weighing(replaced(forces, 100, 1, math.nan), bound)
    assert declines_naming(doc, 100), doc


def test_the_floor_s_two_ends_must_agree_on_the_tie_count(registry):
    """Both ends choose the standing's first window; the quiet stretch's windows
    tie with it only where the floor lies below them."""
    forces = quiet_after()
    at = STANDING + 2500
    bound = rules(registry, {}, {})
    counts = {weighing(replaced(forces, at, 1, value), bound)["weighing_epoch_tied_window_count"]
              for value in (forces[at], -1e300, 1e300)}
    assert counts == {501, 702}  # the premise: finite values count either
    doc = weighing(replaced(forces, at, 1, math.nan), bound)
    assert declines_naming(doc, at), doc


def test_a_recording_rejected_everywhere_says_so_beside_a_missing_sample(registry):
    """No window is rejected for the missing sample alone: whatever it was, every
    window holds a step off the plate."""
    forces = stepping_off()
    bound = rules(registry, {}, {})
    everywhere = ("bwepoch.adaptive_lowest_variance rejected all 2761 of its 1 s windows: each "
                  "holds a sample that carries no number or one at or below its rejection floor, "
                  "so none is left to weigh the athlete on")
    for at in (1, 500, 2500):
        for value in (forces[at], 0.0, 700.0, math.nan):
            assert weighing(replaced(forces, at, 1, value), bound) == {"refused": everywhere}


def refusal_detail(forces, bound):
    try:
        tavrolin.analyse_countermovement_jump(tavrolin.Trial(forces, RATE), **bound)
    except tavrolin.TrialError as refused:
        return refused.detail
    raise AssertionError("the weighing was not refused")


def test_a_refusal_beside_a_missing_sample_tells_only_what_every_value_of_it_tells(registry):
    """The floor is a fraction of the recording's median, which the missing
    sample moves by a rank: a refusal's details hold what every finite
    substitute's hold alike, and no floor the sample could have moved."""
    forces = stepping_off()
    bound = rules(registry, {}, {})
    for at in (1, 500, 2500):
        substitutes = [refusal_detail(replaced(forces, at, 1, value), bound)
                       for value in (forces[at], 0.0, 700.0, 1e4, -1e4)]
        assert all("reject_at_or_below_newtons" in each for each in substitutes)
        agreed = {key: value for key, value in substitutes[0].items()
                  if all(each.get(key) == value for each in substitutes)}
        assert refusal_detail(replaced(forces, at, 1, math.nan), bound) == agreed, at
