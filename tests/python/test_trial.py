import math

import numpy as np
import pytest

import tavrolin

NAN = float("nan")
INF = float("inf")
MEMBERS = ["filter_at_capture", "tare_state", "plate_natural_frequency_hz", "floor_surface",
           "firmware_version"]


def test_a_trial_reports_its_trace():
    trial = tavrolin.Trial([1.0, 2.0, NAN, INF], 200)
    assert trial.sample_count == len(trial) == 4
    assert trial.sample_rate_hz == 200.0
    assert trial.sample_interval_seconds == 1 / 200
    assert trial.duration_seconds == 4 * (1 / 200)
    samples = trial.force_newtons
    assert samples[:2] == [1.0, 2.0] and math.isnan(samples[2]) and samples[3] == INF
    samples.append(5.0)
    assert trial.sample_count == 4  # a copy


def test_the_trial_repr():
    trial = tavrolin.Trial([700.0] * 2500, 1000)
    assert repr(trial) == ("Trial(sample_count=2500, sample_rate_hz=1000, duration_seconds=2.500, "
                           "acquisition_complete=False, reported_samples=0)")
    # 7 samples at 3 Hz: 7 * (1/3) = 2.3333... rounds to 2.333.
    assert repr(tavrolin.Trial([1.0] * 7, 3, sentinel=tavrolin.Sentinel.zero())) == (
        "Trial(sample_count=7, sample_rate_hz=3, duration_seconds=2.333, "
        "acquisition_complete=False, reported_samples=0)")


def test_time_at():
    trial = tavrolin.Trial([0.0] * 4, 8)
    assert trial.time_at(3) == 3 * (1 / 8)
    with pytest.raises(tavrolin.TrialError) as caught:
        trial.time_at(4)
    assert str(caught.value) == "sample index 4 is past the end of a trace of 4 samples"


@pytest.mark.parametrize("rate", [1000, 0, -5, NAN])
def test_an_empty_trace_is_refused_before_the_rate(rate):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial([], rate)
    assert str(caught.value) == "trace is empty"


@pytest.mark.parametrize("rate,text", [(0, "0"), (-5, "-5"), (NAN, "NaN"), (INF, "inf"), (-INF, "-inf")])
def test_a_rate_that_is_not_positive_and_finite_is_refused(rate, text):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial([1.0], rate)
    assert type(caught.value) is tavrolin.TrialError
    assert str(caught.value) == f"sample rate must be positive, got {text}"


def test_trace_arguments_that_are_read():
    assert tavrolin.Trial([1, 2, 3], 1).force_newtons == [1.0, 2.0, 3.0]
    assert tavrolin.Trial((1.5, 2.5), 1).force_newtons == [1.5, 2.5]
    assert tavrolin.Trial(np.array([1.0, 2.0]), 1).force_newtons == [1.0, 2.0]
    # A strided view is copied element by element.
    assert tavrolin.Trial(np.arange(10.0)[::3], 1).force_newtons == [0.0, 3.0, 6.0, 9.0]
    assert tavrolin.Trial(np.arange(4.0)[::-1], 1).force_newtons == [3.0, 2.0, 1.0, 0.0]
    # A buffer of one-byte items without a dtype is a sequence of its byte values.
    assert tavrolin.Trial(b"\x01\x02", 1).force_newtons == [1.0, 2.0]


SEQUENCE_MESSAGE = "force_newtons must be a float64 buffer such as a numpy array, or a sequence of floats"


@pytest.mark.parametrize("trace,message", [
    (np.zeros(3, dtype=np.float32),
     "force_newtons has dtype float32 and tavrolin reads float64. Convert it with "
     ".astype('float64') so the widening is recorded as your choice"),
    (np.zeros(3, dtype=np.int64),
     "force_newtons has dtype int64 and tavrolin reads float64. Convert it with "
     ".astype('float64') so the widening is recorded as your choice"),
    (np.zeros((2, 3)), "force_newtons has 2 dimensions and a trace is one dimensional"),
    (np.float64(3.0).reshape(()), "force_newtons has 0 dimensions and a trace is one dimensional"),
    ("1.0", SEQUENCE_MESSAGE),
    (5.0, SEQUENCE_MESSAGE),
    ({1: 2.0}, SEQUENCE_MESSAGE),
    ([1.0, "2"], SEQUENCE_MESSAGE + ": the item at index 1 is of type str, which is not a number"),
    ([1.0, None], SEQUENCE_MESSAGE + ": the item at index 1 is of type NoneType, which is not a number"),
])
def test_trace_arguments_that_are_refused(trace, message):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(trace, 1000)
    assert type(caught.value) is tavrolin.TrialError
    assert str(caught.value) == message


def misaligned(values):
    # float64 items starting one byte into their memory: no item is 8-byte aligned.
    data = np.asarray(values, dtype=np.float64).tobytes()
    array = np.frombuffer(b"\0" + data, dtype=np.float64, offset=1)
    assert not array.flags.aligned
    return array


class ArrayForm:
    """A float64 column that offers no buffer, only its array form (as pandas does)."""

    def __init__(self, values, array):
        self.values, self.array = values, array
        self.dtype = np.dtype("float64")

    def __array__(self, dtype=None, copy=None):
        return self.array

    def __iter__(self):
        return iter(self.values)

    def __len__(self):
        return len(self.values)

    def __getitem__(self, label):
        # Indexing looks labels up, as a filtered pandas column does: reading
        # by index would take the wrong samples.
        return {10 + i: v for i, v in enumerate(self.values)}[label]


class ItemsOnly:
    """A float64 column with neither a buffer nor an array form: only its items."""

    def __init__(self, values):
        self.values = values
        self.dtype = "float64"

    def __iter__(self):
        return iter(self.values)


VALUES = [1.5, -2.0, 3.25]


@pytest.mark.parametrize("trace", [
    misaligned(VALUES),
    ArrayForm(VALUES, np.asarray(VALUES)),
    ArrayForm(VALUES, misaligned(VALUES)),
    ArrayForm(VALUES, [1.5, -2.0, 3.25]),  # an array form without a buffer: read through the items
    ItemsOnly(VALUES),
], ids=["misaligned", "array form", "misaligned array form", "array form without a buffer",
        "items only"])
def test_a_float64_trace_without_a_usable_buffer_is_read_as_float64(trace):
    assert tavrolin.Trial(trace, 1000).force_newtons == VALUES


def test_a_float64_column_whose_array_form_has_two_dimensions_is_refused():
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(ArrayForm(VALUES, np.zeros((2, 3))), 1000)
    assert str(caught.value) == "force_newtons has 2 dimensions and a trace is one dimensional"


def test_a_pandas_float64_column_is_read_as_float64():
    pandas = pytest.importorskip("pandas", reason="pandas is not installed")
    frame = pandas.DataFrame({"fp1": [1.0, 2.0, 3.0, 4.0], "fp2": [0.5, 0.5, 0.5, 0.5]},
                             index=[7, 3, 9, 1])
    column = (frame["fp1"] + frame["fp2"])[frame.index != 3]
    assert str(column.dtype) == "float64"
    assert tavrolin.Trial(column, 1000).force_newtons == [1.5, 3.5, 4.5]
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(frame["fp1"].astype("float32"), 1000)
    assert str(caught.value).startswith("force_newtons has dtype float32 and tavrolin reads float64.")


class PolarsLike:
    """A stand-in for a Polars Series where Polars is not installed: a dtype spelt
    Float64 or Int64, nulls kept apart from NaN, an array form that turns nulls
    into NaN as Polars' does, and Polars' own methods (no .astype)."""
    __module__ = "polars.series.series"

    def __init__(self, values, dtype="Float64"):
        self.values, self.dtype = list(values), dtype

    def null_count(self):
        return sum(v is None for v in self.values)

    def __array__(self, dtype=None, copy=None):
        kind = np.float64 if self.dtype == "Float64" else np.int64
        return np.array([NAN if v is None else v for v in self.values], dtype=kind)

    def __iter__(self):
        return iter(self.values)

    def cast(self, dtype):
        return PolarsLike([None if v is None else float(v) for v in self.values], str(dtype))

    def fill_null(self, value):
        return PolarsLike([value if v is None else v for v in self.values], self.dtype)

    def __add__(self, other):
        return PolarsLike([a + b for a, b in zip(self.values, other.values)], self.dtype)


class StandInPolarsModule:
    Float64 = "Float64"


def polars_series(values, dtype="Float64"):
    """A real Polars Series where Polars is installed, else the stand-in."""
    try:
        import polars
    except ImportError:
        return PolarsLike(values, dtype)
    return polars.Series(values, dtype=getattr(polars, dtype))


def polars_module():
    try:
        import polars
    except ImportError:
        return StandInPolarsModule
    return polars


def pandas_series(values, dtype):
    pandas = pytest.importorskip("pandas", reason="pandas is not installed")
    if dtype.endswith("[pyarrow]"):
        pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    return pandas.Series(values, dtype=dtype)


def arrow_array(values):
    pyarrow = pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    return pyarrow.array(values)


class OtherElements:
    """A column of 32-bit integers offering neither .astype nor .cast."""
    dtype = "int32"

    def __iter__(self):
        return iter([1, 2])


# Whatever the library and however its dtype is spelt, samples that are 64-bit
# floats in substance make a trial: a column whose dtype calls them Float64
# or double, one offering only its array form, a big-endian buffer.
@pytest.mark.parametrize("make", [
    lambda: np.array(VALUES, dtype=">f8"),
    lambda: np.array([x for v in VALUES for x in (v, 0.0)], dtype=">f8")[::2],
    lambda: PolarsLike(VALUES),
    lambda: polars_series(VALUES),
    lambda: polars_series([1.0, -3.0, 3.0]) + polars_series([0.5, 1.0, 0.25]),
    lambda: pandas_series(VALUES, "Float64"),
    lambda: pandas_series(VALUES, "double[pyarrow]"),
    lambda: arrow_array(VALUES),
], ids=["big-endian", "big-endian strided", "Polars stand-in", "Polars", "Polars sum",
        "pandas Float64", "pandas double[pyarrow]", "Arrow double"])
def test_float64_in_substance_is_read_whatever_its_spelling(make):
    assert tavrolin.Trial(make(), 1000).force_newtons == VALUES


# A column with nulls, or of another element type, is refused; the advice names
# a method the column has, and following it gives a trace that is read, with
# each null now a sample carrying no number.
@pytest.mark.parametrize("make,message", [
    (lambda: polars_series([1.5, None, 3.25]),
     "force_newtons has dtype Float64 with 1 null, and tavrolin reads float64, where a sample "
     "without a number is NaN. Convert it with .fill_null(float('nan')) so the filling is "
     "recorded as your choice"),
    (lambda: PolarsLike([1.5, None, None]),
     "force_newtons has dtype Float64 with 2 nulls, and tavrolin reads float64, where a sample "
     "without a number is NaN. Convert it with .fill_null(float('nan')) so the filling is "
     "recorded as your choice"),
    (lambda: polars_series([1, 2, 3], "Int64"),
     "force_newtons has dtype Int64 and tavrolin reads float64. Convert it with "
     ".cast(pl.Float64) so the widening is recorded as your choice"),
    (lambda: PolarsLike([1, 2, 3], "Int64"),
     "force_newtons has dtype Int64 and tavrolin reads float64. Convert it with "
     ".cast(pl.Float64) so the widening is recorded as your choice"),
    (lambda: pandas_series([1.5, None, 3.25], "Float64"),
     "force_newtons has dtype Float64 with 1 null, and tavrolin reads float64, where a sample "
     "without a number is NaN. Convert it with .to_numpy('float64', na_value=float('nan')) so "
     "the filling is recorded as your choice"),
    (lambda: pandas_series([1.5, None, 3.25], "double[pyarrow]"),
     "force_newtons has dtype double[pyarrow] with 1 null, and tavrolin reads float64, where "
     "a sample without a number is NaN. Convert it with .to_numpy('float64', "
     "na_value=float('nan')) so the filling is recorded as your choice"),
    (lambda: pandas_series([1, 2, 3], "Int64"),
     "force_newtons has dtype Int64 and tavrolin reads float64. Convert it with "
     ".astype('float64') so the widening is recorded as your choice"),
    (lambda: arrow_array([1.5, None, 3.25]),
     "force_newtons has type double with 1 null, and tavrolin reads float64, where a sample "
     "without a number is NaN. Convert it with .fill_null(float('nan')) so the filling is "
     "recorded as your choice"),
    (lambda: np.array(VALUES, dtype=">f4"),
     "force_newtons has dtype >f4 and tavrolin reads float64. Convert it with .astype('float64') "
     "so the widening is recorded as your choice"),
    (lambda: OtherElements(),
     "force_newtons has dtype int32 and tavrolin reads float64. Convert its samples to 64-bit "
     "floats so the widening is recorded as your choice"),
], ids=["Polars null", "Polars stand-in nulls", "Polars Int64", "Polars stand-in Int64",
        "pandas Float64 null", "pandas double[pyarrow] null", "pandas Int64", "Arrow null",
        "big-endian float32", "no method to name"])
def test_a_column_that_is_not_float64_is_refused_with_advice_it_can_follow(make, message):
    column = make()
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == message
    if "Convert it with " not in message:
        return
    advice = message.split("Convert it with ", 1)[1].split(" so the ", 1)[0]
    followed = eval("column" + advice, {"column": column, "pl": polars_module()})
    samples = tavrolin.Trial(followed, 1000).force_newtons
    assert len(samples) == 3 and samples[0] in (1.0, 1.5)
    if "null" in message:
        assert math.isnan(samples[1])


def without_numbers(samples):
    """The samples with each one carrying no number shown as None, to compare whole."""
    return [None if math.isnan(x) else x for x in samples]


def refused_then_followed(column, message):
    """The sentence a column is refused with, and the samples of a trial made by following
    its advice on that very column."""
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert type(caught.value) is tavrolin.TrialError
    assert str(caught.value) == message
    advice = message.split("Convert it with ", 1)[1].split(" so the ", 1)[0]
    followed = eval("column" + advice, {"column": column, "pl": polars_module()})
    return without_numbers(tavrolin.Trial(followed, 1000).force_newtons)


def widening(subject_type, advice):
    return (f"force_newtons has {subject_type} and tavrolin reads float64. Convert it with "
            f"{advice} so the widening is recorded as your choice")


def missing(subject_type, count, advice, widened=True):
    recorded = "the widening and the filling are" if widened else "the filling is"
    return (f"force_newtons has {subject_type} with {count}, and tavrolin reads float64, where a "
            f"sample without a number is NaN. Convert it with {advice} so {recorded} recorded "
            f"as your choice")


FILLED = ".filled(float('nan'))"


# A masked sample is one the user said has no value: it is missing, whatever
# number lies under the mask, and the advice fills it with NaN (after
# widening, for integers) so a trial reads it as a sample without a number.
@pytest.mark.parametrize("make,message,samples", [
    (lambda: np.ma.masked_greater(np.array([1200.0, 6000.0, 800.0]), 5000),
     missing("dtype float64", "1 masked sample", FILLED, widened=False), [1200.0, None, 800.0]),
    (lambda: np.ma.array(np.array([1200.0, 6000.0, 800.0], dtype=">f8"), mask=[1, 0, 1]),
     missing("dtype >f8", "2 masked samples", FILLED, widened=False), [None, 6000.0, None]),
    (lambda: np.ma.array([1, 2, 3], mask=[0, 1, 0]),
     missing("dtype int64", "1 masked sample", ".astype('float64')" + FILLED), [1.0, None, 3.0]),
    (lambda: np.ma.array([1, 2, 3], dtype=np.int64),
     widening("dtype int64", ".astype('float64')"), [1.0, 2.0, 3.0]),
], ids=["float64 masked", "big-endian masked", "int64 masked", "int64 unmasked"])
def test_a_masked_sample_is_missing(make, message, samples):
    assert refused_then_followed(make(), message) == samples


@pytest.mark.parametrize("column", [
    np.ma.masked_array([1.5, -2.0, 3.25]),
    np.ma.masked_array([1.5, -2.0, 3.25], mask=[False, False, False]),
    np.ma.masked_greater(np.array([1.5, -2.0, 3.25]), 5000),
], ids=["no mask", "mask of none", "nothing above the mask's bound"])
def test_a_masked_array_masking_nothing_is_read(column):
    assert tavrolin.Trial(column, 1000).force_newtons == VALUES


def arrow_of(values, type_name, *arguments):
    pyarrow = pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    return pyarrow.array(values, type=getattr(pyarrow, type_name)(*arguments))


def chunked_of(chunks, type_name):
    pyarrow = pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    return pyarrow.chunked_array(chunks, type=getattr(pyarrow, type_name)())


def decimals(*texts):
    from decimal import Decimal
    return [None if t is None else Decimal(t) for t in texts]


CAST = ".cast('float64')"
# Decimals through their text: the nearest double to each.
DECIMAL_CAST = ".cast('string').cast('float64')"
FILL_NULL = ".fill_null(float('nan'))"


# An Arrow column of another element type is refused with its type and null
# count named, never widened item by item; the advice casts, then fills, and
# Arrow takes it on that very array.
@pytest.mark.parametrize("make,message,samples", [
    (lambda: arrow_of([1, 2, 3], "int64"), widening("type int64", CAST), [1.0, 2.0, 3.0]),
    (lambda: arrow_of([1, None, 3], "int64"),
     missing("type int64", "1 null", CAST + FILL_NULL), [1.0, None, 3.0]),
    (lambda: arrow_of([1, 2, 3], "uint64"), widening("type uint64", CAST), [1.0, 2.0, 3.0]),
    (lambda: arrow_of([None, 2, None], "uint64"),
     missing("type uint64", "2 nulls", CAST + FILL_NULL), [None, 2.0, None]),
    (lambda: arrow_of([1.5, -2.0, 3.25], "float32"), widening("type float", CAST), VALUES),
    (lambda: arrow_of([1.5, None, 3.25], "float32"),
     missing("type float", "1 null", CAST + FILL_NULL), [1.5, None, 3.25]),
    (lambda: arrow_of(np.array(VALUES, dtype=np.float16), "float16"),
     widening("type halffloat", CAST), VALUES),
    (lambda: arrow_of([True, False, True], "bool_"), widening("type bool", CAST),
     [1.0, 0.0, 1.0]),
    (lambda: arrow_of([True, None, False], "bool_"),
     missing("type bool", "1 null", CAST + FILL_NULL), [1.0, None, 0.0]),
    (lambda: arrow_of(decimals("1.5", "-2", "3.25"), "decimal128", 5, 2),
     widening("type decimal128(5, 2)", DECIMAL_CAST), VALUES),
    (lambda: arrow_of(decimals("1.5", None, "3.25"), "decimal128", 5, 2),
     missing("type decimal128(5, 2)", "1 null", DECIMAL_CAST + FILL_NULL), [1.5, None, 3.25]),
    (lambda: chunked_of([[1, 2], [None]], "int64"),
     missing("type int64", "1 null", CAST + FILL_NULL), [1.0, 2.0, None]),
    (lambda: chunked_of([[1.5], [None, 3.25]], "float64"),
     missing("type double", "1 null", FILL_NULL, widened=False), [1.5, None, 3.25]),
    (lambda: chunked_of([[1, 2], [3]], "int64"), widening("type int64", CAST), [1.0, 2.0, 3.0]),
], ids=["int64", "int64 null", "uint64", "uint64 nulls", "float32", "float32 null", "float16",
        "bool", "bool null", "decimal", "decimal null", "chunked int64 null",
        "chunked double null", "chunked int64"])
def test_an_arrow_column_of_another_type_is_refused_with_advice_arrow_takes(make, message,
                                                                            samples):
    assert refused_then_followed(make(), message) == samples


def test_an_arrow_integer_past_two_to_the_53_is_not_made_another_number():
    pyarrow = pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    column = pyarrow.array([2**53 + 1], pyarrow.int64())
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == widening("type int64", CAST)
    # Arrow itself refuses the cast that would change the number.
    with pytest.raises(pyarrow.ArrowInvalid):
        column.cast("float64")


@pytest.mark.parametrize("make", [
    lambda: chunked_of([[1.5], [-2.0, 3.25]], "float64"),
    lambda: chunked_of([[], [1.5, -2.0], [3.25]], "float64"),
    lambda: arrow_of([0.0, 1.5, -2.0, 3.25], "float64").slice(1),
], ids=["chunked", "chunked with an empty chunk", "sliced"])
def test_an_arrow_double_column_without_nulls_is_read(make):
    assert tavrolin.Trial(make(), 1000).force_newtons == VALUES


def pandas_module():
    return pytest.importorskip("pandas", reason="pandas is not installed")


TO_NUMPY = ".to_numpy('float64', na_value=float('nan'))"


# A pandas column is told a call pandas takes on it: astype refuses pd.NA, so
# a column with nulls gets to_numpy.
@pytest.mark.parametrize("make,message,samples", [
    (lambda: pandas_module().Series([1, None, 3], dtype="Int64"),
     missing("dtype Int64", "1 null", TO_NUMPY), [1.0, None, 3.0]),
    (lambda: pandas_module().Series([True, None, False], dtype="boolean"),
     missing("dtype boolean", "1 null", TO_NUMPY), [1.0, None, 0.0]),
], ids=["Int64 null", "boolean null"])
def test_a_pandas_column_is_refused_with_advice_pandas_takes(make, message, samples):
    assert refused_then_followed(make(), message) == samples


def polars():
    return pytest.importorskip("polars", reason="Polars is not installed")


def arrow():
    return pytest.importorskip("pyarrow", reason="pyarrow is not installed")


def not_forces(subject_type, holds):
    return (f"force_newtons has {subject_type}: it holds {holds}, not forces, and tavrolin reads "
            "forces as float64")


def no_call(subject_type, nulls=None):
    if nulls is None:
        return (f"force_newtons has {subject_type} and tavrolin reads float64. Convert its "
                "samples to 64-bit floats so the widening is recorded as your choice")
    return (f"force_newtons has {subject_type} with {nulls}, and tavrolin reads float64, where a "
            "sample without a number is NaN. Convert its samples to 64-bit floats and replace "
            "each missing one with float('nan') so the widening and the filling are recorded as "
            "your choice")


# Dates, times, categories, lists and structs are named for what they are, with
# no call advised: no conversion makes forces of them. Columns whose items may
# be anything (objects, texts) or lose a part (complex numbers) are told what
# to do without a call, since no call is sure to keep their numbers.
@pytest.mark.parametrize("make,message", [
    (lambda: arrow().array([0, 1], arrow().date32()),
     not_forces("type date32[day]", "dates or times")),
    (lambda: arrow().array([0, 1], arrow().time32("s")),
     not_forces("type time32[s]", "dates or times")),
    (lambda: arrow().array([0, 1], arrow().time64("us")),
     not_forces("type time64[us]", "dates or times")),
    (lambda: arrow().array([0, None], arrow().timestamp("s")),
     not_forces("type timestamp[s]", "dates or times")),
    (lambda: arrow().array([[1.0], [2.0]]), not_forces("type list<item: double>", "lists")),
    (lambda: arrow().array([{"a": 1.0}]), not_forces("type struct<a: double>", "structs")),
    (lambda: arrow().array(["a", "b", "a"]).dictionary_encode(),
     not_forces("type dictionary<values=string, indices=int32, ordered=0>", "categories")),
    (lambda: np.array([(1.0,), (2.0,)], dtype=[("a", "f8")]),
     not_forces("dtype [('a', '<f8')]", "structs")),
    (lambda: np.array([1, 2], dtype="datetime64[ns]"),
     not_forces("dtype datetime64[ns]", "dates or times")),
    (lambda: np.array([1, 2], dtype="timedelta64[s]"),
     not_forces("dtype timedelta64[s]", "dates or times")),
    (lambda: polars().Series(["a", "b"], dtype=polars().Categorical),
     not_forces("dtype Categorical", "categories")),
    (lambda: pandas_module().Series(np.array([1, "NaT"], dtype="datetime64[ns]")),
     not_forces("dtype datetime64[ns]", "dates or times")),
    (lambda: pandas_module().Series(np.array([1, "NaT"], dtype="timedelta64[ns]")),
     not_forces("dtype timedelta64[ns]", "dates or times")),
    (lambda: np.array([1.5, None], dtype=object), no_call("dtype object")),
    (lambda: pandas_module().Series([1.5, pandas_module().NA, 3.25], dtype=object),
     no_call("dtype object", "1 null")),
    (lambda: np.array(["1.5", "x"]), no_call("dtype <U3")),
    (lambda: np.array([1 + 1j]), no_call("dtype complex128")),
], ids=["Arrow date32", "Arrow time32", "Arrow time64", "Arrow timestamp", "Arrow list",
        "Arrow struct", "Arrow dictionary", "numpy structured", "numpy datetime64",
        "numpy timedelta64", "Polars Categorical", "pandas datetime NaT", "pandas timedelta NaT",
        "numpy object", "pandas object pd.NA", "numpy text", "numpy complex"])
def test_a_column_of_what_no_call_makes_forces_is_refused_without_a_call(make, message):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(make(), 1000)
    assert str(caught.value) == message


class LabDtype:
    """The dtype of a library this reader knows nothing of: neither a numpy spelling nor a kind."""

    def __init__(self, name):
        self.name = name

    def __str__(self):
        return "lab." + self.name


class TensorLike:
    """A column whose dtype is spelt its own way and that lends only its array form, as a
    tensor does: whether it holds 64-bit floats is asked of that array form."""

    def __init__(self, values, name):
        self.values, self.dtype = values, LabDtype(name)

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self.values, dtype=self.dtype.name)

    def __iter__(self):
        raise AssertionError("a column lending its array form is not read item by item")


def torch_tensor(values, name):
    torch = pytest.importorskip("torch", reason="PyTorch is not installed")
    return torch.tensor(values, dtype=getattr(torch, name))


@pytest.mark.parametrize("make", [
    lambda: TensorLike(VALUES, "float64"),
    lambda: torch_tensor(VALUES, "float64"),
    lambda: torch_tensor([0.0] + VALUES, "float64")[1:],
], ids=["foreign dtype", "torch", "torch sliced"])
def test_a_float64_column_spelt_its_own_way_is_read_through_its_array_form(make):
    assert tavrolin.Trial(make(), 1000).force_newtons == VALUES


@pytest.mark.parametrize("make,message,samples", [
    (lambda: torch_tensor(VALUES, "float32"), widening("dtype torch.float32", ".double()"),
     VALUES),
    (lambda: torch_tensor([1, 2, 3], "int64"), widening("dtype torch.int64", ".double()"),
     [1.0, 2.0, 3.0]),
], ids=["torch float32", "torch int64"])
def test_a_tensor_of_another_type_is_refused_with_advice_it_takes(make, message, samples):
    assert refused_then_followed(make(), message) == samples


def tensor(values, name, **keywords):
    torch = pytest.importorskip("torch", reason="PyTorch is not installed")
    return torch.tensor(values, dtype=getattr(torch, name), **keywords)


def tensor_state(dtype, states, advice=None):
    out = (f"force_newtons is a tensor of dtype torch.{dtype} that {states}, and tavrolin reads "
           "float64 samples held in the CPU's memory")
    if advice is None:
        return out
    out += f". Convert it with {advice}"
    return out + (" so the widening is recorded as your choice" if dtype != "float64" else "")


# A tensor that lends no array form as it is (it requires grad, is sparse, is a
# negated view, or lives off the CPU) is told what it is and each call that
# leaves that state, then the widening; following them reads its numbers. On
# the meta device it has none, and no call is advised.
@pytest.mark.parametrize("make,message,samples", [
    (lambda: tensor(VALUES, "float64", requires_grad=True),
     tensor_state("float64", "requires grad", ".detach()"), VALUES),
    (lambda: tensor(VALUES, "float32", requires_grad=True),
     tensor_state("float32", "requires grad", ".detach().double()"), VALUES),
    (lambda: tensor(VALUES, "bfloat16", requires_grad=True),
     tensor_state("bfloat16", "requires grad", ".detach().double()"), VALUES),
    (lambda: tensor(VALUES, "float64").to_sparse(),
     tensor_state("float64", "is stored as torch.sparse_coo", ".to_dense()"), VALUES),
    (lambda: tensor([1, 2, 3], "int64").to_sparse(),
     tensor_state("int64", "is stored as torch.sparse_coo", ".to_dense().double()"),
     [1.0, 2.0, 3.0]),
    (lambda: tensor(VALUES, "float32").to_sparse().requires_grad_(),
     tensor_state("float32", "requires grad and is stored as torch.sparse_coo",
                  ".detach().to_dense().double()"), VALUES),
    (lambda: pytest.importorskip("torch")._neg_view(tensor([-x for x in VALUES], "float64")),
     tensor_state("float64", "is a negated view", ".resolve_neg()"), VALUES),
    (lambda: tensor(VALUES, "float64").to("meta"), tensor_state("float64", "is on the meta device"),
     None),
], ids=["float64 grad", "float32 grad", "bfloat16 grad", "sparse", "int64 sparse",
        "float32 sparse grad", "negated view", "meta"])
def test_a_tensor_is_told_what_it_is_and_each_call_it_needs(make, message, samples):
    column = make()
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == message
    if samples is not None:
        assert refused_then_followed(column, message) == samples


# The column's own conversion of itself raising is not turned into advice.
class ArrayFormRaising:
    dtype = LabDtype("float32")

    def __array__(self, dtype=None, copy=None):
        raise RuntimeError("Use tensor.detach().numpy() instead.")


def test_an_error_of_the_columns_own_conversion_passes_through():
    with pytest.raises(RuntimeError, match=r"^Use tensor\.detach\(\)\.numpy\(\) instead\.$"):
        tavrolin.Trial(ArrayFormRaising(), 1000)


def test_a_foreign_column_of_another_type_is_refused_with_its_dtype_named():
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(TensorLike([1, 2, 3], "int32"), 1000)
    assert str(caught.value) == (
        "force_newtons has dtype lab.int32 and tavrolin reads float64. Convert its samples to "
        "64-bit floats so the widening is recorded as your choice")


class Raising:
    """An item whose conversion to a float raises."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class IteratesRaising:
    """A float64 column read item by item whose iteration raises after one item."""

    dtype = "float64"

    def __init__(self, error):
        self.error = error

    def __iter__(self):
        yield 1.0
        raise self.error


class IndexRaising:
    """A sequence whose second item cannot be fetched."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise self.error
        return 1.0


class OwnError(Exception):
    pass


# Whatever a column's own Python code raises while its items are read (Ctrl-C,
# running out of memory, an exit, its own error) reaches the caller unchanged;
# only the conversion's complaint about an item that is not a number (a
# TypeError, ValueError or OverflowError) becomes the sentence about what a
# trace must be.
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, OwnError, SystemExit],
                         ids=lambda e: e.__name__)
@pytest.mark.parametrize("column", [
    lambda error: [1.0, Raising(error("raised by the item"))],
    lambda error: IteratesRaising(error("raised by the item")),
    lambda error: IndexRaising(error("raised by the item")),
], ids=["item", "iteration", "index"])
def test_what_a_column_raises_while_its_items_are_read_passes_through(column, error):
    with pytest.raises(error) as caught:
        tavrolin.Trial(column(error), 1000)
    assert type(caught.value) is error
    assert str(caught.value) == "raised by the item"


class MaskCounting:
    """A masked column whose count of masked samples raises."""

    dtype = np.dtype("float64")

    def __init__(self, error):
        self.error = error

    class Mask:
        def __init__(self, error):
            self.error = error

        def sum(self):
            raise self.error

    @property
    def mask(self):
        return MaskCounting.Mask(self.error)

    def filled(self, value):
        return np.array([1.0, value])

    def __array__(self, dtype=None, copy=None):
        return np.array([1.0, 6000.0])


class NullsCounting:
    """A column with nulls whose count of them raises, as isna() or null_count() may."""

    dtype = "Int64"

    def __init__(self, error, how):
        self.error = error
        if how == "isna":
            self.isna = self.raise_it
        else:
            self.null_count = self.raise_it

    def raise_it(self):
        raise self.error

    def __array__(self, dtype=None, copy=None):
        return np.array([1, 2])


# What the column raises while its masked samples or nulls are counted passes
# through too: a count it never gave is no count of none, under which the
# samples it hides would be read.
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, OwnError],
                         ids=lambda e: e.__name__)
@pytest.mark.parametrize("column", [
    lambda error: MaskCounting(error("raised while counting")),
    lambda error: NullsCounting(error("raised while counting"), "isna"),
    lambda error: NullsCounting(error("raised while counting"), "null_count"),
], ids=["mask", "isna", "null_count"])
def test_what_a_column_raises_while_its_missing_samples_are_counted_passes_through(column, error):
    with pytest.raises(error) as caught:
        tavrolin.Trial(column(error), 1000)
    assert type(caught.value) is error
    assert str(caught.value) == "raised while counting"


@pytest.mark.parametrize("column,named", [
    ([1.0, Raising(TypeError("not a number"))],
     f": the item at index 1 is of type {__name__}.Raising, which is not a number"),
    (IteratesRaising(TypeError("not a number")), ""),
    (IndexRaising(TypeError("not a number")), ""),
], ids=["item", "iteration", "index"])
def test_an_item_that_is_not_a_number_is_refused_as_a_trace(column, named):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == SEQUENCE_MESSAGE + named


class MaskedWithoutDtype:
    """A column naming no element type whose own mask hides samples, as numpy.ma's
    does: its numbers, an array form or its items, and the mask beside them."""

    def __init__(self, values, mask, array_form):
        self.values, self.mask = values, np.array(mask)
        if array_form:
            self.__array__ = lambda dtype=None, copy=None: np.asarray(values)

    def filled(self, value):
        return [value if m else v for v, m in zip(self.values, self.mask)]

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        return self.values[i]


# A mask hides samples whatever the object says of its element type, or when
# it names none: the samples under it are missing, and the trial is refused
# rather than read with them.
@pytest.mark.parametrize("array_form,named,advice", [
    (True, "dtype float64", "Replace each missing sample with float('nan') so the filling is"),
    (False, "dtype unknown", "Convert its samples to 64-bit floats and replace each missing one "
                             "with float('nan') so the widening and the filling are"),
], ids=["array form", "items"])
def test_a_mask_hides_samples_of_an_object_without_a_dtype(array_form, named, advice):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(MaskedWithoutDtype([1.0, 6000.0, 3.0], [0, 1, 0], array_form), 1000)
    assert str(caught.value) == (
        f"force_newtons has {named} with 1 masked sample, and tavrolin reads float64, where a "
        f"sample without a number is NaN. {advice} recorded as your choice")
    # Masking nothing, it is read.
    trial = tavrolin.Trial(MaskedWithoutDtype(VALUES, [0, 0, 0], array_form), 1000)
    assert trial.force_newtons == VALUES


def test_samples_matching_the_convention_are_counted_and_kept():
    trial = tavrolin.Trial([0.0, 5.0, NAN, 0.0], 100, sentinel=tavrolin.Sentinel.zero())
    e = trial.exclusions
    assert (e.samples_matching_the_convention, e.samples_carrying_no_number, e.dropped_samples) == (2, 1, 3)
    assert e.sentinel_convention == "zero"
    assert e.reason == ("2 sample(s) read the declared convention and 1 carried no number, all kept "
                        "in place: removing them would shift the time base")
    assert trial.sample_count == 4
    assert repr(trial).endswith("reported_samples=3)")


def test_without_a_convention():
    clean = tavrolin.Trial([1.0, 0.0], 100).exclusions
    assert repr(clean) == ("Exclusions(dropped_samples=0, samples_matching_the_convention=0, "
                           "samples_carrying_no_number=0, sentinel_convention=None, reason=None)")
    gap = tavrolin.Trial([1.0, INF, 0.0], 100).exclusions
    assert gap.reason.startswith("0 sample(s) read the declared convention and 1 carried no number")
    assert gap.sentinel_convention is None


@pytest.mark.parametrize("sentinel,samples,matching,no_number", [
    (tavrolin.Sentinel.zero(), [-0.0, 0.0, 1.0], 2, 0),
    (tavrolin.Sentinel.negative_one(), [-1.0, 1.0, NAN], 1, 1),
    (tavrolin.Sentinel.value(-9999), [-9999.0, -9999.5], 1, 0),
    (tavrolin.Sentinel.value(NAN), [NAN, 1.0], 0, 1),
    (tavrolin.Sentinel.value(INF), [INF, 1.0], 0, 1),
])
def test_matching_is_ieee_equality_on_finite_samples(sentinel, samples, matching, no_number):
    e = tavrolin.Trial(samples, 10, sentinel=sentinel).exclusions
    assert (e.samples_matching_the_convention, e.samples_carrying_no_number) == (matching, no_number)


@pytest.mark.parametrize("sentinel,name", [
    (tavrolin.Sentinel.zero(), "zero"),
    (tavrolin.Sentinel.negative_one(), "negative_one"),
    (tavrolin.Sentinel.value(-9999), "value(-9999)"),
    (tavrolin.Sentinel.value(0.5), "value(0.5)"),
    (tavrolin.Sentinel.value(1e-7), "value(0.0000001)"),
    (tavrolin.Sentinel.value(NAN), "value(NaN)"),
])
def test_sentinel_names(sentinel, name):
    assert sentinel.name == name
    assert repr(sentinel) == f"Sentinel({name})"


def test_acquisition_block():
    empty = tavrolin.Acquisition()
    assert empty.missing == MEMBERS
    assert not empty.is_complete
    assert repr(empty) == ('Acquisition(is_complete=False, missing=["filter_at_capture", "tare_state", '
                           '"plate_natural_frequency_hz", "floor_surface", "firmware_version"])')
    full = tavrolin.Acquisition("", "", 0, "", "")
    assert full.is_complete and full.missing == []
    assert full.plate_natural_frequency_hz == 0.0
    assert repr(full) == "Acquisition(is_complete=True, missing=[])"
    part = tavrolin.Acquisition(filter_at_capture="none", plate_natural_frequency_hz=NAN,
                                firmware_version="2.1")
    assert part.missing == ["tare_state", "floor_surface"]
    assert repr(part) == 'Acquisition(is_complete=False, missing=["tare_state", "floor_surface"])'
    assert (part.filter_at_capture, part.tare_state, part.firmware_version) == ("none", None, "2.1")


def test_a_trial_with_only_an_acquisition_block():
    block = tavrolin.Acquisition("none", "zeroed", 1000, "concrete", "2.1")
    trial = tavrolin.Trial([1.0], 1000, acquisition=block)
    assert trial.acquisition_complete
    assert trial.plate is None
    copy = trial.acquisition
    assert copy is not block
    assert [getattr(copy, m) for m in MEMBERS] == ["none", "zeroed", 1000.0, "concrete", "2.1"]
    partial = tavrolin.Trial([1.0], 1000, acquisition=tavrolin.Acquisition(tare_state="zeroed"))
    assert not partial.acquisition_complete
    assert tavrolin.Trial([1.0], 1000).acquisition is None


def test_docstrings():
    assert tavrolin.Sentinel.__doc__ == 'A value a vendor export writes to mean "no measurement".'
    assert tavrolin.Sentinel.zero.__doc__ == (
        "The convention behind the measured case: a commercial export writes 0.00 to\n"
        "height, time and reactive strength index together.")
    assert tavrolin.Trial.__doc__ == (
        "A single trial: vertical ground reaction force in newtons against a sample rate.")
    assert tavrolin.Trial.acquisition_complete.__doc__ == (
        "True only when a complete acquisition block was supplied.")
    assert tavrolin.Acquisition.__doc__.startswith(
        "The five acquisition facts that are not already on the trial.\n\n"
        "`sample_rate_hz` is the sixth member")
    assert tavrolin.Trial.sample_count.__doc__ is None


# ---------------------------------------------------------------------------
# A trial's block filled from a plate.

FULL = dict(filter_at_capture="none", tare_state="zeroed", plate_natural_frequency_hz=1000,
            floor_surface="concrete", firmware_version="2.1")


def test_a_trial_given_only_a_plate_takes_the_plates_members():
    plate = tavrolin.Plate("lab-a_1", tavrolin.Acquisition(**FULL))
    trial = tavrolin.Trial([1.0], 1000, plate=plate)
    assert trial.acquisition_complete
    assert [getattr(trial.acquisition, m) for m in MEMBERS] == list(FULL.values())
    profile = trial.plate
    assert (profile.name, profile.revision) == ("lab-a_1", plate.revision)
    assert profile.superseded_members == {}
    assert repr(profile) == f"PlateProfile(name='lab-a_1', revision='{plate.revision}', superseded_members={{}})"


def test_the_trials_own_members_win_and_the_plates_are_recorded():
    plate = tavrolin.Plate("p", tavrolin.Acquisition(tare_state="zeroed", plate_natural_frequency_hz=1000,
                                                     firmware_version='v"1"\t'))
    own = tavrolin.Acquisition(tare_state="not zeroed", plate_natural_frequency_hz=1000.0,
                               firmware_version="v2")
    trial = tavrolin.Trial([1.0], 1000, acquisition=own, plate=plate)
    block = trial.acquisition
    assert (block.tare_state, block.plate_natural_frequency_hz, block.firmware_version) == (
        "not zeroed", 1000.0, "v2")
    assert block.missing == ["filter_at_capture", "floor_surface"]
    assert not trial.acquisition_complete
    # Frequencies compare as numbers, so 1000 and 1000.0 supersede nothing.
    assert trial.plate.superseded_members == {"firmware_version": 'v"1"\t', "tare_state": "zeroed"}
    assert repr(trial.plate) == (
        f"PlateProfile(name='p', revision='{plate.revision}', superseded_members="
        '{"firmware_version": "v\\"1\\"\\t", "tare_state": "zeroed"})')
    same = tavrolin.Trial([1.0], 1000, acquisition=tavrolin.Acquisition(tare_state="zeroed"), plate=plate)
    assert same.plate.superseded_members == {}


def test_a_trial_keeps_a_copy_of_its_plate(tmp_path):
    path = tmp_path / "trace.csv"
    path.write_text("1\n2\n")
    plate = tavrolin.Plate("p", tavrolin.Acquisition(**FULL))
    trial = tavrolin.read_force_file(path, sample_rate_hz=100, delimiter=",", force_column=0, plate=plate)
    assert trial.plate.revision == plate.revision and trial.acquisition_complete


def test_plates_stated_from_their_members():
    plate = tavrolin.Plate("lab-a", tavrolin.Acquisition(tare_state="zeroed"))
    # FNV-1a over "tare_state" and "zeroed": the store's worked revision.
    assert plate.revision == "content-dab9b094fa2adade"
    assert plate.path is None and not plate.is_complete
    assert repr(plate) == (
        "Plate(name='lab-a', revision='content-dab9b094fa2adade', is_complete=False, "
        'missing=["filter_at_capture", "plate_natural_frequency_hz", "floor_surface", "firmware_version"])')
    assert tavrolin.Plate("other", tavrolin.Acquisition(tare_state="zeroed")).revision == plate.revision
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.Plate("my plate", tavrolin.Acquisition())
    assert caught.value.named_value == "my plate"
    with pytest.raises(TypeError) as caught:
        tavrolin.Trial([1.0], 1, plate=tavrolin.Acquisition())
    assert caught.value.__notes__ == ["while processing 'plate'"]


# ---------------------------------------------------------------------------
# A column is judged by what it says of itself before any of it is converted.

class LentOnly:
    """A column that names nothing of itself and only lends its array form."""

    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None, copy=None):
        return self.array


# Its shape first: no advice is given that would end in the sentence on dimensions.
# A numpy grid of one column of numbers is told the call that takes the column.
@pytest.mark.parametrize("trace,dimensions", [
    (np.zeros((1, 3), "f4"), 2),
    (np.zeros((3, 1), "f8"), "2 dimensions and a trace is one dimensional. It holds one column: "
     "flatten it with .ravel()"),
    (np.zeros((3, 1), "i8"), "2 dimensions and a trace is one dimensional. It holds one column: "
     "flatten and convert it with .ravel().astype('float64') so the widening is recorded as "
     "your choice"),
    (np.ma.array(np.zeros((3, 1), "i8"), mask=[[0], [1], [0]]), "2 dimensions and a trace is one "
     "dimensional. It holds one column: flatten and convert it with .ravel().astype('float64')"
     ".filled(float('nan')) so the widening and the filling are recorded as your choice"),
    (np.zeros((3, 1), "M8[s]"), 2),
    (np.array(800.0, "f4"), 0),
    (np.ma.array(np.zeros((1, 3), "f4"), mask=[[0, 1, 0]]), 2),
    (LentOnly(np.zeros((1, 3), "f4")), 2),
    (memoryview(np.zeros((2, 2), "i4")), 2),
], ids=["one row of float32", "one column of float64", "one column of int64",
        "one masked column of int64", "one column of dates",
        "float32 of no dimension", "masked row", "lent row", "buffer of int32 rows"])
def test_a_column_of_other_than_one_dimension_is_told_so_before_its_element_type(trace,
                                                                                dimensions):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(trace, 1000)
    if isinstance(dimensions, int):
        dimensions = f"{dimensions} dimensions and a trace is one dimensional"
    assert str(caught.value) == f"force_newtons has {dimensions}"


class BFloat16Column:
    """A CPU bfloat16 column: numpy has no such type, so its array form raises, as a
    tensor's does; its own cast widens it."""
    dtype = "torch.bfloat16"
    shape = (3,)

    def __array__(self, dtype=None, copy=None):
        raise TypeError("Got unsupported ScalarType BFloat16")

    def double(self):
        return np.array(VALUES)

    def astype(self, dtype):
        return np.array(VALUES, dtype=dtype)


def test_an_element_type_is_judged_before_the_array_form_is_asked_for():
    column = BFloat16Column()
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == ("force_newtons has dtype torch.bfloat16 and tavrolin reads float64. "
                                 "Convert it with .astype('float64') so the widening is recorded as "
                                 "your choice")
    assert refused_then_followed(column, str(caught.value)) == VALUES


class ArrowCounting:
    """An Arrow-like column (a type, no dtype) whose count of nulls raises as it is read."""
    type = "double"

    def __init__(self, error):
        self.error = error

    @property
    def null_count(self):
        raise self.error

    def __array__(self, dtype=None, copy=None):
        return np.array([800.0, 0.0, 800.0])


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, OwnError],
                         ids=lambda e: e.__name__)
def test_what_a_count_of_nulls_raises_as_it_is_read_passes_through(error):
    with pytest.raises(error) as caught:
        tavrolin.Trial(ArrowCounting(error("raised while counting")), 1000)
    assert type(caught.value) is error and str(caught.value) == "raised while counting"


def test_a_masked_array_lent_as_an_array_form_hides_its_samples():
    lent = LentOnly(np.ma.array([800.0, 1.0, 800.0, 801.0], mask=[0, 1, 0, 0]))
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(lent, 1000)
    assert str(caught.value) == (
        "force_newtons has dtype float64 with 1 masked sample, and tavrolin reads float64, where a "
        "sample without a number is NaN. Replace each missing sample with float('nan') so the "
        "filling is recorded as your choice")
    assert tavrolin.Trial(LentOnly(np.ma.array(VALUES)), 1000).force_newtons == VALUES


DICTIONARY = "type dictionary<values={}, indices=int32, ordered=0>"


# A dictionary of numbers, as Parquet readers give a column of repeated values,
# is told the one call that decodes it, and keeps its numbers exactly.
@pytest.mark.parametrize("values,message,samples", [
    ([1.5, -2.0, 1.5], (f"force_newtons has {DICTIONARY.format('double')} and tavrolin reads "
                        "float64. Convert it with .cast('float64') so the decoding is recorded as "
                        "your choice"), [1.5, -2.0, 1.5]),
    ([0.1, None, 0.1], (f"force_newtons has {DICTIONARY.format('double')} with 1 null, and "
                        "tavrolin reads float64, where a sample without a number is NaN. Convert "
                        "it with .cast('float64').fill_null(float('nan')) so the decoding and the "
                        "filling are recorded as your choice"), [0.1, None, 0.1]),
    ([3, 1, 3], (f"force_newtons has {DICTIONARY.format('int64')} and tavrolin reads float64. "
                 "Convert it with .cast('float64') so the decoding is recorded as your choice"),
     [3.0, 1.0, 3.0]),
], ids=["double", "double with a null", "int64"])
def test_a_dictionary_of_numbers_is_told_the_call_that_decodes_it(values, message, samples):
    column = arrow().array(values).dictionary_encode()
    assert refused_then_followed(column, message) == samples


class CapsuleOnly:
    """A column lent only through the Arrow PyCapsule interface, as nanoarrow's are."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


# Told by its schema what it holds, before its samples are read; no call is
# advised, since it names no method of its own.
@pytest.mark.parametrize("make,message", [
    (lambda: arrow().array([1.5, -2.0, 3.25]), None),
    (lambda: arrow().array([0.0, 1.5, -2.0, 3.25]).slice(1), None),
    (lambda: arrow().array([1.5, None, 3.25]),
     "force_newtons has type double with 1 null, and tavrolin reads float64, where a sample "
     "without a number is NaN. Replace each missing sample with float('nan') so the filling is "
     "recorded as your choice"),
    (lambda: arrow().array([1, 2], arrow().int16()), no_call("type int16")),
    (lambda: arrow().array(["a", "b"]).dictionary_encode(),
     not_forces("type dictionary<values=string>", "categories")),
    (lambda: arrow().array([0, 1], arrow().date32()), not_forces("type date[tdD]", "dates or times")),
    (lambda: arrow().array([{"a": 1.0}]), not_forces("type struct", "structs")),
], ids=["double", "sliced double", "double with a null", "int16", "dictionary of text", "date",
        "struct"])
def test_a_column_lent_through_arrow_capsules_is_judged_by_its_schema(make, message):
    column = CapsuleOnly(make())
    if message is None:
        assert tavrolin.Trial(column, 1000).force_newtons == VALUES
        return
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == message
