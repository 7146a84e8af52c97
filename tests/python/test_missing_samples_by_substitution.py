"""A number the missing samples could have changed is never given.

The oracle is substitution. A recording is analysed with a NaN, +inf or -inf
at one sample (or a short run of them), and again with those samples
replaced by finite values: their neighbours' mean, zero, the weight, ten
times the peak, minus the peak, and, where a search crosses a level, a value
just either side of every level and threshold the rules use. A quantity the
analysis with the missing samples gives as a number must be the number every
substituted analysis gives; a quantity the substitutions give differently
(or that one of them does not give) must have no number.

Every rule the registry binds runs: each spine rule in place of the default
for its step, with each of its enumerated settings, and with takeoff placed
by hand; the conditioning rules; the presets; every derived rule, one per
construct and analysis; and the longest-run takeoff, which only a batch
names. The samples are placed by landmark (the weighing window, quiet
standing, onset, the dip, the push, takeoff, flight, touchdown, landing),
those of the default spine for every rule and those a spine rule places for
itself for that rule alone. The recordings are the example jump, the same
jump with the plate ringing in flight, and the shared recordings.

A declared missing-value marker is a sample without a number from the moment
it is read: an analysis of a trace holding one is that of the trace with a
NaN in its place.
"""

import collections
import csv
import json
import math
import pathlib

import pytest

import tavrolin
from test_analyse import wide_forces as wide_trial  # trial k of the wide export, its plates summed
from test_samples_without_a_number import NO_NUMBER as PRINTED_WITHOUT_A_NUMBER
from test_samples_without_a_number import (  # noqa: F401
    BODY_MASS, DEFAULT_SPINE, OPTIONS, PRESET_BINDS, SAMPLE, SPINE, STATED, registry, runs)

pytestmark = pytest.mark.same_under_every_cpython

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"
RATE = 1000.0
NO_NUMBER = {"nan": math.nan, "+inf": math.inf, "-inf": -math.inf}
SHORT_RUN = 5
# Far enough from a level that rounding cannot put it on the other side,
# near enough that nothing else the rules compare lies between.
BESIDE = 1e-3


# ---------------------------------------------------------------------------
# The recordings.

def one_column(name):
    return [float(x) for x in (DATA / name).read_text().split()]


def plates_summed(name, delimiter):
    with (DATA / name).open(newline="") as handle:
        rows = list(csv.reader(handle, delimiter=delimiter))[1:]
    return [sum(float(x) for x in row) for row in rows if row]


def example():
    return [float(x) for x in SAMPLE.read_text().split()]


def ringing():
    """The example jump with the plate ringing once the athlete has left it, as the
    wide export's plates do: a 25 Hz swing of 60 N dying away through the flight
    (takeoff at 2278, touchdown at 2810), crossing the takeoff and landing levels
    for a few samples at a time."""
    forces = example()
    for i in range(2279, 2810):
        s = (i - 2278) / RATE
        forces[i] -= 60.0 * math.exp(-s / 0.08) * math.sin(2 * math.pi * 25.0 * s)
    return forces


# (name, file it reads or None, the forces, the weighing start stated by hand,
# and where onset and takeoff are placed by hand for the runs that place them)
RECORDINGS = [
    ("example", None, example, None, {}),
    ("example ringing in flight", None, ringing, None, {}),
    ("cmj single plate", "cmj-single-plate-1000hz.txt",
     lambda: one_column("cmj-single-plate-1000hz.txt"), None, {}),
    ("cmj two plates", "cmj-two-plates-1000hz.txt",
     lambda: plates_summed("cmj-two-plates-1000hz.txt", "\t"), None, {}),
    ("squat jump", "squat-jump-single-plate-1000hz.txt",
     lambda: one_column("squat-jump-single-plate-1000hz.txt"), None, {}),
    # Weighed in the standing after the final landing, where no onset search
    # from the window's end finds the jump before it.
    ("drop jump", "drop-jump-single-plate-1000hz.txt",
     lambda: one_column("drop-jump-single-plate-1000hz.txt"), 4000,
     {"onset": 1950, "takeoff": 2146}),
    # The same, with takeoff placed while the athlete is still on the box: the
    # plate is empty until the arrival at 1897 (a 107 N touch at 1894 is too brief).
    ("drop jump from the box", "drop-jump-single-plate-1000hz.txt",
     lambda: one_column("drop-jump-single-plate-1000hz.txt"), 4000, {"takeoff": 1000}),
    ("two-plate cmj", "two-plate-cmj.csv", lambda: plates_summed("two-plate-cmj.csv", ","),
     None, {}),
    ("four jumps, trial 1", "four-jumps-two-plates-wide.csv", lambda: wide_trial(1), None, {}),
    # The plate is empty for the first three seconds.
    ("four jumps, trial 2", "four-jumps-two-plates-wide.csv", lambda: wide_trial(2), 3000, {}),
    ("four jumps, trial 3", "four-jumps-two-plates-wide.csv", lambda: wide_trial(3), None, {}),
    ("four jumps, trial 4", "four-jumps-two-plates-wide.csv", lambda: wide_trial(4), None, {}),
    # The athlete steps on after four seconds and stands until the first jump.
    ("long with errors", "long-with-errors.csv",
     lambda: plates_summed("long-with-errors.csv", ","), 6000, {}),
]
RECORDING_IDS = [recording[0] for recording in RECORDINGS]
# The recordings whose derived rules also run on the landmarks the default
# spine detects (on the others they run on the same landmarks placed by hand,
# where a missing sample cannot take them away).
DETECTED_SPINE = {"example", "squat jump"}


def load(name):
    (_, needs, forces, weighing_start, by_hand) = next(r for r in RECORDINGS if r[0] == name)
    if needs is not None and not (DATA / needs).is_file():
        pytest.skip(f"the shared recordings are not at {DATA}")
    return forces(), weighing_start, by_hand


# ---------------------------------------------------------------------------
# The rules.

# Settings that scale a level or a figure rather than change what a search
# reads: the divisor of a deviation, a published regression's coefficients.
SCALING = {"dispersion", "sd_convention", "population"}
# The recordings where each derived rule also runs with each of its settings.
EVERY_SETTING = {"example"}


def enumerations(method):
    return [(p["name"], value) for p in method["parameters"] if p["name"] not in SCALING
            for value in p["named_values"] if value != p["default_key"]]


def every_run(registry):
    """The runs of `runs` (each spine rule, the conditioning rules, the presets,
    every derived rule), then each spine rule with each enumerated setting it or
    its step's operators take other than the default, each takeoff rule with
    takeoff placed by hand where the default spine placed it, and the derived
    rules with onset and takeoff placed so, as they are and with each of their
    enumerated settings."""
    capability = json.loads(tavrolin.capability_json())["ok"]
    ids = {entry.id for entry in registry.methods()}
    out = runs(registry)
    for method in capability["methods"]:
        if method["id"] in ids and method["slot"] in SPINE:
            out += [{SPINE[method["slot"]]: method["id"], "settings": {name: value}}
                    for name, value in enumerations(method)]
    options_of = {"movement_onset": "onset", "takeoff": "takeoff"}
    for operator in capability["operators"]:
        slot = options_of.get(operator["construct"])
        if slot:
            out += [{f"{slot}_options": {name: value}} for name, value in enumerations(operator)]
    out += [{"takeoff": method["id"], "by_hand": ("takeoff",)} for method in capability["methods"]
            if method["slot"] == "takeoff" and method["id"] in ids]
    # The derived rules again with onset and takeoff placed by hand, so that what
    # each reads is tried where the spine rules would decline or move.
    out += [dict(run, by_hand=("onset", "takeoff")) for run in out if "derived" in run]
    # And each derived rule with each of its settings, one setting of a construct
    # per analysis, beside the first rule of every other construct.
    first = next(run["derived"] for run in out if "derived" in run)
    varied = collections.defaultdict(list)
    for method in capability["methods"]:
        if method["id"] in ids and method["construct"] in first:
            varied[method["construct"]] += [(method["id"], {name: value})
                                            for name, value in enumerations(method)]
    for j in range(max(len(v) for v in varied.values())):
        chosen = {construct: v[j] for construct, v in varied.items() if j < len(v)}
        out.append({"derived": dict(first, **{c: rule for c, (rule, _) in chosen.items()}),
                    "derived_settings": {c: setting for c, (_, setting) in chosen.items()},
                    "by_hand": ("onset", "takeoff")})
    return out


def label(run):
    if "derived" in run:
        return "derived rules" + (" with their settings varied" if "derived_settings" in run
                                  else "") + (", onset and takeoff placed by hand"
                                              if "by_hand" in run else "")
    parts = []
    for key, value in run.items():
        if key in ("weighing_epoch", "onset", "takeoff", "preset"):
            parts.append(f"{key}={value}")
        elif key == "conditioning":
            parts += [f"conditioning={rule}" for rule in value.values()]
        elif key == "settings" or key.endswith("_options"):
            parts += [f"{name}={v}" for name, v in value.items()]
        elif key == "by_hand":
            parts.append(f"{' and '.join(value)} placed by hand")
    return " ".join(parts) or "default spine"


def method(registry, method_id, settings=None):
    try:
        return registry.method(method_id).bind(**{**STATED.get(method_id, {}), **(settings or {})})
    except tavrolin.ParameterError:
        return None  # a setting this table does not state: the rule is left out


def arguments(registry, run, weighing_start, marks):
    out = {slot: method(registry, run.get(slot, rule),
                        run.get("settings") if slot in run else None)
           for slot, rule in DEFAULT_SPINE.items()}
    weighing = run.get("weighing_epoch", DEFAULT_SPINE["weighing_epoch"])
    if "preset" in run:
        preset = registry.preset(run["preset"])
        out = {slot: m for slot, m in out.items() if PRESET_BINDS[slot] not in preset.bindings}
        out["preset"] = preset
        weighing = preset.bindings.get("system_weight", weighing)
    if weighing_start is not None and weighing != "bwepoch.adaptive_lowest_variance":
        out["weighing_start_index"] = weighing_start
    for options in ("onset_options", "takeoff_options"):
        if options in run:
            out[options] = run[options]
    for landmark in run.get("by_hand", ()):
        if landmark in marks:
            out[f"{landmark}_index"] = marks[landmark]
    if "conditioning" in run:
        out["conditioning"] = {construct: method(registry, rule)
                               for construct, rule in run["conditioning"].items()}
    if "derived" in run:
        varied = run.get("derived_settings", {})
        chosen = {construct: (rule, m) for construct, rule in run["derived"].items()
                  if (m := method(registry, rule, varied.get(construct))) is not None}
        out["derived"] = {construct: m for construct, (_, m) in chosen.items()}
        out["derived_options"] = {construct: OPTIONS[rule]
                                  for construct, (rule, _) in chosen.items() if rule in OPTIONS}
    return out


def document(trial, bound):
    try:
        return json.loads(tavrolin._analyse_json(trial, body_mass_kilograms=BODY_MASS,
                                                 **bound))["ok"]
    except tavrolin.TrialError as refused:
        # The whole analysis declined (a weighing it cannot settle): no quantity.
        return {"refused": str(refused)}
    except tavrolin.InternalAssertionFailure as failed:
        # A debug check that fails is a fault of its own, told with the others
        # rather than ending the sweep at the first.
        return {"refused": str(failed), "failed": str(failed)}


def checked(doc):
    """The document of an analysis that no debug check stopped."""
    assert "failed" not in doc, doc["failed"]
    return doc


def quantities(doc):
    """Every number an analysis gives, keyed by the rule that gave it and its name:
    the spine's landmarks and levels, the metrics, the placed regions and the
    settings the rules measured."""
    if "refused" in doc:
        return {}
    out = {("spine", name): doc.get(name)
           for name in ("weighing_start_index", "weighing_end_index", "onset_index",
                        "takeoff_index", "touchdown_index")}
    out.update((("level", name), value) for name, value in doc["levels"].items())
    out.update(((m["computed_by"] or "spine", m["key"]), m["value"]) for m in doc["metrics"])
    out.update(((" ".join(r["placed_by"][-1:]), r["phase"]), (r["start_index"], r["end_index"]))
               for r in doc["regions"])
    # A setting a rule measured on the recording is a number it gives as well.
    out.update(((m["method_id"], name), value) for m in doc["bound_methods"]
               for name, value in m["bound_parameters"]
               if m["parameter_sources"].get(name) == "measured")
    return out


def levels(doc):
    """The force levels an analysis compared samples with: its levels in newtons and
    every bound setting in newtons."""
    if "refused" in doc:
        return []
    out = {value for name, value in doc["levels"].items()
           if value is not None and name.endswith("_newtons") and "deviation" not in name}
    for bound_method in doc["bound_methods"]:
        for name, text in bound_method["bound_parameters"]:
            if name.endswith(("_n", "_newtons", "_level")):
                try:
                    out.add(float(text))
                except ValueError:
                    pass
    # One of each level: a bound setting repeats a level rounded.
    kept = []
    for x in sorted(x for x in out if math.isfinite(x)):
        if not kept or x - kept[-1] > 0.01:
            kept.append(x)
    return kept


# ---------------------------------------------------------------------------
# Where the samples go.

def landmarks(doc):
    if "refused" in doc:
        return {}
    marks = {name: doc.get(f"{name}_index")
             for name in ("weighing_start", "weighing_end", "onset", "takeoff", "touchdown")}
    return {name: at for name, at in marks.items() if at is not None}


def places(forces, marks):
    """(label, first sample, count, whether a search crosses a level there) by landmark."""
    n = len(forces)
    out = []

    def add(name, at, count=1, crossing=False):
        if at is not None and 1 <= at and at + count < n:
            out.append((name, at, count, crossing))

    w0, w1 = marks.get("weighing_start"), marks.get("weighing_end")
    o, t, d = marks.get("onset"), marks.get("takeoff"), marks.get("touchdown")
    if w0 is not None and w1 is not None:
        add("weighing window", (w0 + w1) // 2)
        add("weighing window", w0 + (w1 - w0) // 4, SHORT_RUN)
        add("weighing window end", w1 - 1)
        if o is not None and o > w1:
            add("quiet standing", (w1 + o) // 2)
    if o is not None:
        add("onset", o)
        # The default onset lies 30 ms before the sample that left the band.
        add("onset crossing", o + 30, crossing=True)
    if o is not None and t is not None and t > o + 2:
        push = max(range(o, t), key=forces.__getitem__)
        dip = min(range(o, push + 1), key=forces.__getitem__)
        add("the dip", dip)
        add("the dip", dip - 2, SHORT_RUN)
        rise = next((i for i in range(dip, push) if forces[i] >= forces[o]), None)
        add("the rise through the weight", rise, crossing=True)
        add("the push", push)
    if t is not None:
        add("takeoff", t, crossing=True)
        add("takeoff +1", t + 1, crossing=True)
        end = d if d is not None else min(n - 1, t + 400)
        add("flight", (t + end) // 2)
        add("flight", (t + end) // 2 + 20, SHORT_RUN)
    if d is not None:
        add("touchdown -1", d - 1, crossing=True)
        add("touchdown", d, crossing=True)
        add("touchdown run", d + 2, SHORT_RUN)
        landing = max(range(d, min(n, d + 300)), key=forces.__getitem__)
        add("landing peak", landing)
        add("after landing", min(n - 2, d + 800))
    if t is None:
        for k in range(1, 10, 2):
            add(f"{k}0% of the recording", n * k // 10, crossing=True)
    return out


# The stretch of the jump each place's label lies in: the oracle runs a
# stretch of a recording at a time, so that the workers share the recordings.
STRETCHES = {
    "standing": ("weighing window", "weighing window end", "quiet standing"),
    "onset and dip": ("onset", "onset crossing", "the dip"),
    "push": ("the rise through the weight", "the push"),
    "takeoff and flight": ("takeoff", "takeoff +1", "flight"),
    "landing": ("touchdown -1", "touchdown", "touchdown run", "landing peak", "after landing"),
    # A recording none of whose runs places a takeoff.
    "no takeoff": tuple(f"{k}0% of the recording" for k in range(1, 10, 2)),
}


def stretch_of(label):
    return next((stretch for stretch, labels in STRETCHES.items() if label in labels), None)


def substitutes(forces, at, count, weight, thresholds):
    """(label, value) the samples from `at` take in place of their missing numbers."""
    peak = max(forces)
    out = [("neighbours' mean", (forces[at - 1] + forces[at + count]) / 2), ("zero", 0.0),
           ("the weight", weight), ("ten times the peak", 10 * peak), ("minus the peak", -peak)]
    for level in thresholds:
        out += [(f"{level:.6g} - {BESIDE:g}", level - BESIDE),
                (f"{level:.6g} + {BESIDE:g}", level + BESIDE)]
    return out


def replaced(forces, at, count, value):
    changed = list(forces)
    changed[at:at + count] = [value] * count
    return changed


# ---------------------------------------------------------------------------
# The oracle.

SPINE_KEYS = ("spine", "level")
# The spine numbers every derived rule may rest on.
EXPLAINING = {("spine", "weighing_start_index"), ("spine", "onset_index"),
              ("spine", "takeoff_index"), ("level", "system_weight_newtons")}

# The step of the spine each of its quantities belongs to.
STEP_OF = {
    "weighing_start_index": "weighing_epoch", "weighing_end_index": "weighing_epoch",
    "system_weight_newtons": "weighing_epoch", "system_mass_kilograms": "weighing_epoch",
    "weighing_standard_deviation_newtons": "weighing_epoch",
    "onset_index": "onset", "onset_time_seconds": "onset",
    "onset_band_lower_newtons": "onset", "onset_band_upper_newtons": "onset",
    "takeoff_index": "takeoff", "takeoff_time_seconds": "takeoff",
    "takeoff_threshold_newtons": "takeoff", "touchdown_index": "touchdown",
}


def rule_of(run, registry, key):
    """The rule a quantity is laid to: a derived rule names itself; a spine quantity
    the rule of its step (with the run's settings for that step); touchdown is
    searched by the run, at the takeoff rule's level."""
    if key[0] not in ("spine", "level"):
        return key[0]
    step = STEP_OF.get(key[1])
    if step is None:
        return f"spine ({label(run)})"
    chosen = dict(DEFAULT_SPINE)
    if "preset" in run:
        bindings = registry.preset(run["preset"]).bindings
        chosen.update({slot: bindings[construct] for slot, construct in PRESET_BINDS.items()
                       if construct in bindings})
    chosen.update({slot: run[slot] for slot in DEFAULT_SPINE if slot in run})
    replaced_step = next((slot for slot in DEFAULT_SPINE if slot in run), None)
    settings = [f"{name}={value}" for name, value in run.get("settings", {}).items()
                if replaced_step == step]
    settings += [f"{name}={value}" for name, value in run.get(f"{step}_options", {}).items()]
    if step in ("takeoff", "touchdown", "onset") and step in run.get("by_hand", ()):
        settings.append(f"{step} placed by hand")
    if step == "touchdown" and "takeoff" in run.get("by_hand", ()):
        settings.append("takeoff placed by hand")
    if step == "touchdown":
        return " ".join([f"touchdown after {chosen['takeoff']}"] + settings)
    return " ".join([chosen[step]] + settings)


Fault = collections.namedtuple(
    "Fault", "rule quantity recording place kind missing whole substituted run follows")


def same(a, b):
    """Equal, or floats apart by rounding alone: a running sum over samples a rule
    does not read may still carry their values into the last bits."""
    if isinstance(a, float) and isinstance(b, float):
        return abs(a - b) <= 1e-9 * max(1.0, abs(a))
    return a == b


def compare(missing, whole, substituted):
    """(key, number with the samples missing, number of the whole recording, the
    substitutions that differ) for each number the missing samples could have changed."""
    out = []
    for key, value in missing.items():
        if value is None:
            continue
        differing = {name: q.get(key) for name, q in substituted.items()
                     if not same(q.get(key), value)}
        if differing or not same(whole.get(key), value):
            out.append((key, value, whole.get(key), differing))
    return out


def summary(faults):
    """One line per (rule, quantity) with the number of places and kinds it was met
    at, and its first cases, each with the number given beside the missing samples,
    the whole recording's and the substitutions that differ from it; then, one line
    per rule, the numbers that moved only with a spine landmark that moved."""
    grouped = collections.defaultdict(list)
    following = collections.defaultdict(lambda: (set(), set()))
    for fault in faults:
        if fault.follows:
            following[fault.rule][0].add(fault.quantity)
            following[fault.rule][1].add(f"{fault.recording} @ {fault.place.split(' (')[0]}")
        else:
            grouped[(fault.rule, fault.quantity)].append(fault)
    lines = []
    for (rule, quantity), cases in sorted(grouped.items()):
        where = sorted({(c.recording, c.place.split(" (")[0]) for c in cases})
        count = len({(c.recording, c.place, c.kind) for c in cases})
        lines.append(f"{rule} | {quantity}: {count} case(s) at "
                     + "; ".join(f"{r} @ {p}" for r, p in where[:6])
                     + (" ..." if len(where) > 6 else ""))
        shown = {}
        for case in cases:
            shown.setdefault((case.recording, case.place.split(" (")[0]), case)
        for case in list(shown.values())[:2]:
            differing = ", ".join(f"{name}: {value}" for name, value in
                                  list(case.substituted.items())[:3])
            if case.quantity in ("a sentence printing a number without a value",
                                 "an absence blamed on a step the samples withheld"):
                lines.append(f"    {case.recording} @ {case.place}, {case.kind} [{case.run}]: "
                             f"{case.missing}")
            elif case.rule == "a debug check":
                lines.append(f"    {case.recording} @ {case.place}, {case.kind} [{case.run}]")
            elif case.kind.startswith("marker"):
                lines.append(f"    {case.recording} @ {case.place}, {case.kind} [{case.run}]: "
                             f"{case.missing} where a sample without a number gives "
                             f"{case.whole}")
            else:
                lines.append(f"    {case.recording} @ {case.place}, {case.kind} [{case.run}]: "
                             f"{case.missing} (whole recording {case.whole}; substituted "
                             f"{differing or 'all the same'})")
    if following:
        lines.append("moved only with the weight, onset or takeoff given beside the missing "
                     "samples:")
        lines += [f"    {rule} | {', '.join(sorted(keys))}: at {'; '.join(sorted(where)[:4])}"
                  + (" ..." if len(where) > 4 else "")
                  for rule, (keys, where) in sorted(following.items())]
    return "\n".join(lines)


# The spine steps, whose rules all run before any other: a decline of
# theirs is listed before those that follow from it, save the onset's, which
# is listed first though it reads the takeoff.
SPINE_STEPS = ("movement_onset", "takeoff")


def blaming_a_withholding_step(refusals):
    """The refusals, in the order the rules ran, that blame an earlier step for
    placing nothing where that step had declined for samples without a number:
    such an absence is the samples', told with the samples sentence, not the
    step's."""
    def withholds(r):
        return r.get("slot") and "first_sample_carrying_no_number" in r["detail"]

    withholding = {r["slot"] for r in refusals if r["slot"] in SPINE_STEPS and withholds(r)}

    def names_one(name):
        return any(name == slot or name.startswith(slot + ".") for slot in withholding)

    blaming = []
    for r in refusals:
        if r["code"] == "dependency_unresolved" and any(
                names_one(name) for name in [*r["available"], *r["detail"]]):
            blaming.append(r)
        if withholds(r):
            withholding.add(r["slot"])
    return blaming


def silently_absent(doc, substituted):
    """The figures of rules that give none beside the missing samples, where a
    finite value in their place gives one, and that say nothing of why: neither
    refused, nor a sum the samples fell in (which names none, as decided)."""
    refused = {r["method_id"] for r in doc.get("refusals", [])}
    given = {key for q in substituted.values() for key, value in q.items() if value is not None}
    return [m for m in doc.get("metrics", [])
            if m["value"] is None and m["computed_by"] and not m["carried_no_number"]
            and m["computed_by"] not in refused and (m["computed_by"], m["key"]) in given]


def oracle(registry, rules, recording, stretch, forces, weighing_start, by_hand):
    """The faults of every run on one recording where the samples go in one
    stretch of the jump, each number compared where a missing sample was put
    against the same analysis with finite values there."""
    clean_trial = tavrolin.Trial(forces, RATE)
    # The default spine's landmarks, with onset and takeoff where the recording
    # has them placed by hand.
    default = document(clean_trial, arguments(registry, {"by_hand": ("onset", "takeoff")},
                                              weighing_start, by_hand))
    marks = landmarks(default)
    weight = (default.get("levels") or {}).get("system_weight_newtons") or sorted(forces)[
        len(forces) // 2]

    # Each run with its arguments and what the whole recording gives it. A
    # setting the capability names that this build refuses leaves its run out.
    bound, whole, signatures = [], [], set()
    for run in rules:
        if not set(run.get("by_hand", ())) <= set(marks) or (
                "derived" in run and "by_hand" not in run and recording not in DETECTED_SPINE) or (
                "derived_settings" in run and recording not in EVERY_SETTING):
            continue
        b = arguments(registry, run, weighing_start, marks)
        try:
            doc = checked(document(clean_trial, b))
        except tavrolin.MethodError:
            continue
        if "derived" not in run:
            # A setting the rule leaves unread or refuses, or one that binds the
            # rules as another run already does, adds nothing.
            stated = set(run.get("settings", {})) | set(run.get("onset_options", {})) | set(
                run.get("takeoff_options", {}))
            unread = {name for m in doc.get("bound_methods", []) for name in
                      m["unread_parameters"]} | {r.get("parameter") for r in doc.get(
                          "refusals", []) if r["code"] == "value_not_accepted"}
            signature = json.dumps([(m["method_id"], m["bound_parameters"], m["manual_override"])
                                    for m in doc.get("bound_methods", [])])
            if stated & unread or signature in signatures:
                continue
            signatures.add(signature)
        bound.append((run, b, levels(doc)))
        whole.append(quantities(doc))

    # Where the samples go: by the default spine's landmarks for every run,
    # and by those a spine rule places itself for that run alone.
    default_places = places(forces, marks)
    cases = [(place, range(len(bound))) for place in default_places]
    seen = {(at, count) for _, at, count, _ in default_places}
    for i, (run, b, _) in enumerate(bound):
        if "derived" not in run and "by_hand" not in run:
            own = landmarks(document(clean_trial, b))
            cases += [(place, [i]) for place in places(forces, own)
                      if (place[1], place[2]) not in seen]
    # No place is left out for want of a stretch.
    unplaced = sorted({place[0] for place, _ in cases if stretch_of(place[0]) is None})
    assert not unplaced, (f"the places {unplaced} lie in no stretch of STRETCHES, so no row "
                          "tests them: name the stretch each lies in")
    cases = [(place, which) for place, which in cases if stretch_of(place[0]) == stretch]

    faults = []
    for (place, at, count, crossing), which in cases:
        where = f"{place} (sample {at}" + (f", {count} samples)" if count > 1 else ")")
        missing_trials = [(kind, tavrolin.Trial(replaced(forces, at, count, value), RATE))
                          for kind, value in NO_NUMBER.items()]
        trials = {}
        for i in which:
            run, b, run_levels = bound[i]
            instead = substitutes(forces, at, count, weight, run_levels if crossing else [])
            for _, value in instead:
                if value not in trials:
                    trials[value] = tavrolin.Trial(replaced(forces, at, count, value), RATE)
            def analysed(trial, kind):
                doc = document(trial, b)
                if "failed" in doc:
                    faults.append(Fault("a debug check", doc["failed"], recording, where, kind,
                                        None, None, {}, label(run), False))
                # Nor is a number without a value printed in a sentence.
                faults.extend(
                    Fault(r["method_id"], "a sentence printing a number without a value",
                          recording, where, kind, r["message"], None, {}, label(run), False)
                    for r in doc.get("refusals", [])
                    if PRINTED_WITHOUT_A_NUMBER.search(r["message"]))
                faults.extend(
                    Fault("a warning", "a sentence printing a number without a value", recording,
                          where, kind, text, None, {}, label(run), False)
                    for text in doc.get("warnings", []) if PRINTED_WITHOUT_A_NUMBER.search(text))
                return doc

            substituted = {name: quantities(analysed(trials[value], name))
                           for name, value in instead}
            for kind, trial in missing_trials:
                missing_doc = analysed(trial, kind)
                missing = quantities(missing_doc)
                faults.extend(
                    Fault(r["method_id"], "an absence blamed on a step the samples withheld",
                          recording, where, kind, r["message"], None, {}, label(run), False)
                    for r in blaming_a_withholding_step(missing_doc.get("refusals", [])))
                faults.extend(
                    Fault(m["computed_by"], f"{m['key']} left without a number and unexplained",
                          recording, where, kind, None, whole[i].get((m["computed_by"], m["key"])),
                          {}, label(run), False)
                    for m in silently_absent(missing_doc, substituted))
                found = compare(missing, whole[i], substituted)
                # A derived number that moves only where the weight, onset or
                # takeoff given beside the missing samples moves (with them, or
                # under a substitution) follows that landmark, and is told apart.
                marks_at_fault = {key for key, _, _, _ in found if key in EXPLAINING}
                moved = any(not same(missing[key], whole[i].get(key)) for key in marks_at_fault)
                moved_by = {name for name, q in substituted.items()
                            if any(not same(q.get(key), missing[key]) for key in marks_at_fault)}
                for key, value, was, differing in found:
                    follows = key[0] not in SPINE_KEYS and bool(marks_at_fault) and (
                        moved or same(value, was)) and set(differing) <= moved_by
                    faults.append(Fault(rule_of(run, registry, key), key[1], recording, where,
                                        kind, value, was, differing, label(run), follows))
    return faults


@pytest.fixture(scope="module")
def rules(registry):
    return every_run(registry)


@pytest.mark.parametrize("stretch", list(STRETCHES))
@pytest.mark.parametrize("recording", RECORDING_IDS)
def test_a_number_given_beside_missing_samples_is_what_any_value_of_theirs_gives(
        registry, rules, recording, stretch):
    faults = oracle(registry, rules, recording, stretch, *load(recording))
    report = summary(faults)
    print(report)
    assert not faults, "\n" + report


# A rule that needs what an earlier step withheld for samples without a number
# declines naming those samples, as the step did, never blaming the step for
# placing nothing: the spine's onset reading a withheld takeoff, a derived rule
# reading it, and derived rules reading a withheld landmark or figure.
TORVIK_TAKEOFF_AT_2100 = ("reads samples 1373 through 2810, and 1 of 1438 samples carry no "
                          "number; the first is sample 2100")
LANDING_END_AT_3000 = ("reads samples 0 through 3759, and 1 of 3760 samples carry no number; "
                       "the first is sample 3000")
WINDOW_AT_3000 = ("reads samples 1491 through 3491, and 1 of 2001 samples carry no number; "
                  "the first is sample 3000")
WITHHELD_STEPS = [
    ({"preset": "torvik", "derived": {"flight_time": "flight_time.takeoff_to_touchdown"}}, 2100,
     {"takeoff": f"takeoff.threshold.flight_noise_k_sd {TORVIK_TAKEOFF_AT_2100}",
      "movement_onset": f"onset.op.search_upper_bound {TORVIK_TAKEOFF_AT_2100}",
      "flight_time": f"flight_time.takeoff_to_touchdown {TORVIK_TAKEOFF_AT_2100}"}),
    ({"derived": {"landing_phase_end": "phase.landing_end.zero_com_velocity",
                  "landing_subdivision": "phase.landing_subdivision.impact_stabilising"}}, 3000,
     {"landing_phase_end": f"phase.landing_end.zero_com_velocity {LANDING_END_AT_3000}",
      "landing_subdivision":
          f"phase.landing_subdivision.impact_stabilising {LANDING_END_AT_3000}"}),
    ({"derived": {"analysis_window": "window_end.fixed_duration.isometric",
                  "net_peak_force": "force.peak.net",
                  "normalisation_basis": "norm.pct_peak_force"}}, 3000,
     {"net_peak_force": f"force.peak.net {WINDOW_AT_3000}",
      "normalisation_basis": f"norm.pct_peak_force {WINDOW_AT_3000}"}),
]


@pytest.mark.parametrize("value", [math.nan, -math.inf], ids=["nan", "-inf"])
@pytest.mark.parametrize("run,at,declined", WITHHELD_STEPS,
                         ids=["torvik onset and flight time", "landing subdivision",
                              "percent of net peak force"])
def test_a_rule_needing_a_withheld_step_names_its_samples(registry, run, at, declined, value):
    doc = checked(document(tavrolin.Trial(replaced(example(), at, 1, value), RATE),
                           arguments(registry, run, None, {})))
    messages = {r["slot"]: r["message"] for r in doc["refusals"]}
    assert {slot: messages.get(slot) for slot in declined} == declined
    # And told so among the warnings, the spine's onset included.
    assert set(declined.values()) <= set(doc["warnings"])
    assert not blaming_a_withholding_step(doc["refusals"])


# ---------------------------------------------------------------------------
# The longest-run takeoff, which only a batch names, and the declared marker
# in a batch: each variant of a recording is one trial file of one run.

def text_of(value):
    # An infinity as the number text that reads as one.
    return {math.inf: "1e400", -math.inf: "-1e400"}.get(value, repr(value))


def batched(folder, variants, takeoff, sentinel=None):
    """The values of each variant (a list of forces) run as one batch, by variant."""
    folder.mkdir()
    for k, forces in enumerate(variants):
        (folder / f"AT1_{k:04d}.txt").write_text("\n".join(map(text_of, forces)))
    run = tavrolin.batch(
        folder, registry=REPO / "src" / "registry" / "sources",
        weighing=DEFAULT_SPINE["weighing_epoch"], onset=DEFAULT_SPINE["onset"], takeoff=takeoff,
        sentinel=sentinel, sample_rate_hz=RATE, delimiter="\0", trial_file_suffixes=[".txt"],
        resolved=["movement_onset", "system_weight"], pattern="AT{subject}_{trial}",
        weighing_parameters={"duration": 1.0}, onset_parameters={"k": 5.0},
        body_mass_kilograms=BODY_MASS)
    values = {row["trial_id"]: row["values"] for row in run.results}
    return [values[f"AT1_{k:04d}"] for k in range(len(variants))]


# The recordings weighed from their start, which a batch can run as they are.
BATCHED = ["example", "example ringing in flight", "cmj single plate", "four jumps, trial 3"]


@pytest.mark.parametrize("recording", BATCHED)
def test_the_longest_run_takeoff_gives_no_number_missing_samples_could_change(
        registry, recording, tmp_path):
    forces, _, _ = load(recording)
    default = document(tavrolin.Trial(forces, RATE), arguments(registry, {}, None, {}))
    marks, weight = landmarks(default), default["levels"]["system_weight_newtons"]
    variants, cases = [forces], []
    for place, at, count, crossing in places(forces, marks):
        where = f"{place} (sample {at}" + (f", {count} samples)" if count > 1 else ")")
        # The rule's level is the absolute-force takeoff's, whose entry binds it.
        instead = substitutes(forces, at, count, weight, [20.0] if crossing else [])
        first = len(variants)
        variants += [replaced(forces, at, count, value) for _, value in instead]
        variants += [replaced(forces, at, count, value) for value in NO_NUMBER.values()]
        cases.append((where, first, [name for name, _ in instead]))
    values = batched(tmp_path / "trials", variants, "takeoff.threshold.longest_run")
    whole = {("spine", key): value for key, value in values[0].items()}
    faults = []
    for where, first, names in cases:
        substituted = {name: {("spine", key): value for key, value in values[first + k].items()}
                       for k, name in enumerate(names)}
        for k, kind in enumerate(NO_NUMBER):
            missing = {("spine", key): value
                       for key, value in values[first + len(names) + k].items()}
            faults += [Fault("takeoff.threshold.longest_run (batch)", key[1], recording, where,
                             kind, value, was, differing, "batch", False)
                       for key, value, was, differing in compare(missing, whole, substituted)]
    report = summary(faults)
    print(report)
    assert not faults, "\n" + report


# A declared marker read in place of a sample is a sample without a number:
# the analysis of a trace holding it is that of the trace with every sample
# that equals the marker given no number, in `Trial` and in a batch alike.
MARKERS = [(-9999.0, tavrolin.Sentinel.value(-9999)), (0.0, tavrolin.Sentinel.zero())]
MARKED = ["example", "cmj single plate"]


def marked_places(forces, marks):
    return [(place, at, count) for place, at, count, _ in places(forces, marks)
            if place in ("weighing window", "quiet standing", "the dip", "the push", "takeoff",
                         "flight", "touchdown", "landing peak")]


@pytest.mark.parametrize("marker,sentinel", MARKERS, ids=["-9999", "0"])
@pytest.mark.parametrize("recording", MARKED)
def test_a_declared_marker_is_a_sample_without_a_number(registry, recording, marker,
                                                         sentinel):
    forces, _, _ = load(recording)
    marks = landmarks(document(tavrolin.Trial(forces, RATE), arguments(registry, {}, None, {})))
    every = [(run, arguments(registry, run, None, marks)) for run in runs(registry)]
    faults = []
    for place, at, count in marked_places(forces, marks):
        where = f"{place} (sample {at}" + (f", {count} samples)" if count > 1 else ")")
        declared = replaced(forces, at, count, marker)
        missing = [math.nan if x == marker else x for x in declared]
        for run, b in every:
            as_marker = quantities(checked(document(
                tavrolin.Trial(declared, RATE, sentinel=sentinel), b)))
            as_missing = quantities(checked(document(tavrolin.Trial(missing, RATE), b)))
            faults += [Fault(rule_of(run, registry, key), key[1], recording, where,
                             f"marker {marker:g}", value, as_missing.get(key), {}, label(run),
                             False)
                       for key in set(as_marker) | set(as_missing)
                       if not same(value := as_marker.get(key), as_missing.get(key))]
    report = summary(faults)
    print(report)
    assert not faults, "\n" + report


@pytest.mark.parametrize("marker", [-9999.0, 0.0], ids=["-9999", "0"])
def test_a_marker_declared_to_a_batch_is_a_sample_without_a_number(registry, marker, tmp_path):
    forces, _, _ = load("example")
    marks = landmarks(document(tavrolin.Trial(forces, RATE), arguments(registry, {}, None, {})))
    declared = [replaced(forces, at, count, marker)
                for _, at, count in marked_places(forces, marks)]
    missing = [[math.nan if x == marker else x for x in trace] for trace in declared]
    as_marker = batched(tmp_path / "declared", declared, DEFAULT_SPINE["takeoff"], marker)
    as_missing = batched(tmp_path / "missing", missing, DEFAULT_SPINE["takeoff"])
    faults = collections.defaultdict(list)
    for (place, at, _), values, without in zip(marked_places(forces, marks), as_marker,
                                               as_missing):
        for key in set(values) | set(without):
            if not same(values.get(key), without.get(key)):
                faults[key].append(f"{place} (sample {at}): {values.get(key)} where a sample "
                                   f"without a number gives {without.get(key)}")
    report = "\n".join(f"{key}: " + "; ".join(cases[:3]) for key, cases in sorted(faults.items()))
    print(report)
    assert not faults, "\n" + report
