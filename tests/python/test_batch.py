import json
import math
import pathlib
import pickle
import shutil

import pytest

import tavrolin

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


def test_documents_no_writer_could_hold_are_refused_when_read(result, tmp_path):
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
    document["ok"]["refusals"][0]["ordinal"] = 2**32 - 1
    tavrolin._batch_result_from_json(json.dumps(document)).write_parquet(tmp_path)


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


def test_arrow_table_and_pandas_sentence(result, monkeypatch):
    pyarrow = pytest.importorskip("pyarrow")
    table = result.to_arrow()
    assert isinstance(table, pyarrow.Table)
    assert table.num_rows == len(result.results)
    assert table.column_names == list(result.results[0])
    # pandas is not installed here; when it is, the frame has one row per trial.
    try:
        import pandas  # noqa: F401
        have_pandas = True
    except ImportError:
        have_pandas = False
    # Outside the except clause, so that the only context would be the module's own.
    if not have_pandas:
        with pytest.raises(ValueError) as caught:
            result.to_pandas()
        assert str(caught.value) == ("one dictionary per trial is available through "
                                     ".to_pylist(); install pandas to read those rows as a "
                                     "DataFrame")
        assert caught.value.__context__ is None
    # A blocked import of pyarrow gives its own sentence.
    monkeypatch.setitem(__import__("sys").modules, "pyarrow", None)
    with pytest.raises(ValueError) as caught:
        result.to_arrow()
    assert str(caught.value) == ("one dictionary per trial is available through .to_pylist(); "
                                 "install pyarrow to read those rows as an Arrow table")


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


def test_unknown_conditioning_is_refused(trials, registry_dir):
    with pytest.raises(ValueError):
        run(trials, registry_dir, conditioning_parameters={"no_such_construct": {"x": 1.0}})


def test_without_a_reduction_grouping_and_dispersion_are_not_read(trials, registry_dir):
    plain = run(trials, registry_dir, aggregate_by="Subject", aggregate_dispersion="SAMPLE",
                derived_parameters={"not_named": {"x": 1.0}})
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
        text = table.schema.metadata[b"tavrolin"]
        texts.add(text)
        assert list(table.schema.metadata) == [b"tavrolin"]
        assert json.loads(text) == record
        assert b"ARROW:schema" in file.metadata.metadata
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


def test_parquet_folder_that_cannot_be_made(result, tmp_path):
    pytest.importorskip("pyarrow.parquet")
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(ValueError, match=r"^writing .*file/sub: "):
        result.write_parquet(blocker / "sub")
    with pytest.raises(TypeError):
        result.write_parquet(None)
