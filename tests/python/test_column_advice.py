"""Every element type and container the column libraries on this machine offer, each
given to a trial: it is read with the source's numbers, or refused; where the refusal
advises calls, those calls are made on that very object, as written, and the trial made
of what they return holds the source's numbers with each missing value missing. A
library that is not installed adds no columns."""
import importlib
import math

import numpy as np
import pytest

import tavrolin

NUMBERS = [1.0, 2.0, 4.0, 8.0]
WITH_NULL = [1.0, None, 4.0, 8.0]


def optional(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


pd = optional("pandas")
pl = optional("polars")
pa = optional("pyarrow")
torch = optional("torch")


def numpy_columns():
    for name in ["bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                 "float16", "float32", "longdouble", ">f4", ">i8", "<i2"]:
        values = [True, False, True, True] if name == "bool" else NUMBERS
        array = np.array(values, dtype=name)
        expected = [float(v) for v in values]
        yield f"numpy {name}", lambda a=array: a, expected
        yield f"numpy {name} strided", lambda a=np.repeat(array, 2): a[::2], expected
        yield (f"numpy {name} masked", lambda a=array: np.ma.array(a, mask=[0, 1, 0, 0]),
               [expected[0], None] + expected[2:])
        yield f"numpy {name} masking none", lambda a=array: np.ma.array(a), expected
    yield "numpy float64", lambda: np.array(NUMBERS), NUMBERS
    for name, values in [("complex128", [1 + 1j] * 4), ("datetime64[ns]", [1, 2, 4, 8]),
                         ("timedelta64[ns]", [1, 2, 4, 8]), ("U3", ["1.5", "2", "x", "4"]),
                         ("S3", [b"1", b"2", b"4", b"8"]), ("object", [1.5, None, 4.0, 8.0]),
                         ("[('a', 'f8')]", [(1.0,), (2.0,), (4.0,), (8.0,)])]:
        dtype = eval(name) if name.startswith("[") else name
        yield f"numpy {name}", lambda v=values, d=dtype: np.array(v, dtype=d), None
    if pd is not None:
        yield "numpy object with pd.NA", lambda: np.array([1.0, pd.NA, 4.0], dtype=object), None


def pandas_columns():
    if pd is None:
        return
    for dtype, values in [("int64", NUMBERS), ("float32", NUMBERS), ("Int64", WITH_NULL),
                          ("Int8", NUMBERS), ("UInt32", WITH_NULL), ("Float64", WITH_NULL),
                          ("Float32", NUMBERS), ("boolean", [True, None, False, True]),
                          ("Sparse[float64]", NUMBERS), ("Sparse[int64]", NUMBERS)]:
        expected = [None if v is None else float(v) for v in values]
        series = pd.Series(values, dtype=dtype)
        yield f"pandas {dtype}", lambda s=series: s, expected
        yield (f"pandas {dtype} filtered", lambda s=series: s[s.index != 0].iloc[::-1],
               expected[1:][::-1])
    if pa is not None:
        for dtype, values in [("int64[pyarrow]", WITH_NULL), ("double[pyarrow]", WITH_NULL),
                              ("float[pyarrow]", NUMBERS), ("bool[pyarrow]", [True, False, None, True])]:
            expected = [None if v is None else float(v) for v in values]
            yield f"pandas {dtype}", lambda v=values, d=dtype: pd.Series(v, dtype=d), expected
        yield ("pandas timestamp[ns][pyarrow]",
               lambda: pd.Series(pd.to_datetime([1, 2, None], unit="s")).astype(
                   "timestamp[ns][pyarrow]"), None)
    yield "pandas object numbers", lambda: pd.Series(NUMBERS, dtype=object), None
    yield "pandas object with pd.NA", lambda: pd.Series([1.5, pd.NA, 4.0], dtype=object), None
    yield "pandas string", lambda: pd.Series(["1", None, "2"], dtype="string"), None
    yield "pandas category", lambda: pd.Series(NUMBERS, dtype="category"), None
    yield "pandas datetime", lambda: pd.Series(pd.to_datetime([1, None, 3], unit="s")), None
    yield "pandas timedelta", lambda: pd.Series(pd.to_timedelta([1, None, 3], unit="s")), None
    yield "pandas period", lambda: pd.Series(pd.period_range("2020", periods=3, freq="D")), None
    yield "pandas interval", lambda: pd.Series(pd.interval_range(0, 3)), None


def polars_columns():
    if pl is None:
        return
    for dtype in ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
                  "Float32", "Float64"]:
        kind = getattr(pl, dtype)
        yield f"Polars {dtype}", lambda k=kind: pl.Series(NUMBERS, dtype=k, strict=False), NUMBERS
        yield (f"Polars {dtype} nulls", lambda k=kind: pl.Series(WITH_NULL, dtype=k, strict=False),
               WITH_NULL)
        yield (f"Polars {dtype} sliced", lambda k=kind: pl.Series([0.0] + NUMBERS, dtype=k, strict=False)[1:],
               NUMBERS)
    yield ("Polars Boolean nulls", lambda: pl.Series([True, None, False], dtype=pl.Boolean),
           [1.0, None, 0.0])
    yield ("Polars Decimal", lambda: pl.Series(["1.5", "2", None], dtype=pl.Decimal(5, 2)),
           [1.5, 2.0, None])
    yield "Polars Null", lambda: pl.Series([None, None], dtype=pl.Null), [None, None]
    yield "Polars String", lambda: pl.Series(["1", "x"]), None
    yield "Polars Categorical", lambda: pl.Series(["1", "2"], dtype=pl.Categorical), None
    yield "Polars Enum", lambda: pl.Series(["a", "b"], dtype=pl.Enum(["a", "b"])), None
    yield "Polars Date", lambda: pl.Series([0, 1], dtype=pl.Int32).cast(pl.Date), None
    yield "Polars Datetime", lambda: pl.Series([0, None], dtype=pl.Int64).cast(pl.Datetime), None
    yield "Polars Duration", lambda: pl.Series([0, 1], dtype=pl.Int64).cast(pl.Duration), None
    yield "Polars Time", lambda: pl.Series([0, 1], dtype=pl.Int64).cast(pl.Time), None
    yield "Polars List", lambda: pl.Series([[1.0], [2.0]]), None
    yield "Polars Array", lambda: pl.Series([[1.0, 2.0]], dtype=pl.Array(pl.Float64, 2)), None
    yield "Polars Struct", lambda: pl.Series([{"a": 1.0}, {"a": 2.0}]), None
    yield "Polars Binary", lambda: pl.Series([b"1", b"2"]), None


def arrow_columns():
    if pa is None:
        return
    for name in ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                 "float32", "float64"]:
        kind = getattr(pa, name)()
        yield f"Arrow {name}", lambda k=kind: pa.array(NUMBERS, k), NUMBERS
        yield f"Arrow {name} nulls", lambda k=kind: pa.array(WITH_NULL, k), WITH_NULL
        yield f"Arrow {name} sliced", lambda k=kind: pa.array([0.0] + NUMBERS, k).slice(1), NUMBERS
        yield (f"Arrow {name} chunked", lambda k=kind: pa.chunked_array([NUMBERS[:1], WITH_NULL[1:]], k),
               WITH_NULL)
    yield ("Arrow float16", lambda: pa.array(np.array(NUMBERS, dtype=np.float16), pa.float16()),
           NUMBERS)
    yield "Arrow bool", lambda: pa.array([True, None, False]), [1.0, None, 0.0]
    yield ("Arrow decimal", lambda: pa.array([1, None, 4], pa.decimal128(5, 2)), [1.0, None, 4.0])
    yield "Arrow null", lambda: pa.nulls(3), [None, None, None]
    for name, make in [("string", lambda: pa.array(["1", "2"])),
                       ("large_string", lambda: pa.array(["1", "2"], pa.large_string())),
                       ("binary", lambda: pa.array([b"1", b"2"])),
                       ("date32", lambda: pa.array([0, 1], pa.date32())),
                       ("date64", lambda: pa.array([0, 86400000], pa.date64())),
                       ("time32", lambda: pa.array([0, 1], pa.time32("s"))),
                       ("time64", lambda: pa.array([0, 1], pa.time64("us"))),
                       ("timestamp", lambda: pa.array([0, None], pa.timestamp("s"))),
                       ("duration", lambda: pa.array([0, 1], pa.duration("s"))),
                       ("list", lambda: pa.array([[1.0], [2.0]])),
                       ("large_list", lambda: pa.array([[1.0]], pa.large_list(pa.float64()))),
                       ("fixed_size_list", lambda: pa.array([[1.0]], pa.list_(pa.float64(), 1))),
                       ("struct", lambda: pa.array([{"a": 1.0}])),
                       ("dictionary", lambda: pa.array([1.0, 2.0]).dictionary_encode()),
                       ("month_day_nano_interval",
                        lambda: pa.array([(1, 2, 3)], pa.month_day_nano_interval()))]:
        yield f"Arrow {name}", make, None


def torch_columns():
    if torch is None:
        return
    for name in ["float16", "bfloat16", "float32", "float64", "int8", "int16", "int32", "int64",
                 "uint8", "bool"]:
        kind = getattr(torch, name)
        values = [True, False, True, True] if name == "bool" else NUMBERS
        expected = [float(v) for v in values]
        yield f"torch {name}", lambda k=kind, v=values: torch.tensor(v, dtype=k), expected
        yield (f"torch {name} strided", lambda k=kind, v=values: torch.tensor(v * 2, dtype=k)[::2],
               [float(v) for v in (values * 2)[::2]])
        yield (f"torch {name} sparse", lambda k=kind, v=values: torch.tensor(v, dtype=k).to_sparse(),
               expected)
        yield (f"torch {name} meta", lambda k=kind, v=values: torch.tensor(v, dtype=k).to("meta"),
               None)
        if kind.is_floating_point:
            yield (f"torch {name} grad",
                   lambda k=kind: torch.tensor(NUMBERS, dtype=k, requires_grad=True), NUMBERS)
            yield (f"torch {name} grad sparse",
                   lambda k=kind: torch.tensor(NUMBERS, dtype=k).to_sparse().requires_grad_(),
                   NUMBERS)
            yield (f"torch {name} negated view",
                   lambda k=kind: torch._neg_view(torch.tensor([-x for x in NUMBERS], dtype=k)),
                   NUMBERS)
    yield "torch complex64", lambda: torch.tensor([1 + 1j] * 3, dtype=torch.complex64), None


COLUMNS = [*numpy_columns(), *pandas_columns(), *polars_columns(), *arrow_columns(),
           *torch_columns()]


def samples_of(trial):
    return [None if math.isnan(x) else x for x in trial.force_newtons]


# A column either reads as its numbers, or is refused; advice, where given, is
# followed on that very column and ends in a trial with the source's numbers
# and each missing value missing. A column whose samples are not numbers (dates,
# texts, categories, lists, structs, complex numbers) is never read and never
# told a call.
@pytest.mark.parametrize("name,make,expected", COLUMNS, ids=[c[0] for c in COLUMNS])
def test_advice_followed_on_the_column_gives_its_numbers(name, make, expected):
    column = make()
    try:
        trial = tavrolin.Trial(column, 1000)
    except tavrolin.TrialError as refused:
        message = str(refused)
    except (TypeError, ValueError, RuntimeError, NotImplementedError):
        return  # the column's own conversion refused, as it raised it: no advice given
    else:
        assert expected is not None and samples_of(trial) == expected
        return
    if "Convert it with " not in message:
        return
    assert expected is not None, message
    advice = message.split("Convert it with ", 1)[1].split(" so the ", 1)[0]
    followed = eval("column" + advice, {"column": column, "pl": pl})
    assert samples_of(tavrolin.Trial(followed, 1000)) == expected, message
