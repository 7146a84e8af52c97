import array
import inspect
import os
import subprocess
import sys

import pytest

import tavrolin

# Every public name in registration order: the version, 32 classes, 19
# functions, 8 exception classes. `__all__` lists those built so far in this
# order and nothing else.
REGISTRATION_ORDER = [
    "__version__",
    "Trial", "Acquisition", "Sentinel", "SentinelPartition", "ReadReport", "Plate",
    "PlateSaved", "PlateProfile", "Registry", "MethodEntry", "BoundMethod", "Preset",
    "Parameter", "Citation", "Bias", "Failure", "Disagreement", "Gui", "Construct", "Census",
    "BoundGlobal", "Measured", "Provenance", "Exclusions", "CountermovementJump",
    "QualitySignal", "Spread", "SpreadVariant", "SpreadAxis", "BatchResult", "BatchRun",
    "TrialIdentity",
    "analyse_countermovement_jump", "_analyse_json", "jump_height_from_flight_time",
    "takeoff_by_landing_shape", "classify_low_force_runs", "rise_after_run",
    "rise_looks_like_a_landing", "partition_sentinel_values", "read_force_file", "save_plate",
    "saved_plates", "forget_plate", "plates_folder", "spread", "_spread_json",
    "capability_json", "_entry_points_with_no_operations_ruled", "batch",
    "_batch_result_from_json",
    "TavrolinError", "TrialError", "NoCrossingError", "CollapsedBandError", "RegistryError",
    "MethodError", "ParameterError", "MethodNotImplementedError",
]
CONSTRUCTIBLE = {"Trial", "Acquisition", "Plate"}


def test_all_lists_the_public_names_in_registration_order():
    assert len(REGISTRATION_ORDER) == 60
    assert tavrolin.__all__ == [n for n in REGISTRATION_ORDER if hasattr(tavrolin, n)]
    # What this build already holds, at the least.
    for name in ("Trial", "Acquisition", "Sentinel", "SentinelPartition", "ReadReport",
                 "Measured", "Provenance", "Exclusions", "QualitySignal",
                 "partition_sentinel_values", "read_force_file", "TavrolinError",
                 "MethodNotImplementedError"):
        assert name in tavrolin.__all__


def test_module_docstring_is_empty_and_the_one_version():
    assert tavrolin.__doc__ == ""
    assert tavrolin.__version__ == "0.1.2"


def public(kind):
    for name in tavrolin.__all__:
        obj = getattr(tavrolin, name)
        if kind == "class" and isinstance(obj, type) and not issubclass(obj, BaseException):
            yield name, obj
        if kind == "function" and callable(obj) and not isinstance(obj, type):
            yield name, obj


@pytest.mark.parametrize("name,cls", list(public("class")))
def test_classes_report_the_module_and_only_three_can_be_constructed(name, cls):
    assert cls.__module__ == "tavrolin"
    assert cls.__name__ == name
    if name in CONSTRUCTIBLE:
        return
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("name,function", list(public("function")))
def test_functions_report_the_module_and_a_signature(name, function):
    assert function.__module__ == "tavrolin"
    assert function.__name__ == name
    inspect.signature(function)


def test_classes_cannot_be_changed():
    with pytest.raises(TypeError):
        tavrolin.Trial.sample_count = 3
    trial = tavrolin.Trial([1.0, 2.0], 100)
    with pytest.raises(AttributeError):
        trial.sample_count = 3
    with pytest.raises(AttributeError):
        trial.anything = 3


def parameters(callable_):
    return [(p.name, p.kind.name, p.default) for p in inspect.signature(callable_).parameters.values()]


E = inspect.Parameter.empty


@pytest.mark.parametrize("callable_,expected", [
    (lambda: tavrolin.read_force_file, [
        ("path", "POSITIONAL_OR_KEYWORD", E), ("sample_rate_hz", "KEYWORD_ONLY", E),
        ("delimiter", "KEYWORD_ONLY", E), ("force_column", "KEYWORD_ONLY", E),
        ("sentinel", "KEYWORD_ONLY", None), ("acquisition", "KEYWORD_ONLY", None),
        ("plate", "KEYWORD_ONLY", None)]),
    (lambda: tavrolin.partition_sentinel_values, [
        ("values", "POSITIONAL_OR_KEYWORD", E), ("sentinel", "POSITIONAL_OR_KEYWORD", E)]),
    (lambda: tavrolin.Trial, [
        ("force_newtons", "POSITIONAL_OR_KEYWORD", E), ("sample_rate_hz", "POSITIONAL_OR_KEYWORD", E),
        ("acquisition", "POSITIONAL_OR_KEYWORD", None), ("plate", "POSITIONAL_OR_KEYWORD", None),
        ("sentinel", "POSITIONAL_OR_KEYWORD", None)]),
    (lambda: tavrolin.Acquisition, [
        (n, "POSITIONAL_OR_KEYWORD", None) for n in (
            "filter_at_capture", "tare_state", "plate_natural_frequency_hz", "floor_surface",
            "firmware_version")]),
    (lambda: tavrolin.Sentinel.zero, []),
    (lambda: tavrolin.Sentinel.value, [("missing_value", "POSITIONAL_OR_KEYWORD", E)]),
    (lambda: tavrolin.Trial([1.0], 1).time_at, [("index", "POSITIONAL_OR_KEYWORD", E)]),
])
def test_text_signatures_reach_inspect(callable_, expected):
    assert parameters(callable_()) == expected


def test_argument_matching_errors_are_type_errors():
    path = "unused.txt"
    cases = [
        (lambda: tavrolin.read_force_file(path, 1000, ",", 0), "read_force_file() takes 1 positional argument but 4 were given"),
        (lambda: tavrolin.read_force_file(path, sample_rate_hz=1000, delimiter=","),
         "read_force_file() missing 1 required keyword-only argument: 'force_column'"),
        (lambda: tavrolin.read_force_file(path, sample_rate_hz=1, delimiter=",", force_column=0, colour=1),
         "read_force_file() got an unexpected keyword argument 'colour'"),
        (lambda: tavrolin.Trial([1.0], 1, force_newtons=[2.0]),
         "Trial() got multiple values for argument 'force_newtons'"),
        (lambda: tavrolin.Trial(), "Trial() missing 1 required positional argument: 'force_newtons'"),
        (lambda: tavrolin.Trial([1.0], 1, None, None, None, None),
         "Trial() takes from 2 to 5 positional arguments but 6 were given"),
        # A keyword is matched in full: a NUL inside it does not end the name.
        (lambda: tavrolin.Trial(**{"force_newtons\0x": [1.0], "sample_rate_hz": 1}),
         "Trial() got an unexpected keyword argument 'force_newtons\0x'"),
        (lambda: tavrolin.read_force_file(path, sample_rate_hz=1, delimiter=",", force_column=0,
                                          **{"plate\0": None}),
         "read_force_file() got an unexpected keyword argument 'plate\0'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == message


BATCH = dict(registry="unused", weighing="w", onset="o", takeoff="t", sentinel=None,
             sample_rate_hz=1000.0)


@pytest.mark.parametrize("call,name,kind", [
    (lambda: tavrolin.Trial([1.0], "fast"), "sample_rate_hz", TypeError),
    (lambda: tavrolin.Trial([1.0], 1, acquisition=3), "acquisition", TypeError),
    (lambda: tavrolin.Trial([1.0], 1, sentinel="zero"), "sentinel", TypeError),
    (lambda: tavrolin.Acquisition(tare_state=1), "tare_state", TypeError),
    (lambda: tavrolin.Trial([1.0], 1).time_at(-1), "index", OverflowError),
    (lambda: tavrolin.Trial([1.0], 1).time_at(0.5), "index", TypeError),
    (lambda: tavrolin.read_force_file(3, sample_rate_hz=1, delimiter=",", force_column=0), "path", TypeError),
    (lambda: tavrolin.read_force_file("x", sample_rate_hz=1, delimiter=",", force_column=-1), "force_column", OverflowError),
    (lambda: tavrolin.partition_sentinel_values([1.0], None), "sentinel", TypeError),
    # A str that cannot be encoded (a lone surrogate) keeps the interpreter's UnicodeError.
    (lambda: tavrolin.read_force_file("x", sample_rate_hz=1, delimiter="\ud800", force_column=0),
     "delimiter", UnicodeEncodeError),
    (lambda: tavrolin.batch("\ud800x", **BATCH), "directory", UnicodeEncodeError),
    (lambda: tavrolin.batch("unused", onset_options={"\ud800": "x"}, **BATCH), "onset_options",
     UnicodeEncodeError),
    (lambda: tavrolin.batch("unused", trial_file_suffixes=[".txt", "\ud800"], **BATCH),
     "trial_file_suffixes", UnicodeEncodeError),
])
def test_a_conversion_failure_keeps_its_own_error_and_names_the_argument(call, name, kind):
    with pytest.raises(kind) as caught:
        call()
    assert type(caught.value) is kind
    assert caught.value.__notes__ == [f"while processing '{name}'"]


# A sequence whose length no list of this process could reach.
LONGER_THAN_MEMORY = range(2 ** 62)


@pytest.mark.parametrize("call", [
    lambda: tavrolin.Trial(LONGER_THAN_MEMORY, 1),
    lambda: tavrolin.partition_sentinel_values(LONGER_THAN_MEMORY, tavrolin.Sentinel.zero()),
    lambda: tavrolin.rise_after_run(LONGER_THAN_MEMORY, 0, 1.0, 1.0),
    lambda: tavrolin.batch("unused", registry="unused", weighing="w", onset="o", takeoff="t",
                           sentinel=None, sample_rate_hz=1.0,
                           trial_file_suffixes=LONGER_THAN_MEMORY),
])
def test_a_sequence_longer_than_memory_is_a_memory_error(call):
    with pytest.raises(MemoryError):
        call()


@pytest.mark.parametrize("call,kind,message", [
    (lambda: tavrolin.read_force_file("x", sample_rate_hz=1, delimiter=None, force_column=0),
     TypeError, "read_force_file() argument 'delimiter' takes a str, not None"),
    (lambda: tavrolin.Trial([1.0], "1000"),
     TypeError, "Trial() argument 'sample_rate_hz' takes a number, not str"),
    (lambda: tavrolin.read_force_file("x", sample_rate_hz=1, delimiter=",", force_column=-1),
     OverflowError, "read_force_file() argument 'force_column' takes a whole number from 0 up, not -1"),
    (lambda: tavrolin.rise_after_run([1.0], 2**64, 1.0, 1.0),
     OverflowError, "rise_after_run() argument 'run_end_sample' takes a whole number from 0 up, "
                    "not 18446744073709551616"),
    (lambda: tavrolin.jump_height_from_flight_time(0.5, 10**400),
     OverflowError, "jump_height_from_flight_time() argument 'gravity_meters_per_second_squared' "
                    "takes a number or None, not an int too large for a float"),
    (lambda: tavrolin.Trial([1.0], 1).time_at(0.5),
     TypeError, "time_at() argument 'index' takes a whole number from 0 up, not float"),
    (lambda: tavrolin.batch("unused", delimiter=None, **BATCH),
     TypeError, "batch() argument 'delimiter' takes a str, not None"),
    (lambda: tavrolin.batch(3, **BATCH),
     TypeError, "batch() argument 'directory' takes a str or path-like object, not int"),
    (lambda: tavrolin.batch("unused\0", **BATCH),
     ValueError, "batch() argument 'directory' takes a str or path-like object, not a path "
                 "with a NUL character in it"),
    (lambda: tavrolin.batch("unused", trial_file_suffixes=[".txt", 3], **BATCH),
     TypeError, "batch() argument 'trial_file_suffixes' takes None or a sequence of str, not a "
                "list whose item 1 is int"),
    (lambda: tavrolin.batch("unused", trial_file_suffixes=array.array("i", [3]), **BATCH),
     TypeError, "batch() argument 'trial_file_suffixes' takes None or a sequence of str, not an "
                "array whose item 0 is int"),
    (lambda: tavrolin.batch("unused", derived_parameters={"peak_force": {"x": None}}, **BATCH),
     TypeError, "batch() argument 'derived_parameters' takes None or a dict of str to dicts of "
                "str to numbers, not a dict whose entry 'peak_force' is a dict whose entry 'x' "
                "is None"),
    (lambda: tavrolin.batch("unused", onset_options={1: "x"}, **BATCH),
     TypeError, "batch() argument 'onset_options' takes None or a dict of str to str, not a dict "
                "whose key 1 is not a str"),
    (lambda: tavrolin.batch("unused", onset_options={"selection": None}, **BATCH),
     TypeError, "batch() argument 'onset_options' takes None or a dict of str to str, not a dict "
                "whose entry 'selection' is None"),
    (lambda: tavrolin.analyse_countermovement_jump(tavrolin.Trial([1.0], 1),
                                                   onset_parameters={"k": "5"}),
     TypeError, "analyse_countermovement_jump() argument 'onset_parameters' takes None or a dict "
                "of str to numbers, not a dict whose entry 'k' is str"),
    (lambda: tavrolin.analyse_countermovement_jump(tavrolin.Trial([1.0], 1), onset="x"),
     TypeError, "analyse_countermovement_jump() argument 'onset' takes a BoundMethod or None, "
                "not str"),
    (lambda: tavrolin.capability_json("registry"),
     TypeError, "capability_json() argument 'registry' takes a Registry or None, not str"),
])
def test_a_conversion_error_names_the_argument_and_what_it_takes(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert type(caught.value) is kind
    assert str(caught.value) == message


def test_an_instance_of_the_wrong_class_names_the_class_expected():
    with pytest.raises(TypeError) as caught:
        tavrolin.Trial([1.0], 1, acquisition=tavrolin.Sentinel.zero())
    assert str(caught.value) == "Trial() argument 'acquisition' takes an Acquisition or None, not Sentinel"


def test_import_needs_no_home_and_prints_nothing():
    env = {k: v for k, v in os.environ.items() if k != "HOME"}
    done = subprocess.run(
        [sys.executable, "-c", "import tavrolin; print(len(tavrolin.__all__) > 0)"],
        env=env, capture_output=True, text=True, cwd="/", check=True)
    assert done.stdout == "True\n"
    assert done.stderr == ""


def test_a_second_module_object_reuses_the_classes():
    import importlib.util
    spec = importlib.util.find_spec("tavrolin")
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(second)
    assert second is not tavrolin
    assert second.__all__ == tavrolin.__all__
    assert second.Trial is tavrolin.Trial
    assert second.TrialError is tavrolin.TrialError
    assert second.read_force_file is not tavrolin.read_force_file
