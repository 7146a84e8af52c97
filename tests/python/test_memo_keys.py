"""A run answers after any other as it answers alone, for runs that differ in
one input of the lists a thread keeps from one run to the next.

Each case is a pair of calls differing in an input that the kept lists are
found under: the rules that placed a spine landmark, the names it
read, the globals or the entries recorded behind a quantity. Each
call is answered once alone on a thread of its own (a thread keeps its own
lists), then both on one new thread in both orders; a key that left the input
out would give the second call the first one's lists.

A batch keeps each path of rules and values it met for the trials after it;
two trials differing in a bound value alone are batched alone and together,
in both orders.
"""

import pathlib
import shutil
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


CASES = {
    "the rules that placed onset": (
        spine, lambda trial: spine(onset=REGISTRY.method("onset.threshold.relative_to_system_weight").bind())),
    "the rules that placed takeoff alone": (
        spine, lambda trial: spine(takeoff=REGISTRY.method("takeoff.threshold.flight_noise_k_sd").bind())),
    # Placed by hand, onset reads nothing.
    "onset placed by hand": (
        spine, lambda trial: spine(onset_index=tavrolin.analyse_countermovement_jump(
            trial, **spine()).onset_index)),
    # Stated where the return to the plate finds it, touchdown reads nothing;
    # the end of the lift reads touchdown alone.
    "touchdown stated where it is found": (
        lambda: lifting(), lambda trial: lifting(touchdown_index=tavrolin.analyse_countermovement_jump(
            trial, **lifting()).touchdown_index)),
    # The same key from the same landmarks, with gravity behind it and with
    # nothing behind it.
    "gravity behind a key or nothing": (
        lambda: derived("propulsion_phase_start", "phase.propulsion_start.velocity_threshold"),
        lambda trial: derived("propulsion_phase_start", "phase.propulsion_start.zero_velocity")),
    # The same keys, landmarks and globals; the entries differ in the rule alone.
    "the entries behind a key": (
        lambda: derived("net_impulse", "integration.rule.trapezoid"),
        lambda trial: derived("net_impulse", "integration.rule.simpson")),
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


# The last-within-band onset binds the bound of its search as measured on the
# trial: the recording, and the recording after 0.1 s more of standing, bind
# it 0.1 s apart and agree in every other input of the path.
def batch_answers(folder, registry, files):
    trials = folder / "-".join(name for name, _ in files)
    trials.mkdir()
    for name, text in files:
        (trials / name).write_text(text)
    done = tavrolin.batch(trials, registry=registry, weighing="bwepoch.fixed_window",
                          onset="onset.threshold.last_within_band",
                          takeoff="takeoff.threshold.absolute_force", sentinel=None,
                          sample_rate_hz=1000.0, delimiter="\0", trial_file_suffixes=[".txt"],
                          pattern="AT{subject}_{trial}", resolved=["movement_onset", "system_weight"],
                          weighing_parameters={"duration": 1.0}, onset_parameters={"k": 5.0})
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


def test_a_batch_answers_each_trial_as_alone(tmp_path):
    registry = tmp_path / "registry"
    shutil.copytree(SOURCES, registry)
    lines = SAMPLE.read_text().splitlines(keepends=True)
    texts = {"short": "".join(lines), "long": "".join(lines[:1] * 100 + lines)}
    alone = {tag: batch_answers(tmp_path, registry, [(f"AT1_{tag}.txt", text)])[f"AT1_{tag}"]
             for tag, text in texts.items()}
    assert alone["short"][0] != alone["long"][0], "the two trials rest on one path"
    for first, second in (("short", "long"), ("long", "short")):
        together = batch_answers(tmp_path, registry, [(f"AT1_1{first}.txt", texts[first]),
                                                      (f"AT1_2{second}.txt", texts[second])])
        assert together[f"AT1_1{first}"] == alone[first], (first, second)
        assert together[f"AT1_2{second}"] == alone[second], (first, second)
