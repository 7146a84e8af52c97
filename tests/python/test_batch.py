import concurrent.futures
import contextlib
import errno
import itertools
import json
import math
import multiprocessing
import os
import pathlib
import pickle
import resource
import shutil
import signal
import stat
import subprocess
import sys

import pytest

import tavrolin
from remedies import shell_word

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"

RULES = dict(
    weighing="bwepoch.fixed_window",
    onset="onset.threshold.noise_relative",
    takeoff="takeoff.threshold.absolute_force",
    sentinel=None,
    sample_rate_hz=1000.0,
    delimiter="\0",
    trial_file_suffixes=[".txt"],
    resolved=["movement_onset", "system_weight"],
    weighing_parameters={"duration": 1.0},
    onset_parameters={"k": 5.0},
)


@pytest.fixture(scope="module")
def registry_dir(tmp_path_factory):
    # A copy of the compiled-in sources, so the run reads a folder of its own.
    folder = tmp_path_factory.mktemp("registry")
    shutil.copytree(SOURCES, folder, dirs_exist_ok=True)
    return folder


@pytest.fixture(scope="module")
def trials(tmp_path_factory):
    folder = tmp_path_factory.mktemp("trials")
    for name in ("AT1_01.txt", "AT1_02.txt", "AT2_01.txt"):
        shutil.copyfile(SAMPLE, folder / name)
    (folder / "AT3_01.txt").write_text("not a force\n")  # read fails: a refused row
    (folder / "notes.md").write_text("no trial\n")  # no declared suffix
    (folder / "stray.txt").write_text("1\n2\n")  # does not match the pattern
    return folder


def run(trials, registry_dir, **overrides):
    arguments = dict(RULES, registry=registry_dir, pattern="AT{subject}_{trial}")
    arguments.update(overrides)
    return tavrolin.batch(trials, **arguments)


@pytest.fixture(scope="module")
def result(trials, registry_dir):
    return run(trials, registry_dir)


def test_a_run_names_every_file_and_analyses_each_trial(result):
    assert result.run.files_found == 5
    assert result.run.trial_count == 4
    assert result.run.computed_count == 3
    assert result.run.refusal_count == 1
    assert [r["trial_id"] for r in result.results] == ["AT1_01", "AT1_02", "AT2_01", "AT3_01"]
    first = result.results[0]
    assert list(first) == ["provenance_id", "refusal_code", "source_path", "subject",
                           "trial_id", "values"]
    assert first["subject"] == "1"
    assert set(first["values"]) == set(result.quantities)
    assert result.results[3]["refusal_code"] != ""
    assert all(v is None for v in result.results[3]["values"].values())
    # The same recording gives the same numbers under one chain.
    assert result.results[0]["values"] == result.results[2]["values"]
    assert result.to_pylist() == result.results
    assert sorted(result.units) == list(result.units)
    assert set(result.units) == set(result.quantities)
    assert result.aggregates == []
    assert repr(result) == f"BatchResult({result.coverage})"
    assert repr(result.run) == "BatchRun(trials=4 of 5 found, computed=3, refused=1)"
    # The unmatched file is refused by name; the refusal rows come with float ordinals.
    assert any("stray.txt" in r["message"] for r in result.refusals)
    assert all(isinstance(r["ordinal"], float) for r in result.refusals)
    assert all(isinstance(p["depth"], float) for p in result.provenance)


# A rate or a gravity no run can use is refused before the folder is walked:
# otherwise the run completes as a run of refusals, or carries a number its
# own record cannot be read back with.
@pytest.mark.parametrize("rate,shown", [(math.nan, "NaN"), (math.inf, "inf"), (0.0, "0"),
                                        (-1000.0, "-1000")])
def test_a_rate_no_trial_can_have_is_refused_before_the_walk(tmp_path, rate, shown):
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.batch(tmp_path / "absent", registry=tmp_path / "absent", weighing="w",
                       onset="o", takeoff="t", sentinel=None, sample_rate_hz=rate)
    assert (caught.value.code, caught.value.parameter) == ("value_not_accepted", "sample_rate_hz")
    assert str(caught.value) == (f"sample_rate_hz does not accept {shown}: it takes a positive "
                                 "number of samples per second")


# A sample without a number in the push leaves the takeoff velocity without
# one: the rows say None, and the result still pickles.
def test_a_number_without_a_value_is_none_and_the_result_pickles(tmp_path, registry_dir):
    lines = SAMPLE.read_text().splitlines()
    lines[1800] = "nan"
    (tmp_path / "t1.txt").write_text("\n".join(lines))
    done = tavrolin.batch(tmp_path, **dict(RULES, registry=registry_dir))
    values = done.results[0]["values"]
    assert values["takeoff_velocity_meters_per_second"] is None
    assert values["system_weight_newtons"] is not None
    loaded = pickle.loads(pickle.dumps(done))
    assert loaded.to_json() == done.to_json()
    assert loaded.results == done.results
    assert all(v is None or math.isfinite(v) for v in done.run.to_dict().values()
               if isinstance(v, float))


def test_a_trial_file_with_a_byte_order_mark_reads_as_without_one(tmp_path, registry_dir):
    shutil.copyfile(SAMPLE, tmp_path / "t1.txt")
    (tmp_path / "t2.txt").write_text(SAMPLE.read_text(), encoding="utf-8-sig")
    done = tavrolin.batch(tmp_path, **dict(RULES, registry=registry_dir))
    assert done.refusals == []
    plain, marked = done.results
    assert marked["values"] == plain["values"]
    assert marked["provenance_id"] == plain["provenance_id"]


# `..txt` has nothing before its suffix: the empty trial id it would get is
# the one every unidentified file's row carries, so it is unidentified itself.
def test_a_file_with_nothing_before_its_suffix_is_unidentified(tmp_path, registry_dir):
    shutil.copyfile(SAMPLE, tmp_path / "..txt")
    shutil.copyfile(SAMPLE, tmp_path / "t1.txt")
    done = tavrolin.batch(tmp_path, **dict(RULES, registry=registry_dir))
    assert [r["trial_id"] for r in done.results] == ["t1"]
    assert done.run.files_found == 2 and done.run.trial_count == 1
    (row,) = [r for r in done.refusals if r["trial_id"] == ""]
    assert row["code"] == "trial_identity_unparsed"
    assert row["message"] == ("..txt leaves an empty trial id once its suffix .txt and the dots "
                              "before it are taken off, so this run has no name for it")
    assert all(d["trial_id"] == "t1" for d in done.descriptions)


def test_the_run_record_as_attributes_and_as_a_dict(result):
    record = result.run
    as_dict = record.to_dict()
    assert list(as_dict) == sorted(as_dict)
    assert record.trial_count == 4 and isinstance(record.trial_count, int)
    assert as_dict["trial_count"] == 4.0 and isinstance(as_dict["trial_count"], float)
    # No acquisition block: no fingerprint, in both forms.
    assert record.run_fingerprint is None
    assert as_dict["run_fingerprint"] is None
    assert record.registry_digest == as_dict["registry_digest"]
    assert record.request_digest.startswith("content-")
    assert record.distinct_provenance_count == 1
    assert record.trial_identity == as_dict["trial_identity"]


def test_json_document_and_pickle_round_trip(result):
    text = result.to_json()
    assert json.loads(text)["ok"]["quantities"] == result.quantities
    again = tavrolin._batch_result_from_json(text)
    assert again.to_json() == text
    assert again.results == result.results
    loaded = pickle.loads(pickle.dumps(result))
    assert type(loaded) is tavrolin.BatchResult
    assert loaded.to_json() == text
    with pytest.raises(ValueError):
        tavrolin._batch_result_from_json("{}")
    with pytest.raises(TypeError):
        tavrolin._batch_result_from_json(b"{}")


def test_documents_no_writer_could_hold_are_refused_when_read(result):
    text = result.to_json()
    # A key given twice would otherwise lose one of its values unseen.
    twice = text.replace('"tare_state":', '"tare_state":"zeroed","tare_state":', 1)
    with pytest.raises(ValueError, match="^duplicate field `tare_state`$"):
        tavrolin._batch_result_from_json(twice)
    # Parquet holds ordinals in 32 bits, so one beyond them is refused on reading.
    document = json.loads(text)
    document["ok"]["refusals"][0]["ordinal"] = 2**32
    with pytest.raises(ValueError) as caught:
        tavrolin._batch_result_from_json(json.dumps(document))
    assert str(caught.value) == (
        "invalid value: integer `4294967296`, expected a count from 0 to 4294967295")


def test_the_largest_ordinal_a_document_may_hold_is_written_to_parquet(result, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    document = json.loads(result.to_json())
    document["ok"]["refusals"][0]["ordinal"] = 2**32 - 1
    read = tavrolin._batch_result_from_json(json.dumps(document))
    refusals = pq.read_table(read.write_parquet(tmp_path)[3]).to_pylist()
    assert refusals[0]["ordinal"] == 2**32 - 1


def test_csv_files_written_with_run_json_first(result, tmp_path):
    folder = tmp_path / "out" / "deeper"
    paths = result.write_csv(folder)
    assert [pathlib.Path(p).name for p in paths] == [
        "run.json", "results.csv", "provenance.csv", "descriptions.csv", "refusals.csv",
        "warnings.csv", "signals.csv", "exclusions.csv"]
    assert paths[0] == str(folder / "run.json")
    header = (folder / "results.csv").read_text().split("\n")[0].split(",")
    assert header[:5] == ["trial_id", "subject", "source_path", "provenance_id", "refusal_code"]
    assert header[5:] == result.quantities
    assert json.loads((folder / "run.json").read_text()) == json.loads(result.to_json())["ok"]["run"]
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(ValueError, match=r"^writing "):
        result.write_csv(directory=str(blocker / "sub"))
    with pytest.raises(TypeError):
        result.write_csv(3)


def test_arrow_table(result):
    pyarrow = pytest.importorskip("pyarrow")
    table = result.to_arrow()
    assert isinstance(table, pyarrow.Table)
    assert table.num_rows == len(result.results)
    assert table.column_names == list(result.results[0])


def test_pandas_frame(result):
    pandas = pytest.importorskip("pandas")
    frame = result.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame["trial_id"]) == [r["trial_id"] for r in result.results]


@pytest.mark.parametrize("module, method, sentence", [
    ("pyarrow", "to_arrow", "one dictionary per trial is available through .to_pylist(); "
                            "install pyarrow to read those rows as an Arrow table"),
    ("pandas", "to_pandas", "one dictionary per trial is available through .to_pylist(); "
                            "install pandas to read those rows as a DataFrame"),
])
def test_a_library_that_cannot_be_imported_points_to_to_pylist(result, monkeypatch, module,
                                                                method, sentence):
    # A blocked import fails whether or not the library is installed here.
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ValueError) as caught:
        getattr(result, method)()
    assert str(caught.value) == sentence
    assert caught.value.__context__ is None


def test_classes_cannot_be_constructed_and_trial_identity_reprs():
    for cls in (tavrolin.BatchResult, tavrolin.BatchRun, tavrolin.TrialIdentity):
        with pytest.raises(TypeError):
            cls()
    assert repr(tavrolin.TrialIdentity.file_stem()) == "TrialIdentity(file_stem)"
    assert (repr(tavrolin.TrialIdentity.declared_pattern(template="AT{subject}_{trial}"))
            == "TrialIdentity(declared_pattern AT{subject}_{trial})")


def test_signature_of_batch():
    signature = tavrolin.batch.__text_signature__
    assert signature.startswith("(directory, *, registry, weighing, onset, takeoff, sentinel, "
                                "sample_rate_hz, delimiter=\"\\t\", force_column_index=0, ")
    assert signature.endswith("aggregate_by=\"subject\", aggregate_quantity=None, "
                              "aggregate_dispersion=\"sample\")")
    assert tavrolin.batch.__doc__.startswith("Run one analysis over every trial under a directory.\n")


@pytest.mark.parametrize("mass,code", [
    (0.0, "value_not_accepted"), (-0.0, "value_not_accepted"), (-70.0, "value_not_accepted"),
    (math.nan, "parameter_not_finite"), (math.inf, "parameter_not_finite"),
])
def test_body_mass_refused_before_anything_else(tmp_path, mass, code):
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.batch(tmp_path / "absent", registry=tmp_path / "absent", weighing="w", onset="o",
                       takeoff="t", sentinel=None, sample_rate_hz=1000.0, delimiter="",
                       body_mass_kilograms=mass)
    assert caught.value.code == code
    assert caught.value.parameter == "body_mass_kilograms"
    if code == "value_not_accepted":
        assert caught.value.available == ["a mass above zero"]


BASE = dict(weighing="w", onset="o", takeoff="t", sentinel=None, sample_rate_hz=1000.0)


@pytest.mark.parametrize("delimiter", ["", ",,", "tab"])
def test_delimiter_refused_before_the_suffixes(tmp_path, delimiter):
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.batch(tmp_path, registry=tmp_path, delimiter=delimiter, **BASE)
    assert caught.value.method_id == "batch"
    assert caught.value.parameter == "delimiter"
    assert caught.value.available == ["one character", "the word whitespace"]


def test_folder_faults_before_the_registry(tmp_path, trials):
    with pytest.raises(ValueError) as caught:
        tavrolin.batch(tmp_path / "absent", registry=tmp_path / "absent", **BASE)
    assert str(caught.value) == ("a run declares which file names are trials, so that the count "
                                 "it reports has a denominator")
    with pytest.raises(ValueError) as caught:
        tavrolin.batch(tmp_path, registry=tmp_path, trial_file_suffixes=[], **BASE)
    assert str(caught.value) == "a run declares which file names are trials, and this one declares none"
    with pytest.raises(ValueError, match=r"^reading .*absent: "):
        tavrolin.batch(tmp_path / "absent", registry=tmp_path / "also-absent",
                       trial_file_suffixes=[".txt"], **BASE)
    a_file = tmp_path / "registry.toml"
    a_file.write_text("")
    with pytest.raises(ValueError) as caught:
        tavrolin.batch(trials, registry=a_file, trial_file_suffixes=[".txt"], **BASE)
    assert str(caught.value) == (f"no registry at {a_file}: that path is a file, and a registry "
                                 "is a directory")


@pytest.mark.parametrize("name", ["trial_file_suffixes", "resolved", "aggregate_quantity"])
def test_one_text_is_not_a_list(tmp_path, name):
    arguments = dict(BASE, registry=tmp_path, trial_file_suffixes=[".txt"])
    arguments[name] = ".txt"
    with pytest.raises(TypeError):
        tavrolin.batch(tmp_path, **arguments)


def test_an_undeclared_run_is_refused_with_its_sentence_only(trials, registry_dir):
    with pytest.raises(ValueError) as caught:
        run(trials, registry_dir, resolved=None)
    assert str(caught.value).startswith("2 of 3 choices on this path are still to be made: ")
    assert caught.value.args == (str(caught.value),)


@pytest.fixture(scope="module")
def unreadable(tmp_path_factory):
    # Its one trial file cannot be read: a check that waited for a trial would
    # see a refusal row and never the request.
    folder = tmp_path_factory.mktemp("unreadable")
    (folder / "AT1_01.txt").write_text("not a force\n")
    return folder


FLIGHT = {"flight_time": "flight_time.takeoff_to_touchdown"}
PROPULSION = {"propulsion_phase_start": "phase.propulsion_start.velocity_threshold"}


@pytest.mark.parametrize("misspelt,spelt,rule,name,right", [
    (dict(takeoff_parameters={"threshhold_n": 50.0}), dict(takeoff_parameters={"threshold_n": 50.0}),
     "takeoff.threshold.absolute_force", "threshhold_n", "threshold_n"),
    (dict(onset_parameters={"k": 5.0, "kk": 3.0}), dict(onset_parameters={"k": 3.0}),
     "onset.threshold.noise_relative", "kk", "k"),
    (dict(weighing_options={"centr": "median"}), dict(weighing_options={"centre": "median"}),
     "bwepoch.fixed_window", "centr", "centre"),
    (dict(derived=PROPULSION, derived_parameters={"propulsion_phase_start": {"threshold_mp": 0.1}}),
     dict(derived=PROPULSION, derived_parameters={"propulsion_phase_start": {"threshold_mps": 0.1}}),
     "phase.propulsion_start.velocity_threshold", "threshold_mp", "threshold_mps"),
])
def test_a_name_the_rule_does_not_read_refuses_the_run_before_any_trial(
        trials, unreadable, registry_dir, misspelt, spelt, rule, name, right):
    with pytest.raises(ValueError) as caught:
        run(unreadable, registry_dir, **misspelt)
    prefix = f"{rule} does not read {name}, and the names it reads are "
    message = str(caught.value)
    assert message.startswith(prefix)
    assert caught.value.args == (message,)
    read = message[len(prefix):].split(", ")
    assert read == sorted(read)
    assert right in read
    # Spelt as the rule reads it, the same run goes through.
    assert run(trials, registry_dir, **spelt).run.trial_count == 4


@pytest.mark.parametrize("overrides,message", [
    (dict(derived=FLIGHT, derived_parameters={"flight_tme": {"x": 1.0}}),
     "this run does not read flight_tme, and the names it reads are flight_time"),
    (dict(derived_options={"flight_time": {"x": "y"}}),
     "this run does not read flight_time, and it reads no name at all"),
    (dict(derived=FLIGHT, derived_options={"flight_time": {"x": "y"}}),
     "flight_time.takeoff_to_touchdown does not read x, and it reads no name at all"),
    # Conditioning values with no rule named reach the run's default rule.
    (dict(conditioning_parameters={"conditioned_force_signal": {"cutoff_hz": 10.0}}),
     "filter.none does not read cutoff_hz, and the names it reads are passband_edge"),
    (dict(conditioning_options={"conditioned_force_signal": {"cutoff_hz": "10"}}),
     "filter.none does not read cutoff_hz, and the names it reads are passband_edge"),
    (dict(conditioning={"conditioned_force_signal": "filter.none"},
          conditioning_parameters={"conditioned_force_signal": {"cutoff_hz": 10.0}}),
     "filter.none does not read cutoff_hz, and the names it reads are passband_edge"),
    # A misspelt construct in resolved is named, with what resolved takes.
    (dict(resolved=["movement_onsett", "system_weight"]),
     "1 of 2 names in resolved is not a construct on this path: movement_onsett; resolved takes "
     "system_weight, movement_onset, takeoff"),
    (dict(resolved=["bogus"]),
     "1 of 1 names in resolved is not a construct on this path: bogus; resolved takes "
     "system_weight, movement_onset, takeoff"),
])
def test_names_nothing_reads_refuse_the_run_by_sentence(unreadable, registry_dir, overrides,
                                                      message):
    with pytest.raises(ValueError) as caught:
        run(unreadable, registry_dir, **overrides)
    assert str(caught.value) == message


# Names a rule never reads, though its construct's other rules or its registry
# entry carry them (an operator it does not compose, a count it only reports):
# the batch refuses each before any trial, its sentence lists only names the
# rule reads, and a single analysis lists the same name as unread.
ABSOLUTE_TAKEOFF = "takeoff.threshold.absolute_force"
NOISE_ONSET = "onset.threshold.noise_relative"
LOWEST_VARIANCE = "bwepoch.adaptive_lowest_variance"


@pytest.mark.parametrize("slot,rule,kind,name,value", [
    ("takeoff", ABSOLUTE_TAKEOFF, "parameters", "search_floor_seconds", 3.0),
    ("takeoff", ABSOLUTE_TAKEOFF, "parameters", "weighing_epoch_end_seconds", 1.5),
    ("onset", NOISE_ONSET, "parameters", "inverse_lookback_seconds", 0.1),
    ("onset", NOISE_ONSET, "parameters", "search_bound_seconds", 1.0),
    ("onset", NOISE_ONSET, "options", "tolerance", "at_system_weight"),
    ("onset", NOISE_ONSET, "options", "bound", "minimum_force"),
    ("weighing", LOWEST_VARIANCE, "parameters", "compared_window_count", 3.0),
    ("weighing", LOWEST_VARIANCE, "parameters", "rejected_window_count", 1.0),
])
def test_a_name_only_another_rule_reads_is_refused_by_the_batch_and_unread_by_the_analysis(
        unreadable, registry_dir, slot, rule, kind, name, value):
    with pytest.raises(ValueError) as caught:
        run(unreadable, registry_dir, **{slot: rule, f"{slot}_{kind}": {name: value}})
    prefix = f"{rule} does not read {name}, and the names it reads are "
    message = str(caught.value)
    assert message.startswith(prefix)
    read = message[len(prefix):].split(", ")
    assert name not in read and read == sorted(read)

    registry = tavrolin.Registry.load()
    rules = dict(weighing_epoch=registry.method(RULES["weighing"]).bind(),
                 onset=registry.method(RULES["onset"]).bind(),
                 takeoff=registry.method(RULES["takeoff"]).bind())
    rules["weighing_epoch" if slot == "weighing" else slot] = registry.method(rule).bind()
    trial = tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)
    jump = tavrolin.analyse_countermovement_jump(
        trial, **rules, **{f"{slot}_{kind}": {name: value}})
    assert name in jump.unread_parameters


# A text an option's rule does not take refuses the run before any trial is
# read, with the sentence each trial's own refusal would give, where the run
# used to read every trial and refuse each alone while counting none refused.
@pytest.mark.parametrize("slot,rule,option,text,message", [
    ("onset", "onset.threshold.last_within_band", "selection", "lst",
     "selection does not accept lst: it takes last"),
    ("onset", NOISE_ONSET, "selection", "lst", "selection does not accept lst: it takes first, last"),
    # A text in which a space or an unseen character could hide is quoted.
    ("onset", NOISE_ONSET, "selection", " last",
     'selection does not accept " last": it takes first, last'),
    ("onset", NOISE_ONSET, "selection", "last ",
     'selection does not accept "last ": it takes first, last'),
    ("onset", NOISE_ONSET, "selection", "", 'selection does not accept "": it takes first, last'),
    ("onset", NOISE_ONSET, "selection", "la\tst",
     'selection does not accept "la\\tst": it takes first, last'),
    ("weighing", "bwepoch.fixed_window", "centre", "me  an",
     'centre does not accept "me  an": it takes mean, median'),
    ("weighing", "bwepoch.fixed_window", "centre", "me an",
     "centre does not accept me an: it takes mean, median"),
    ("weighing", "bwepoch.fixed_window", "centre", "meen",
     "centre does not accept meen: it takes mean, median"),
    ("takeoff", ABSOLUTE_TAKEOFF, "comparison", "sined",
     "comparison does not accept sined: it takes signed, magnitude"),
    # One text entailed by the rest of the request: no fraction stated, the
    # weighing's dispersion, no window placed by hand.
    ("onset", NOISE_ONSET, "degenerate_band", "fraction_of_reference",
     "degenerate_band does not accept fraction_of_reference: it takes refuse"),
    ("onset", NOISE_ONSET, "sd_convention", "population",
     "sd_convention does not accept population: it takes sample"),
    ("weighing", "bwepoch.fixed_window", "window_anchor", "stated_index",
     "window_anchor does not accept stated_index: it takes trial_start"),
])
def test_an_option_text_the_rule_does_not_take_refuses_the_run_before_any_trial(
        unreadable, registry_dir, slot, rule, option, text, message):
    with pytest.raises(ValueError) as caught:
        run(unreadable, registry_dir, **{slot: rule, f"{slot}_options": {option: text}})
    assert str(caught.value) == message
    assert caught.value.args == (message,)

    # The sentence is the one a single analysis of a trial gives (a rule the
    # registry records under another entry is bound by id in a batch only).
    registry = tavrolin.Registry.load()
    if rule not in {entry.id for entry in registry.methods()}:
        return
    assert refused_by_the_trial(registry, slot, rule, {option: text}) == [message]


def refused_by_the_trial(registry, slot, rule, options):
    """What a single analysis of a trial with `rule` in `slot` and `options` stated refuses."""
    rules = dict(weighing_epoch=registry.method(RULES["weighing"]).bind(),
                 onset=registry.method(RULES["onset"]).bind(),
                 takeoff=registry.method(RULES["takeoff"]).bind())
    rules["weighing_epoch" if slot == "weighing" else slot] = registry.method(rule).bind()
    trial = tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)
    try:
        jump = tavrolin.analyse_countermovement_jump(trial, **rules,
                                                     **{f"{slot}_options": options})
    except tavrolin.ParameterError as refused:
        return [str(refused)]
    # An operator composed onto the rule refuses under its own id.
    operators = rule.split(".")[0] + ".op."
    return [str(r) for r in jump.refusals
            if r.method_id == rule or r.method_id.startswith(operators)]


# Two misspelt texts for one rule: the run names the one the trial names,
# the first its rule reads, whatever the byte order of the option names.
@pytest.mark.parametrize("slot,rule,options,message", [
    ("weighing", "bwepoch.fixed_window", {"centre": "avg", "dispersion": "smpl"},
     "dispersion does not accept smpl: it takes population, sample"),
    ("weighing", LOWEST_VARIANCE, {"accumulation": "sum", "centre": "avg", "dispersion": "smpl"},
     "dispersion does not accept smpl: it takes population, sample"),
    ("weighing", LOWEST_VARIANCE, {"accumulation": "sum", "centre": "avg"},
     "accumulation does not accept sum: it takes cumulative_sum_of_squares, two_pass"),
    ("onset", NOISE_ONSET, {"direction": "up", "selection": "lst"},
     "selection does not accept lst: it takes first, last"),
    ("takeoff", ABSOLUTE_TAKEOFF, {"comparison": "sined", "selection": "frst"},
     "selection does not accept frst: it takes first"),
    ("takeoff", "takeoff.threshold.flight_noise_k_sd", {"dispersion": "smpl", "flight_window": "all"},
     "flight_window does not accept all: it takes middle_fraction_of_flight"),
    # The band's text decides whether the rule can run at all, so it is
    # refused before the direction, which the rule reads first.
    ("onset", NOISE_ONSET, {"degenerate_band": "none", "direction": "up"},
     "degenerate_band does not accept none: it takes refuse"),
])
def test_of_two_misspelt_texts_the_run_names_the_one_the_trial_names(
        unreadable, registry_dir, slot, rule, options, message):
    with pytest.raises(ValueError) as caught:
        # No parameter of the default weighing rule, which another need not read.
        run(unreadable, registry_dir, **{slot: rule, f"{slot}_options": options},
            weighing_parameters={})
    assert str(caught.value) == message
    assert refused_by_the_trial(tavrolin.Registry.load(), slot, rule, options) == [message]


# Option names a spine rule may read beside the enumerations its entry lists.
OPTION_NAMES = ["accumulation", "anchor", "centre", "comparison", "direction", "dispersion",
                "flight_window", "selection"]


def misspelt_options(registry_dir, unreadable, slot, rule, parameters):
    """The options `rule` reads whose texts the run checks before any trial, each
    with a text it does not take."""
    names = {p["name"] for p in parameters if p["unit"] == "enumeration"} | set(OPTION_NAMES)
    checked = {}
    for name in sorted(names):
        try:
            run(unreadable, registry_dir, **{slot: rule, f"{slot}_options": {name: "zz"}},
                weighing_parameters={})
        except ValueError as refused:
            if str(refused).startswith(f"{name} does not accept zz"):
                checked[name] = "zz"
    return checked


# Every pair of misspelt texts for every spine rule of the registry: the run
# refuses with the sentence a trial's analysis refuses with, in the rule's own
# order of refusals.
def test_every_pair_of_misspelt_texts_is_refused_by_the_run_as_by_the_trial(unreadable,
                                                                          registry_dir):
    registry = tavrolin.Registry.load()
    entries = {entry.id for entry in registry.methods()}
    slots = {"weighing": "weighing", "onset": "onset", "takeoff": "takeoff"}
    faults = []
    pairs = 0
    for method in json.loads(tavrolin.capability_json())["ok"]["methods"]:
        slot = slots.get(method["slot"])
        if slot is None or method["id"] not in entries:
            continue
        checked = misspelt_options(registry_dir, unreadable, slot, method["id"],
                                   method["parameters"])
        for first, second in itertools.combinations(sorted(checked), 2):
            options = {first: "zz", second: "zz"}
            pairs += 1
            try:
                run(unreadable, registry_dir, **{slot: method["id"], f"{slot}_options": options},
                    weighing_parameters={})
            except ValueError as refused:
                by_the_run = [str(refused)]
            else:
                by_the_run = []
            by_the_trial = refused_by_the_trial(registry, slot, method["id"], options)
            if by_the_run != by_the_trial:
                faults.append((method["id"], options, by_the_run, by_the_trial))
    assert pairs > 5
    assert faults == []


def refused_by_the_run(folder, registry_dir, **overrides):
    """The sentence the run is refused with before any trial, or None."""
    try:
        run(folder, registry_dir, **overrides)
    except ValueError as refused:
        return str(refused)
    return None


def texts_taken(unreadable, registry_dir, construct, rule):
    """Each option of `rule` whose text the run checks before any trial, with
    the texts it takes, as the run's refusals name them."""
    derived = {construct: rule}
    unread = refused_by_the_run(unreadable, registry_dir, derived=derived,
                                derived_options={construct: {"zz_unread": "x"}})
    if "the names it reads are " not in unread:
        return {}
    taken = {}
    for name in unread.split("the names it reads are ")[1].split(", "):
        refused = refused_by_the_run(unreadable, registry_dir, derived=derived,
                                     derived_options={construct: {name: "zz"}})
        prefix = f"{name} does not accept zz: it takes "
        if refused is not None and refused.startswith(prefix):
            taken[name] = refused[len(prefix):].split(", ")
    return taken


# A text off an option's list of a derived rule, a near miss of a listed one
# (another case, a trailing space, an older spelling) among them: the run
# refuses it before any trial with the sentence a single analysis gives for
# that rule, and a text the run lets through is one the analysis takes too.
# Every other option the rule reads is stated with a text it takes, so no
# other refusal comes first.
OLDER_SPELLINGS = {("phase.braking_start.zero_net_force", "search_signal"): ["velocity_minimum"],
                   ("phase.propulsion_end.peak_com_velocity", "search_signal"): ["velocity_maximum"]}


def test_every_derived_option_text_off_its_list_is_refused_by_the_run_as_by_the_trial(
        unreadable, registry_dir):
    registry = tavrolin.Registry.load()
    entries = {entry.id for entry in registry.methods()}
    trial = tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)
    spine_rules = dict(weighing_epoch=registry.method(RULES["weighing"]).bind(),
                       onset=registry.method(RULES["onset"]).bind(),
                       takeoff=registry.method(RULES["takeoff"]).bind())
    faults = []
    checked = set()
    for method in json.loads(tavrolin.capability_json())["ok"]["methods"]:
        if method["slot"] in {"weighing", "onset", "takeoff"} or method["id"] not in entries:
            continue
        construct, rule = method["construct"], method["id"]
        # What the registry makes a binding state before any option is read.
        bound = {}
        for parameter in method["parameters"]:
            if not parameter["required"]:
                continue
            if parameter["unit"] == "enumeration" and not parameter["default_key"]:
                # A free text (a vendor's name) lists no values.
                bound[parameter["name"]] = (parameter["named_values"] or ["any"])[0]
            elif parameter["unit"] != "enumeration" and parameter["default"] is None:
                bound[parameter["name"]] = (parameter["published_values"] or [1.0])[0]
        taken = texts_taken(unreadable, registry_dir, construct, rule)
        for name, texts in taken.items():
            near = [texts[0].upper(), texts[0] + " "] + OLDER_SPELLINGS.get((rule, name), [])
            for text in ["zz"] + near:
                options = {other: listed[0] for other, listed in taken.items()}
                options[name] = text
                checked.add((rule, name))
                refused = refused_by_the_run(unreadable, registry_dir, derived={construct: rule},
                                             derived_options={construct: options})
                by_the_run = [] if refused is None else [refused]
                jump = tavrolin.analyse_countermovement_jump(
                    trial, **spine_rules,
                    derived={construct: registry.method(rule).bind(**bound)},
                    derived_options={construct: options})
                by_the_trial = [str(r) for r in jump.refusals if r.method_id == rule]
                if by_the_run != by_the_trial or not by_the_run:
                    faults.append((rule, name, text, by_the_run, by_the_trial))
    assert set(OLDER_SPELLINGS) <= checked
    assert len(checked) > 30
    assert faults == []


def test_unknown_conditioning_is_refused(trials, registry_dir):
    with pytest.raises(ValueError):
        run(trials, registry_dir, conditioning_parameters={"no_such_construct": {"x": 1.0}})


def test_without_a_reduction_grouping_and_dispersion_are_not_read(trials, registry_dir):
    plain = run(trials, registry_dir, aggregate_by="Subject", aggregate_dispersion="SAMPLE")
    assert plain.aggregates == []


@pytest.mark.parametrize("overrides,message", [
    (dict(aggregate_quantity=[], aggregate_by="Subject"),
     "a reduction is taken over subject, session or run, and this one named Subject"),
    (dict(aggregate_quantity=[], aggregate_dispersion="Sample"),
     "the standard deviation beside a reduced value is one of population, sample, and this run "
     "named Sample"),
])
def test_reduction_arguments_refused_by_sentence(trials, registry_dir, overrides, message):
    with pytest.raises(ValueError) as caught:
        run(trials, registry_dir, **overrides)
    assert str(caught.value) == message


def test_reduction_scope_names_only_the_uncomputed(trials, registry_dir, result):
    with pytest.raises(ValueError) as caught:
        run(trials, registry_dir,
            aggregate_quantity=["peak_thing", result.quantities[0], "other_thing"])
    assert str(caught.value) == ("this run computed " + ", ".join(result.quantities) +
                                 ", and a reduction was asked for peak_thing, other_thing")


def test_a_reduction_without_a_rule_is_refused(trials, registry_dir):
    # An empty scope asks for a reduction; with no rule named it cannot be declared.
    with pytest.raises(ValueError):
        run(trials, registry_dir, aggregate_quantity=[])


def test_stated_gravity_enters_the_numbers(trials, registry_dir, result):
    lighter = run(trials, registry_dir, gravity_meters_per_second_squared=9.0)
    assert (lighter.results[0]["values"]["system_mass_kilograms"]
            != result.results[0]["values"]["system_mass_kilograms"])
    assert lighter.run.request_digest != result.run.request_digest


def test_file_stem_naming_without_a_pattern(trials, registry_dir):
    stems = run(trials, registry_dir, pattern=None)
    ids = [r["trial_id"] for r in stems.results]
    assert "stray" in ids
    assert all(r["subject"] == "" for r in stems.results)


def test_a_folder_reached_by_many_links_is_entered_once(tmp_path, registry_dir):
    # A link back to the root, and 25 levels each holding two links to the
    # next: every route walked would be 2^25 folders and as many copies of the
    # last one's trial.
    folder = tmp_path / "trials"
    folder.mkdir()
    shutil.copyfile(SAMPLE, folder / "AT1_01.txt")
    (folder / "loop").symlink_to(folder, target_is_directory=True)
    for level in range(25):
        here = folder / "fan" / f"d{level}"
        here.mkdir(parents=True)
        for name in ("x", "y"):
            (here / name).symlink_to(f"../d{level + 1}", target_is_directory=True)
    (folder / "fan" / "d25").mkdir()
    shutil.copyfile(SAMPLE, folder / "fan" / "d25" / "AT2_01.txt")
    walked = run(folder, registry_dir)
    assert [r["trial_id"] for r in walked.results] == ["AT1_01", "AT2_01"]
    assert walked.run.files_found == 2


PARQUET_COLUMNS = {
    "provenance": [("provenance_id", "string", False), ("quantity", "string", False),
                   ("depth", "uint32", False), ("method_id", "string", False),
                   ("parameter", "string", False), ("value", "string", False),
                   ("source", "string", False)],
    "descriptions": [("trial_id", "string", False), ("subject", "string", False),
                     ("quantity", "string", False), ("value", "double", True),
                     ("method_id", "string", False), ("provenance_id", "string", False),
                     ("account", "string", False)],
    "refusals": [("trial_id", "string", False), ("ordinal", "uint32", False)]
                + [(n, "string", False) for n in ("code", "quantity", "method_id", "slot",
                                                  "parameter", "value", "detail", "available",
                                                  "message")],
    "signals": [("trial_id", "string", False), ("ordinal", "uint32", False),
                ("status", "string", False), ("label", "string", False),
                ("value", "double", True), ("unit", "string", False),
                ("threshold", "double", False), ("qualifies", "string", False),
                ("remedy_construct", "string", False), ("remedy", "string", False)],
    "exclusions": [("trial_id", "string", False), ("ordinal", "uint32", False),
                   ("method_id", "string", False), ("outcome", "string", False),
                   ("parameter", "string", False), ("value", "double", True),
                   ("criterion", "string", False)],
}


def test_parquet_files_carry_typed_columns_and_the_run_record(result, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    folder = tmp_path / "a" / "b"
    folder.mkdir(parents=True)
    (folder / "results.parquet").write_text("stale")  # replaced whole
    paths = result.write_parquet(directory=folder)
    names = ["results", "provenance", "descriptions", "refusals", "signals", "exclusions"]
    assert paths == [str(folder / f"{n}.parquet") for n in names]
    assert sorted(p.name for p in folder.iterdir()) == sorted(f"{n}.parquet" for n in names)
    record = json.loads(result.to_json())["ok"]["run"]
    texts = set()
    for name, path in zip(names, paths):
        file = pq.ParquetFile(path)
        table = file.read()
        # The run record travels inside the stored schema, which an Arrow reader
        # restores as the schema's metadata.
        schema = file.schema_arrow
        text = schema.metadata[b"tavrolin"]
        texts.add(text)
        assert list(schema.metadata) == [b"tavrolin"]
        assert json.loads(text) == record
        assert list(file.metadata.metadata) == [b"ARROW:schema"]
        assert table.schema.remove_metadata() == schema.remove_metadata()
        for g in range(file.metadata.num_row_groups):
            for c in range(file.metadata.num_columns):
                assert file.metadata.row_group(g).column(c).compression == "UNCOMPRESSED"
        if name in PARQUET_COLUMNS:
            assert [(f.name, str(f.type), f.nullable) for f in table.schema] == PARQUET_COLUMNS[name]
    # One record, byte for byte in every file, members in the order of run.json.
    assert len(texts) == 1
    run_json = pathlib.Path(result.write_csv(tmp_path / "csv")[0]).read_text()
    assert list(json.loads(texts.pop())) == list(json.loads(run_json))
    results = pq.read_table(paths[0])
    assert results.column_names == ["trial_id", "subject", "source_path", "provenance_id",
                                    "refusal_code"] + result.quantities
    assert all(results.schema.field(q).nullable for q in result.quantities)
    rows = results.to_pylist()
    assert [r["trial_id"] for r in rows] == [r["trial_id"] for r in result.results]
    assert rows[0][result.quantities[0]] == result.results[0]["values"][result.quantities[0]]
    assert all(rows[3][q] is None for q in result.quantities)  # the refused trial
    refusals = pq.read_table(paths[3]).to_pylist()
    assert [r["ordinal"] for r in refusals] == [int(r["ordinal"]) for r in result.refusals]


def test_parquet_columns_keep_the_whole_quantity_name(result, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    # A document may name quantities with any text, a NUL included; the column
    # is named by the whole key, so two keys never collapse into one name.
    document = json.loads(result.to_json())
    keys = ["x\0one", "x\0two"]
    document["ok"]["quantities"] = keys + document["ok"]["quantities"]
    for number, key in enumerate(keys):
        document["ok"]["results"][0]["values"][key] = float(number)
    read = tavrolin._batch_result_from_json(json.dumps(document))
    table = pq.read_table(read.write_parquet(tmp_path)[0])
    assert table.column_names[5:] == read.quantities
    assert [table.column(key)[0].as_py() for key in keys] == [0.0, 1.0]


def test_parquet_folder_that_cannot_be_made(result, tmp_path):
    pytest.importorskip("pyarrow.parquet")
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(ValueError, match=r"^writing .*file/sub: "):
        result.write_parquet(blocker / "sub")
    with pytest.raises(TypeError):
        result.write_parquet(None)


# ---------------------------------------------------------------------------
# Files written safely: whole or not at all, and only where asked.

PARQUET_NAMES = [f"{n}.parquet" for n in
                 ("results", "provenance", "descriptions", "refusals", "signals", "exclusions")]
CSV_NAMES = ["run.json", "results.csv", "provenance.csv", "descriptions.csv", "refusals.csv",
             "warnings.csv", "signals.csv", "exclusions.csv"]


def test_parquet_footer_holds_only_the_arrow_schema(result, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    record = json.loads(result.to_json())["ok"]["run"]
    for path in result.write_parquet(tmp_path):
        assert list(pq.read_metadata(path).metadata) == [b"ARROW:schema"]
        # Readers that understand that key restore the run record from it.
        schema = pq.read_schema(path)
        assert list(schema.metadata) == [b"tavrolin"]
        assert json.loads(schema.metadata[b"tavrolin"]) == record
        assert pq.read_table(path).schema == schema
    results = pq.read_schema(tmp_path / "results.parquet")
    assert [(f.name, str(f.type), f.nullable) for f in results][:5] == [
        (n, "string", False) for n in ("trial_id", "subject", "source_path", "provenance_id",
                                       "refusal_code")]
    assert all((str(results.field(q).type), results.field(q).nullable) == ("double", True)
               for q in result.quantities)


@pytest.mark.parametrize("writer,names", [("write_csv", CSV_NAMES),
                                          ("write_parquet", PARQUET_NAMES)])
def test_a_folder_whose_name_is_not_utf8_is_written_and_nothing_else(result, tmp_path, writer,
                                                                      names):
    if writer == "write_parquet":
        pq = pytest.importorskip("pyarrow.parquet")
    parent = os.fsencode(tmp_path)
    folder = parent + b"/caf\xe9"
    paths = getattr(result, writer)(os.fsdecode(folder))
    assert paths == [f"{tmp_path}/caf\ufffd/{n}" for n in names]
    assert os.listdir(parent) == [b"caf\xe9"]
    assert sorted(os.listdir(folder)) == sorted(os.fsencode(n) for n in names)
    if writer == "write_parquet":
        with open(folder + b"/results.parquet", "rb") as file:
            assert pq.read_table(file).num_rows == len(result.results)


@pytest.mark.parametrize("writer,names", [("write_csv", CSV_NAMES),
                                          ("write_parquet", PARQUET_NAMES)])
def test_an_empty_folder_path_writes_into_the_working_folder(result, tmp_path, monkeypatch,
                                                             writer, names):
    if writer == "write_parquet":
        pytest.importorskip("pyarrow.parquet")
    monkeypatch.chdir(tmp_path)
    assert getattr(result, writer)("") == names
    assert sorted(os.listdir(tmp_path)) == sorted(names)


PARQUET_SENTENCE = ("the relations can be written as CSV through .write_csv(); install pyarrow "
                    "to write them as Parquet files")


def test_without_pyarrow_write_parquet_says_what_to_install_and_creates_nothing(result, tmp_path,
                                                                               monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ValueError) as caught:
        result.write_parquet(tmp_path / "new" / "deeper")
    assert str(caught.value) == PARQUET_SENTENCE
    assert caught.value.__context__ is None
    assert os.listdir(tmp_path) == []


# A library that is installed but fails to import is not missing: its own
# error says what to mend (a shared object, a dependency of its own), and the
# install sentence would send the user the wrong way.
BROKEN_IMPORTS = {
    "shared object": ("raise ImportError('libarrow.so.1500: cannot open shared object file')",
                      ImportError, "libarrow.so.1500: cannot open shared object file"),
    "own dependency": ("import tavrolin_test_absent_dependency", ModuleNotFoundError,
                       "No module named 'tavrolin_test_absent_dependency'"),
}


@pytest.mark.parametrize("module,method", [("pyarrow", "write_parquet"), ("pyarrow", "to_arrow"),
                                           ("pandas", "to_pandas")])
@pytest.mark.parametrize("broken", sorted(BROKEN_IMPORTS))
def test_a_library_that_fails_to_import_keeps_its_own_error(result, tmp_path, monkeypatch, module,
                                                            method, broken):
    body, raised, text = BROKEN_IMPORTS[broken]
    packages = tmp_path / "packages"
    (packages / module).mkdir(parents=True)
    (packages / module / "__init__.py").write_text(body + "\n")
    for name in [n for n in sys.modules if n == module or n.startswith(module + ".")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.syspath_prepend(str(packages))
    arguments = [tmp_path / "out"] if method == "write_parquet" else []
    with pytest.raises(raised) as caught:
        getattr(result, method)(*arguments)
    assert type(caught.value) is raised
    assert str(caught.value) == text
    assert not (tmp_path / "out").exists()


def earlier_files(folder, names):
    folder.mkdir(exist_ok=True)
    for name in names:
        (folder / name).write_bytes(b"earlier " + name.encode())


def assert_earlier_files_intact(folder, names, replaced=()):
    assert sorted(os.listdir(folder)) == sorted(names)  # no temporary file left
    for name in names:
        if name not in replaced:
            assert (folder / name).read_bytes() == b"earlier " + name.encode(), name


# Only the library refusing a table (invalid data, a type it cannot write, a
# feature it lacks) is a refusal, named by the relation; anything else it or
# Python raises keeps its type, and an error of the system names the file.
PARQUET_WRITE_FAILURES = {
    "the library refuses the table": lambda pa: pa.ArrowInvalid("no such column type"),
    "the library cannot write a type": lambda pa: pa.ArrowTypeError("no such column type"),
    "the library lacks a feature": lambda pa: pa.ArrowNotImplementedError("no such column type"),
    "the library's capacity is exceeded": lambda pa: pa.ArrowCapacityError("no such column type"),
    "the library runs out of memory": lambda pa: pa.ArrowMemoryError(
        "malloc of size 1048576 failed"),
    "the library is cancelled": lambda pa: pa.ArrowCancelled("Operation cancelled", signum=2),
    "the library fails to write the file": lambda pa: pa.ArrowIOError(28, "No space left on device"),
    "an error of the library's own making": lambda pa: RuntimeError("disk gone"),
    "an error of the system": lambda pa: OSError(28, "No space left on device"),
    "an error of the system naming its file": lambda pa: OSError(28, "No space left on device",
                                                                 "/elsewhere"),
    "an interrupt": lambda pa: KeyboardInterrupt(),
}
REFUSALS = ("ArrowInvalid", "ArrowCapacityError", "ArrowTypeError", "ArrowNotImplementedError")


@pytest.mark.parametrize("failure", sorted(PARQUET_WRITE_FAILURES))
def test_a_failed_parquet_write_leaves_the_earlier_files(result, tmp_path, monkeypatch, failure):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    raised = PARQUET_WRITE_FAILURES[failure](pa)
    earlier_files(tmp_path, PARQUET_NAMES)
    written = []
    original = pq.ParquetWriter.write_table

    def failing_on_the_third(self, table, *args, **kwargs):
        written.append(table)
        if len(written) == 3:
            raise raised
        return original(self, table, *args, **kwargs)

    monkeypatch.setattr(pq.ParquetWriter, "write_table", failing_on_the_third)
    named = getattr(raised, "filename", None)
    with pytest.raises(BaseException) as caught:
        result.write_parquet(tmp_path)
    if isinstance(raised, tuple(getattr(pa, name) for name in REFUSALS)):
        assert (type(caught.value), str(caught.value)) == (ValueError,
                                                           "descriptions: no such column type")
    else:
        assert caught.value is raised
    if isinstance(raised, OSError):
        # The file being written, as write_csv names it; a name the error
        # carried already stays.
        assert caught.value.filename == (named or str(tmp_path / "descriptions.parquet"))
        assert (type(caught.value), caught.value.errno) == (type(raised), 28)
    # No file is put in place before all six are written: the earlier set stays whole.
    assert len(written) == 3
    assert_earlier_files_intact(tmp_path, PARQUET_NAMES)


@contextlib.contextmanager
def files_limited_to(size):
    """Files of this process no longer than `size`: a write past it fails with
    EFBIG (its signal ignored), as a disk over its quota fails one."""
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, limits[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
        signal.signal(signal.SIGXFSZ, handler)


@contextlib.contextmanager
def small_disk(tmp_path):
    """A tmpfs of 64 KiB mounted on a folder of `tmp_path`, where root may mount one."""
    if os.geteuid() != 0:
        pytest.skip("only root mounts a small disk")
    folder = tmp_path / "disk"
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"no tmpfs could be mounted: {mounted.stderr.strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


WRITERS = {"write_csv": (CSV_NAMES + ["aggregates.csv"], "run.json"),
           "write_parquet": (PARQUET_NAMES, "results.parquet")}


# Side by side with other tests: the file size limit and SIGXFSZ's handler are
# this process's alone and put back before the test ends, and each test beside
# runs in a worker process of its own, one at a time (no other thread of this
# one writes a file meanwhile); the disk it fills is its own tmpfs, mounted on
# a folder of its own tmp_path, which no other test writes to.
@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("fault", ["a file size limit", "a full disk"])
def test_a_write_the_disk_refuses_is_one_kind_from_both_writers(result, tmp_path, writer, fault):
    """The failure of the disk is raised by either writer as the one class that is
    both the ValueError their refusals are and an OSError with the error number
    and the file; the earlier set stays whole."""
    if writer == "write_parquet":
        pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed")
    names, first = WRITERS[writer]
    with contextlib.ExitStack() as stack:
        if fault == "a full disk":
            folder = stack.enter_context(small_disk(tmp_path))
            earlier_files(folder, names)
            # The rest of the disk taken.
            filler = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(filler, b"\0" * 4096):
                    pass
            except OSError as full:
                assert full.errno == errno.ENOSPC
            finally:
                os.close(filler)
            expected = errno.ENOSPC
        else:
            folder = tmp_path
            earlier_files(folder, names)
            # Every file of the run is longer than the disk will take: the
            # first fails, and nothing in the folder changes.
            stack.enter_context(files_limited_to(64))
            expected = errno.EFBIG
        with pytest.raises(OSError) as caught:
            getattr(result, writer)(folder)
        if fault == "a full disk":
            os.remove(folder / "filler")
        assert_earlier_files_intact(folder, names)
    failure = caught.value
    assert type(failure) is tavrolin.WriteError
    assert isinstance(failure, ValueError) and "WriteError" not in tavrolin.__all__
    path = str(folder / first)
    assert (failure.errno, failure.strerror, failure.filename) == (expected, os.strerror(expected),
                                                                   path)
    assert str(failure) == f"writing {path}: {os.strerror(expected)} (os error {expected})"
    failure.add_note("a note the caller added")
    copied = pickle.loads(pickle.dumps(failure))
    assert (type(copied), copied.args, copied.errno, copied.strerror, copied.filename,
            copied.__notes__) == (type(failure), failure.args, failure.errno, failure.strerror,
                                  failure.filename, ["a note the caller added"])


def write_past_a_file_size_limit(result, folder, writer):
    """A pool worker's write whose files the limit of 64 bytes stops."""
    with files_limited_to(64):
        getattr(result, writer)(folder)


# A process pool hands its parent a worker's failure pickled: the write that
# failed there is named in the parent by the same number, text and file.
@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_write_error_reaches_a_process_pools_parent_whole(result, tmp_path, writer):
    if writer == "write_parquet":
        pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed")
    names, first = WRITERS[writer]
    earlier_files(tmp_path, names)
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        failure = pool.submit(write_past_a_file_size_limit, result, tmp_path, writer).exception()
    assert_earlier_files_intact(tmp_path, names)
    path = str(tmp_path / first)
    assert type(failure) is tavrolin.WriteError
    assert (failure.errno, failure.strerror, failure.filename) == (errno.EFBIG,
                                                                   os.strerror(errno.EFBIG), path)
    assert str(failure) == f"writing {path}: {os.strerror(errno.EFBIG)} (os error {errno.EFBIG})"
    assert failure.args == (str(failure),)


@pytest.mark.parametrize("blocked", ["results.csv", "exclusions.csv"])
def test_a_csv_write_failing_after_run_json_leaves_the_earlier_set(result, tmp_path, blocked):
    names = [n for n in CSV_NAMES if n != blocked] + ["aggregates.csv"]
    earlier_files(tmp_path, names)
    (tmp_path / blocked).mkdir()
    with pytest.raises(ValueError) as caught:
        result.write_csv(tmp_path)
    assert str(caught.value) == f"writing {tmp_path / blocked}: Is a directory (os error 21)"
    # run.json, written first, is not put in place without the rest of its set.
    assert sorted(os.listdir(tmp_path)) == sorted(names + [blocked])
    assert_earlier_files_intact(tmp_path, names + [blocked], replaced=[blocked])


# A folder's name a command may take as it is, and one it must quote (a space, and a quote itself).
@pytest.mark.parametrize("folder_name", ["out", "the lab's out"])
@pytest.mark.parametrize("writer,name", [("write_csv", "results.csv"),
                                         ("write_parquet", "results.parquet")])
def test_an_output_file_with_a_second_name_is_refused_and_nothing_is_written(result, tmp_path, writer, name,
                                                                             folder_name):
    if writer == "write_parquet":
        pytest.importorskip("pyarrow.parquet")
    folder = tmp_path / folder_name
    earlier_files(folder, [name])
    os.link(folder / name, tmp_path / "shared")
    with pytest.raises((ValueError, OSError)) as caught:
        getattr(result, writer)(folder)
    target, made = shell_word(folder / name), shell_word(folder / f".{name}.XXXXXX")
    assert (f"{folder / name} has 2 names, and replacing it would leave the other names holding the earlier "
            f"content: make it a file of its own (t=$(mktemp -- {made}) && cp -a -T --remove-destination -- "
            f"{target} \"$t\" && mv -f -T -- \"$t\" {target} || (rm -f -- \"$t\" && false)), or write to "
            "another folder") in str(caught.value)
    assert_earlier_files_intact(folder, [name])
    assert (tmp_path / "shared").read_bytes() == b"earlier " + name.encode()
    assert os.stat(folder / name).st_nlink == 2


def test_a_run_without_aggregates_removes_a_stale_aggregates_csv(result, tmp_path):
    document = json.loads(result.to_json())
    document["ok"]["aggregates"] = [{
        "group_key": "1", "group_kind": "subject", "quantity": result.quantities[0],
        "value": 0.5, "dispersion": None, "n": 2, "method_id": "trial.aggregation.best_of_n",
        "provenance_id": result.results[0]["provenance_id"]}]
    aggregated = tavrolin._batch_result_from_json(json.dumps(document))
    assert len(aggregated.write_csv(tmp_path)) == 9
    assert (tmp_path / "aggregates.csv").exists()
    assert [pathlib.Path(p).name for p in result.write_csv(tmp_path)] == CSV_NAMES
    assert sorted(os.listdir(tmp_path)) == sorted(CSV_NAMES)


class ImportBlocker:
    """Makes importing one module raise the given exception."""

    def __init__(self, name, error):
        self.name = name
        self.error = error

    def find_spec(self, fullname, path=None, target=None):
        if fullname == self.name:
            raise self.error
        return None


INSTALL_SENTENCE = {
    "pyarrow": ("to_arrow", "one dictionary per trial is available through .to_pylist(); "
                            "install pyarrow to read those rows as an Arrow table"),
    "pandas": ("to_pandas", "one dictionary per trial is available through .to_pylist(); "
                            "install pandas to read those rows as a DataFrame"),
}


def not_found(module):
    return ModuleNotFoundError(f"No module named '{module}'", name=module)


@pytest.mark.parametrize("module", ["pyarrow", "pandas"])
@pytest.mark.parametrize("error", [not_found, ImportError("blocked"),
                                   ModuleNotFoundError("blocked"), not_found("numpy"),
                                   KeyboardInterrupt(), RuntimeError("broken install")])
def test_only_a_missing_module_becomes_the_install_sentence(result, monkeypatch, module, error):
    # Only the library itself not found earns the sentence: any other import
    # failure, a missing dependency of its own among them, is raised as it was.
    method, sentence = INSTALL_SENTENCE[module]
    if callable(error) and not isinstance(error, BaseException):
        error = error(module)
    monkeypatch.delitem(sys.modules, module, raising=False)
    monkeypatch.setattr(sys, "meta_path", [ImportBlocker(module, error)] + sys.meta_path)
    if isinstance(error, ModuleNotFoundError) and error.name == module:
        with pytest.raises(ValueError) as caught:
            getattr(result, method)()
        assert str(caught.value) == sentence
        assert caught.value.__context__ is None
    else:
        with pytest.raises(type(error)) as caught:
            getattr(result, method)()
        assert caught.value is error


# Only pyarrow missing earns the install sentence: pyarrow present without its
# Parquet part, or an import that fails inside, is the library's own failure
# and keeps its type, as an interrupt does. No case creates the folder.
@pytest.mark.parametrize("module, error, expected", [
    ("pyarrow", not_found("pyarrow"), PARQUET_SENTENCE),
    ("pyarrow", ImportError("blocked"), None),
    ("pyarrow", ModuleNotFoundError("blocked"), None),
    ("pyarrow", not_found("numpy"), None),
    ("pyarrow", RuntimeError("broken install"), None),
    ("pyarrow.parquet", ImportError("built without Parquet"), None),
    ("pyarrow", KeyboardInterrupt(), None),
])
def test_write_parquet_when_pyarrow_cannot_be_imported(result, tmp_path, monkeypatch, module, error,
                                                       expected):
    if module != "pyarrow":
        pytest.importorskip("pyarrow")
    monkeypatch.delitem(sys.modules, module, raising=False)
    monkeypatch.setattr(sys, "meta_path", [ImportBlocker(module, error)] + sys.meta_path)
    if expected is None:
        with pytest.raises(type(error)) as caught:
            result.write_parquet(tmp_path / "new")
        assert caught.value is error
    else:
        with pytest.raises(ValueError) as caught:
            result.write_parquet(tmp_path / "new")
        assert str(caught.value) == expected
    assert os.listdir(tmp_path) == []


def test_outputs_that_are_no_regular_files_are_written_through_or_refused(result, tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    # A link to the null device drops an output; the device stays a device.
    (folder / "warnings.csv").symlink_to("/dev/null")
    paths = result.write_csv(folder)
    assert len(paths) == 8
    assert os.readlink(folder / "warnings.csv") == "/dev/null"
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
    # A FIFO nobody reads is refused at once, naming it, before anything is placed.
    os.mkfifo(folder / "results.csv.fifo")
    os.replace(folder / "results.csv.fifo", folder / "results.csv")
    (folder / "run.json").write_bytes(b"earlier run.json")
    with pytest.raises(ValueError) as caught:
        result.write_csv(folder)
    fifo = folder / "results.csv"
    assert str(caught.value) == (f"writing {fifo}: {fifo} is a FIFO that no process is reading, "
                                 "so nothing is written to it")
    assert (folder / "run.json").read_bytes() == b"earlier run.json"
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
