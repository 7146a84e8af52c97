"""A run answers after any other as it answers alone, for runs that differ in
one input of the lists a thread keeps from one run to the next.

Each case is a pair of calls differing in an input that the kept lists are
found under: the rules that placed a spine landmark, the names it
read, the landmarks placed before a method read its names, the globals or the
entries recorded behind a quantity; or in an object the call names, which the
request kept from the last call is found under. Each call is answered once
alone on a thread of its own (a thread keeps its own lists), then both on one
new thread in both orders; a key that left the input out would give the
second call the first one's lists or request.

A batch keeps each path of rules and values it met for the trials after it;
two trials differing in a bound value alone are batched alone and together,
in both orders.
"""

import pathlib
import shutil
import tempfile
import threading

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"
REGISTRY = tavrolin.Registry.load()


def spine(**stated):
    methods = dict(weighing_epoch=REGISTRY.method("bwepoch.fixed_window").bind(),
                   onset=REGISTRY.method("onset.threshold.noise_relative").bind(),
                   takeoff=REGISTRY.method("takeoff.threshold.absolute_force").bind())
    methods.update(stated)
    return methods


def derived(construct, method_id, **stated):
    return spine(derived={construct: REGISTRY.method(method_id).bind()}, **stated)


# The request kept from the last call that named registry objects only is
# found under the objects themselves, so calls meant to differ in one place
# name these very objects in every other.
HELD = spine()


def held(**stated):
    return {**HELD, **stated}


def preset_with_half_the_window():
    """travesk2014 as read from a copy of the registry in which it weighs over half a second."""
    with tempfile.TemporaryDirectory() as folder:
        registry = pathlib.Path(folder) / "registry"
        shutil.copytree(SOURCES, registry)
        preset = registry / "presets" / "travesk2014.toml"
        text = preset.read_text()
        assert text.count("parameters = { duration = 1.0 }") == 1
        preset.write_text(text.replace("parameters = { duration = 1.0 }",
                                       "parameters = { duration = 0.5 }"))
        return tavrolin.Registry.load(registry).preset("travesk2014")


PRESET = REGISTRY.preset("travesk2014")
OTHER_PRESET = preset_with_half_the_window()


@pytest.fixture(scope="module")
def trial():
    return tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000.0, delimiter="whitespace",
                                    force_column=0)


def answers_on_a_new_thread(trial, calls):
    answers = []

    def work():
        for arguments in calls:
            try:
                answers.append(tavrolin._analyse_json(trial, **arguments))
            except BaseException as error:  # a refusal, or a memo's failed recheck
                answers.append(f"{type(error).__name__}: {error}")

    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    return answers


def lifting(**stated):
    return derived("lifting_phase_end", "phase.lift.end.absolute_force_zero.yandel2008", **stated)


def landing(**stated):
    return derived("landing_subdivision", "phase.landing_subdivision.impact_stabilising", **stated)


CASES = {
    "the rules that placed onset": (
        spine, lambda trial: spine(onset=REGISTRY.method("onset.threshold.relative_to_system_weight").bind())),
    "the rules that placed takeoff alone": (
        spine, lambda trial: spine(takeoff=REGISTRY.method("takeoff.threshold.flight_noise_k_sd").bind())),
    # Placed by hand, onset reads nothing.
    "onset placed by hand": (
        spine, lambda trial: spine(onset_index=tavrolin.analyse_countermovement_jump(
            trial, **spine()).onset_index)),
    # Stated where the return to the plate finds it, touchdown reads nothing,
    # where found it reads takeoff; the subdivision of the landing reads
    # touchdown without takeoff (its value stays open, the end of the landing
    # unchosen), so only touchdown's reads bring takeoff's rules behind it.
    "touchdown stated where it is found": (
        lambda: landing(), lambda trial: landing(touchdown_index=tavrolin.analyse_countermovement_jump(
            trial, **landing()).touchdown_index)),
    # The end of the lift reads the same names whether or not the start of
    # the lift was placed before it, and rests on the start's rule only where
    # it was: the first call's lists, worked out before any landmark of its own
    # was placed, stay for the next call of the same spine.
    "a landmark placed before the names are read": (
        lambda: lifting(), lambda trial: spine(derived={
            "lifting_phase_end": REGISTRY.method("phase.lift.end.absolute_force_zero.yandel2008").bind(),
            "lifting_phase_start": REGISTRY.method("phase.lift.start.velocity_zero_crossing").bind()})),
    # The same key from the same landmarks, with gravity behind it and with
    # nothing behind it.
    "gravity behind a key or nothing": (
        lambda: derived("propulsion_phase_start", "phase.propulsion_start.velocity_threshold"),
        lambda trial: derived("propulsion_phase_start", "phase.propulsion_start.zero_velocity")),
    # The same keys, landmarks and globals; the entries differ in the rule alone.
    "the entries behind a key": (
        lambda: derived("net_impulse", "integration.rule.trapezoid"),
        lambda trial: derived("net_impulse", "integration.rule.simpson")),
    # The same landmarks and entries (the default integration), with gravity
    # behind them or nothing: the spine's takeoff velocity reads gravity, the
    # net impulse of the trapezoid rule does not. Every run that holds both
    # confuses them alike, so only a module that rechecks its hits tells.
    "the globals behind the same entries": (
        spine, lambda trial: derived("net_impulse", "integration.rule.trapezoid")),
    # The request kept from a call naming registry objects only: found under
    # the object in each place, here the weighing (bound to half the window)
    # and the preset (one registry's, and a copy's stating half the window).
    "the weighing object named": (
        held, lambda trial: held(weighing_epoch=REGISTRY.method("bwepoch.fixed_window").bind(
            duration=0.5))),
    "the preset object named": (
        lambda: dict(preset=PRESET, takeoff=HELD["takeoff"]),
        lambda trial: dict(preset=OTHER_PRESET, takeoff=HELD["takeoff"])),
    # A value beside the same objects: that call's request is never kept.
    "a value beside the objects": (
        held, lambda trial: held(gravity_meters_per_second_squared=9.81)),
}


@pytest.mark.parametrize("case", list(CASES))
def test_each_call_answers_as_alone_after_the_other(trial, case):
    make_first, make_second = CASES[case]
    first, second = make_first(), make_second(trial)
    [first_alone] = answers_on_a_new_thread(trial, [first])
    [second_alone] = answers_on_a_new_thread(trial, [second])
    assert first_alone != second_alone, "the two calls do not differ"
    assert first_alone.startswith("{") and second_alone.startswith("{"), (first_alone, second_alone)
    assert answers_on_a_new_thread(trial, [first, second]) == [first_alone, second_alone]
    assert answers_on_a_new_thread(trial, [second, first]) == [second_alone, first_alone]


def batch_answers(folder, registry, files, rate):
    trials = folder / "-".join(name for name, _ in files)
    trials.mkdir()
    for name, text in files:
        (trials / name).write_text(text)
    done = tavrolin.batch(trials, registry=registry, weighing="bwepoch.fixed_window",
                          onset="onset.threshold.last_within_band",
                          takeoff="takeoff.threshold.absolute_force", sentinel=None,
                          sample_rate_hz=rate, delimiter="\0", trial_file_suffixes=[".txt"],
                          pattern="AT{subject}_{trial}", resolved=["movement_onset", "system_weight"],
                          weighing_parameters={"duration": 1000 / rate}, onset_parameters={"k": 5.0})
    assert done.refusals == []
    answers = {}
    for result in done.results:
        path = result["provenance_id"]
        answers[result["trial_id"]] = (
            path,
            [row for row in done.provenance if row["provenance_id"] == path],
            [{name: value for name, value in row.items() if name != "trial_id"}
             for row in done.descriptions if row["trial_id"] == result["trial_id"]])
    return answers


# The last-within-band onset binds the bound of its search as measured on the
# trial: the recording, and the recording after more standing, bind it apart
# and agree in every other input of the path. The bound's text has four
# decimals, and the account of a value shows the number itself.
BATCH_CASES = {
    # 0.1 s apart at 1000 Hz: the texts differ too.
    "a bound value and its text": (1000.0, 100),
    # One sample apart at 30 kHz (1649 and 1650 samples: 0.05497 s and
    # 0.055 s), both shown as 0.0550: the number alone differs, and only the
    # accounts show it.
    "a bound value alone": (30000.0, 1),
}


@pytest.mark.parametrize("case", list(BATCH_CASES))
def test_a_batch_answers_each_trial_as_alone(tmp_path, case):
    rate, standing = BATCH_CASES[case]
    registry = tmp_path / "registry"
    shutil.copytree(SOURCES, registry)
    lines = SAMPLE.read_text().splitlines(keepends=True)
    texts = {"short": "".join(lines), "long": "".join(lines[:1] * standing + lines)}
    alone = {tag: batch_answers(tmp_path, registry, [(f"AT1_{tag}.txt", text)], rate)[f"AT1_{tag}"]
             for tag, text in texts.items()}

    def path_shown(answer):
        _, rows, descriptions = answer
        return rows, [row["account"].partition("\n")[2] for row in descriptions]

    assert path_shown(alone["short"]) != path_shown(alone["long"]), "the two trials show one path"
    for first, second in (("short", "long"), ("long", "short")):
        together = batch_answers(tmp_path, registry, [(f"AT1_1{first}.txt", texts[first]),
                                                      (f"AT1_2{second}.txt", texts[second])], rate)
        assert together[f"AT1_1{first}"] == alone[first], (first, second)
        assert together[f"AT1_2{second}"] == alone[second], (first, second)
