import json
import math
import pathlib

import pytest

import tavrolin

from test_samples_without_a_number import BODY_MASS, bound, runs, spine_arguments

pytestmark = pytest.mark.same_under_every_cpython

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
DATA = REPO.parent / "shared" / "data"
RECORDINGS = [SAMPLE] + [DATA / name for name in ("cmj-single-plate-1000hz.txt",
                                                  "drop-jump-single-plate-1000hz.txt",
                                                  "squat-jump-single-plate-1000hz.txt")]
# Cuts that end before the landing, before takeoff, and start late: each
# leaves some rule without its landmark, for a plain reason.
CUTS = [slice(None), slice(0, 1500), slice(0, 2500), slice(0, 3500), slice(500, None)]
# The takeoff rules the registry holds entries of, each under every other rule.
TAKEOFFS = ["takeoff.threshold.absolute_force", "takeoff.threshold.flight_noise_k_sd",
            "takeoff.threshold.descending_crossing"]
OVERFLOW = ("every sample carries a number, and the figure went past the range of a 64-bit float "
            "while it was worked out")


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


def arguments(registry, run, takeoff):
    chosen = spine_arguments(registry, run)
    # The run's own takeoff rule stands, and one its preset binds is the preset's.
    if "takeoff" not in run and "takeoff" in chosen:
        chosen["takeoff"] = bound(registry, takeoff)
    return dict(chosen, body_mass_kilograms=BODY_MASS)


# The signals that say why a number is missing; the others qualify numbers
# they leave standing.
EXPLAINING = {"onset_not_before_takeoff", "incomparable"}


def written_reason(jump, metric, trial):
    """Why the written rule says a quantity has no number: the refusal of the rule
    that computed it or of one it rests on, else the remedy of the first signal
    qualifying it, else what the samples or the arithmetic left, else nothing. A
    value that came out as no number where a sample carries none was taken by that
    sample: a signal's remedy for a number it leaves standing does not explain it."""
    rests_on = {metric["computed_by"], *metric["contributing_method_ids"]}
    for refusal in jump.refusals:
        if refusal.method_id in rests_on:
            return str(refusal)
    missing = trial.exclusions.samples_carrying_no_number
    taken = missing > 0 and metric["carried_no_number"]
    for signal in jump.signals:
        if signal.remedy and metric["key"] in signal.qualifies and (
                not taken or signal.status in EXPLAINING):
            return f"the signal {signal.status} qualifies it. {signal.remedy}"
    if missing:
        return (f"of {trial.sample_count} samples, 0 match the declared missing value and "
                f"{missing} carry no number, all kept where they are")
    if metric["carried_no_number"]:
        return "the arithmetic"  # the rule gave a value, and it was not a number
    return None


def cases(last_missing):
    for path in RECORDINGS:
        if not path.is_file():
            continue
        forces = [float(x) for x in path.read_text().split()]
        for cut in CUTS:
            samples = forces[cut]
            if last_missing:
                samples[-1] = math.nan
            yield f"{path.name}[{cut.start}:{cut.stop}]", samples


# Recordings, cut and under every rule: value() of a quantity without a number
# gives the reason the written rule gives (the refusal, else the signal's
# remedy, else none), and tells of an overflow only where the engine met a
# figure that is not a number. Where every sample carries a number, and where
# the last one carries none, which takes away only what reads it.
@pytest.mark.parametrize("last_missing", [False, True], ids=["every sample", "last missing"])
def test_every_absence_has_its_written_reason(registry, last_missing):
    if not any(path.is_file() for path in RECORDINGS[1:]):
        pytest.skip(f"the shared recordings are not at {DATA}")
    every_run = runs(registry)
    entries = {entry.id for entry in registry.methods()}
    faults = []
    absences = 0
    for name, forces in cases(last_missing):
        trial = tavrolin.Trial(forces, 1000)
        for takeoff in [t for t in TAKEOFFS if t in entries]:
            for run in every_run:
                given = arguments(registry, run, takeoff)
                try:
                    jump = tavrolin.analyse_countermovement_jump(trial, **given)
                except (tavrolin.TrialError, tavrolin.ParameterError):
                    continue
                document = json.loads(tavrolin._analyse_json(trial, **given))["ok"]
                seen = set()
                for metric in document["metrics"]:
                    key = metric["key"]
                    if key in seen:
                        continue
                    seen.add(key)
                    if metric["value"] is not None:
                        continue
                    absences += 1
                    with pytest.raises(tavrolin.ParameterError) as caught:
                        jump.value(key)
                    said = str(caught.value)
                    head = f"this analysis reported {key} without a number"
                    reason = written_reason(jump, metric, trial)
                    if reason == "the arithmetic":
                        reason = OVERFLOW
                    if said != (head if reason is None else f"{head}: {reason}"):
                        faults.append((name, takeoff, run, key, said, reason))
    assert absences > 1000
    assert faults == []
