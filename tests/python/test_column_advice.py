"""Every element type, shape and container the column libraries on this machine offer,
and the same columns behind each way a column can arrive without a library (an array
form, numpy's array interface, a buffer, Arrow capsules, a plain sequence), each given
to a trial: it is read with the source's numbers, or refused; where the refusal advises
calls, those calls are made on that very object, as written, and the trial made of what
they return holds the source's numbers with each missing value missing. A column of
other than one dimension is told so and nothing else; what a column's own attributes
raise while it is judged passes as raised. A library that is not installed adds no
columns, and is reported as a skipped row."""
import ctypes
import datetime
import decimal
import fractions
import importlib
import math
import sys
import warnings

import numpy as np
import pytest

import tavrolin
from sequences import SaysFloat64, SequenceOnly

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
    # No call of Polars is known to give each decimal's nearest double: none is told.
    yield ("Polars Decimal", lambda: pl.Series(["1.5", "2", None], dtype=pl.Decimal(5, 2)), None)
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
    # Decimals whose nearest doubles Arrow's own cast to float64 misses.
    values = [decimal.Decimal("738.55"), None, decimal.Decimal("-0.07")]
    for kind in [pa.decimal128(7, 2), pa.decimal256(40, 2)] + (
            [pa.decimal32(7, 2), pa.decimal64(7, 2)] if hasattr(pa, "decimal32") else []):
        yield (f"Arrow {kind} inexact", lambda k=kind: pa.array(values, k), [738.55, None, -0.07])
    for kind in [pa.decimal128(7, 2), pa.decimal256(40, 2)]:
        yield (f"Arrow {kind} inexact dictionary",
               lambda k=kind: pa.chunked_array([pa.array(values, k).dictionary_encode()]),
               [738.55, None, -0.07])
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


class Dims:
    """A column of other than one dimension: refused with the sentence naming them, no call
    advised, whatever its element type."""

    def __init__(self, count):
        self.count = count

    def __repr__(self):
        return f"Dims({self.count})"


class Raises:
    """A column whose own code raises this while it is judged or read: it passes as raised."""

    def __init__(self, error):
        self.error = error

    def __repr__(self):
        return f"Raises({self.error.__name__})"


SHAPES = [((), 0), ((1, 4), 2), ((4, 1), 2), ((2, 2), 2), ((2, 1, 2), 3)]


def numpy_shapes():
    # Every element type is judged for its shape first: advice that cannot
    # end in a trial is no advice.
    for name in ["float64", "float32", "float16", "int32", "uint8", "bool", "complex128",
                 "datetime64[s]", ">f8", "U3"]:
        for shape, dims in SHAPES:
            size = int(np.prod(shape)) if shape else 1
            values = np.arange(1, size + 1) if not name.startswith("U") else ["1"] * size
            array = np.array(values, dtype=name).reshape(shape)
            # A grid of one column of numbers is told the call that takes it, then
            # judged as that column.
            want = Dims(dims)
            if shape == (4, 1) and array.dtype.kind in "fiub":
                want = [float(v) for v in array.ravel()]
            yield f"numpy {name} shape {shape}", lambda a=array: a, want
            yield f"numpy {name} shape {shape} masked", lambda a=array: np.ma.array(a), want
            if shape == (4, 1) and array.dtype.kind in "fiub":
                # One sample masked: the one call flattens, converts and fills.
                mask = np.array([[0], [1], [0], [0]])
                yield (f"numpy {name} shape {shape} one sample masked",
                       lambda a=array, m=mask: np.ma.array(a, mask=m),
                       [want[0], None] + want[2:])


class ArrayOnly:
    """A column that describes nothing and only lends its array form."""

    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None, copy=None):
        return self.array


class InterfaceOnly:
    """A column that describes itself by numpy's array interface alone."""

    def __init__(self, array):
        self.array = array
        self.__array_interface__ = array.__array_interface__


class ArrowArrayOnly:
    """A column that lends itself only through the Arrow PyCapsule interface, as an array."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


class ArrowStreamOnly:
    """A column that lends itself only through the Arrow PyCapsule interface, as a stream."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_stream__(self, requested_schema=None):
        return self.array.__arrow_c_stream__(requested_schema)


def numpy_protocols():
    # The same columns behind each way a column can arrive without naming a dtype.
    cases = [("float64", NUMBERS, NUMBERS), ("float32", NUMBERS, None), ("int64", NUMBERS, None),
             ("uint16", NUMBERS, None), ("bool", [True, False], None), ("float16", NUMBERS, None),
             (">f8", NUMBERS, NUMBERS), ("complex64", NUMBERS, None),
             ("datetime64[s]", [1, 2], None)]
    for name, values, expected in cases:
        for shape_name, reshape, want in [("", lambda a: a, expected),
                                          (" 2-D", lambda a: a.reshape(1, -1), Dims(2)),
                                          (" 0-D", lambda a: a[0].reshape(()), Dims(0))]:
            array = reshape(np.array(values, dtype=name))
            # An object naming no method of its own is refused with no call to make.
            yield f"__array__ {name}{shape_name}", lambda a=array: ArrayOnly(a), want
            yield (f"__array_interface__ {name}{shape_name}", lambda a=array: InterfaceOnly(a),
                   want)
            if array.dtype.kind not in "Mm":
                # A buffer naming no dtype is a sequence of the numbers its format gives.
                # (float16 excepted: a memoryview cannot index it).
                items = ([float(v) for v in values]
                         if array.dtype.kind in "fiub" and name != "float16" else None)
                yield (f"buffer {name}{shape_name}", lambda a=array: memoryview(a),
                       items if array.ndim == 1 else want)
            if array.ndim == 1:
                # Items that turn themselves into floats, as numpy's scalars do.
                yield (f"sequence {name}", lambda a=array: list(a),
                       [float(v) for v in values] if array.dtype.kind in "fiubc" else None)
    # A masked array lent as an array form hides the same samples as itself.
    masked = np.ma.array([800.0, 1.0, 800.0, 801.0], mask=[0, 1, 0, 0])
    yield "__array__ masked float64", lambda: ArrayOnly(masked), None
    yield ("__array__ masked nothing", lambda: ArrayOnly(np.ma.array(NUMBERS)), NUMBERS)
    yield "sequence of lists", lambda: [[1.0, 2.0]], None
    yield "table of one column", lambda: TableLike(np.array([NUMBERS]).T), Dims(2)


class TableLike(ArrayOnly):
    """A table of columns, as a data frame is: a shape, but no one element type, and a
    stream of Arrow records it is not read through."""

    @property
    def shape(self):
        return self.array.shape

    def __arrow_c_stream__(self, requested_schema=None):
        raise AssertionError("a table is judged by its shape before it is converted")


class Fails:
    """A column whose description or conversion raises, by attribute: what it raised passes."""

    def __init__(self, error, where, base):
        self.error, self.where, self.base = error, where, base

    def __getattr__(self, name):
        if name == self.where:
            raise self.error("raised by the column")
        return getattr(self.base, name)


class BFloat16Like:
    """A column of bfloat16, which numpy has no type for: its array form raises, as a
    tensor's does, and its own cast widens it."""
    dtype = "bfloat16"
    shape = (4,)

    def __array__(self, dtype=None, copy=None):
        raise TypeError("Got unsupported ScalarType BFloat16")

    def astype(self, dtype):
        return np.array(NUMBERS, dtype=dtype)


class ArrowLike:
    """An Arrow-like column (a type and a count of nulls, no dtype) whose count raises."""

    def __init__(self, error):
        self.error = error
        self.type = "double"

    @property
    def null_count(self):
        raise self.error("raised by the column")

    def __array__(self, dtype=None, copy=None):
        return np.array([800.0, 0.0, 800.0])


class OwnError(Exception):
    pass


def raising_columns():
    for error in [KeyboardInterrupt, MemoryError, OwnError, ValueError, TypeError]:
        e = error.__name__
        yield f"Arrow-like null_count raises {e}", lambda e=error: ArrowLike(e), Raises(error)
        # Each description is asked of a column that has the others to give.
        float32 = np.array(NUMBERS, dtype="float32")
        for where, base in [("dtype", float32), ("mask", float32), ("shape", float32),
                            ("null_count", float32), ("isna", float32),
                            ("__array__", ArrayOnly(np.array(NUMBERS))),
                            ("__array_interface__", InterfaceOnly(np.array(NUMBERS)))]:
            yield (f"{where} raises {e}", lambda e=error, w=where, b=base: Fails(e, w, b),
                   Raises(error))
    yield "bfloat16 without an array form", BFloat16Like, NUMBERS


def skipped(library, reason):
    return pytest.param(f"{library} absent", None, None,
                        marks=pytest.mark.skip(reason=reason), id=f"{library} absent")


def absent_libraries():
    for name, module in [("pandas", pd), ("polars", pl), ("pyarrow", pa), ("torch", torch)]:
        if module is None:
            yield skipped(name, f"{name} is not installed: its columns are not generated")


def arrow_more():
    if pa is None:
        return
    floats = pa.array(NUMBERS * 2).dictionary_encode()
    yield "Arrow dictionary of double", lambda: floats, NUMBERS * 2
    yield ("Arrow dictionary of double with a null",
           lambda: pa.array(WITH_NULL).dictionary_encode(), WITH_NULL)
    yield ("Arrow dictionary of int64", lambda: pa.array([1, 2, 4, 8, 1]).dictionary_encode(),
           NUMBERS + [1.0])
    yield ("Arrow dictionary chunked",
           lambda: pa.chunked_array([pa.array(NUMBERS).dictionary_encode()]), NUMBERS)
    yield "Arrow dictionary of string", lambda: pa.array(["a", "b", "a"]).dictionary_encode(), None
    yield "Arrow decimal256", lambda: pa.array([1, 2], pa.decimal256(40, 2)), [1.0, 2.0]
    for name, make, expected in [("double", lambda: pa.array(NUMBERS), NUMBERS),
                                 ("double null", lambda: pa.array(WITH_NULL), None),
                                 ("int32", lambda: pa.array([1, 2], pa.int32()), None),
                                 ("string", lambda: pa.array(["1"]), None),
                                 ("dictionary", lambda: floats, None),
                                 ("timestamp", lambda: pa.array([0], pa.timestamp("s")), None)]:
        yield f"__arrow_c_array__ {name}", lambda m=make: ArrowArrayOnly(m()), expected
        yield (f"__arrow_c_stream__ {name}",
               lambda m=make: ArrowStreamOnly(pa.chunked_array([m()])), expected)
    yield ("__arrow_c_stream__ chunks",
           lambda: ArrowStreamOnly(pa.chunked_array([NUMBERS[:1], [], NUMBERS[1:]])), NUMBERS)


class DescribedAs:
    """A column that describes its samples as it pleases (a dtype, or an Arrow type and a
    count of nulls) and lends `array` as its array form."""

    def __init__(self, array, **said):
        self.array = array
        self.__dict__.update(said)

    def __array__(self, dtype=None, copy=None):
        return self.array


def masked_array_forms():
    # A mask is looked for in every array form, whatever the object says of itself:
    # the numbers under it are no forces.
    hidden = np.ma.array([800.0, 1.0, 800.0, 801.0], mask=[0, 1, 0, 0])
    for said in [dict(dtype="float64", shape=(4,)), dict(dtype=np.dtype("float64"), shape=(4,)),
                 dict(dtype=np.dtype(">f8")), dict(type="double", null_count=0),
                 dict(type="double[pyarrow]", null_count=0), dict(dtype="mystery")]:
        yield (f"said {said} lending a masked array", lambda s=said: DescribedAs(hidden, **s), None)
        yield (f"said {said} lending a masked array masking none",
               lambda s=said: DescribedAs(np.ma.array(NUMBERS), **s), NUMBERS)


def torch_more():
    if torch is None:
        return
    for shape, dims in SHAPES:
        size = int(np.prod(shape)) if shape else 1
        for name in ["float64", "float32", "bfloat16"]:
            kind = getattr(torch, name)
            t = torch.arange(1, size + 1, dtype=kind).reshape(shape)
            yield f"torch {name} shape {shape}", lambda t=t: t, Dims(dims)
            if shape:
                yield f"torch {name} shape {shape} sparse", lambda t=t: t.to_sparse(), Dims(dims)


def pandas_more():
    if pd is None:
        return
    yield "pandas category of floats", lambda: pd.Series(NUMBERS, dtype="category"), NUMBERS
    yield ("pandas category of floats with a null",
           lambda: pd.Series(WITH_NULL, dtype="category"), WITH_NULL)
    yield "pandas category of text", lambda: pd.Series(["a", "b"], dtype="category"), None
    # A table names its shape, though no one element type.
    yield "pandas frame of one column", lambda: pd.DataFrame({"f": NUMBERS}), Dims(2)


LONGDOUBLE_WIDER = np.finfo(np.longdouble).nmant > np.finfo(np.float64).nmant


def item_kinds():
    # Each kind of item a sequence may hold, with the floats it is read as: only
    # where each item equals a 64-bit float exactly; else it is refused.
    c = np.complex128
    d, f = decimal.Decimal, fractions.Fraction
    yield "numpy complex128", [c(800 + 1j), c(801 + 1j), c(802 - 1j)], None
    yield "numpy complex64", [np.complex64(800 + 1j)] * 3, None
    yield "numpy clongdouble", [np.clongdouble(800 + 1j)] * 3, None
    yield "numpy complex128 real", [c(800), c(801), c(802)], [800.0, 801.0, 802.0]
    yield "numpy complex imaginary NaN", [c(complex(800, math.nan))], None
    yield "complex", [800 + 1j, 801 + 1j], None
    yield "complex real", [800 + 0j, 801 + 0j], [800.0, 801.0]
    yield "float and complex", [800.0, 800 + 1j, 801.0], None
    yield "float and numpy complex", [800.0, c(800 + 1j), 801.0], None
    yield "Decimal exact", [d("800.5"), d("-2"), d("NaN")], [800.5, -2.0, None]
    yield "Decimal inexact", [d("800.5"), d("0.1")], None
    yield "Decimal sNaN", [d("800.5"), d("sNaN")], None
    yield "Decimal negative sNaN", [d("-sNaN")], None
    yield "None", [800.0, None], None
    yield "datetime", [800.0, datetime.datetime(2026, 1, 1)], None
    yield "text", [800.0, "801"], None
    yield "Fraction exact", [f(1, 2), f(-3, 4)], [0.5, -0.75]
    yield "Fraction inexact", [f(1, 2), f(1, 3)], None
    yield "bool", [True, False, True], [1.0, 0.0, 1.0]
    yield "numpy bool", [np.bool_(True), np.bool_(False)], [1.0, 0.0]
    yield "int exact", [800, -(2**53)], [800.0, -(2.0**53)]
    yield "int inexact", [800, 2**53 + 1], None
    yield "numpy int64 inexact", [np.int64(2**53 + 1)], None
    yield "numpy uint64 inexact", [np.uint64(2**64 - 1)], None
    yield "numpy float32", [np.float32(0.1), np.float32("nan")], [float(np.float32(0.1)), None]
    yield "numpy float16", [np.float16(0.1)], [float(np.float16(0.1))]
    yield ("numpy longdouble", [np.longdouble(1) + np.longdouble(2) ** -60],
           None if LONGDOUBLE_WIDER else [1.0])
    for unit in ["ns", "us", "s", "D", "M", "Y"]:
        yield f"numpy datetime64[{unit}]", [np.datetime64(1, unit)] * 2, None
        yield f"numpy timedelta64[{unit}]", [np.timedelta64(1, unit)] * 2, None
    yield "numpy datetime64 NaT", [np.datetime64("NaT", "ns")], None
    yield "float and numpy timedelta64", [800.0, np.timedelta64(1, "ns")], None


def sequence_items():
    # Every kind behind every container that names no element type, and behind
    # one that says float64 whatever it holds.
    for kind, items, expected in item_kinds():
        for container, wrap in [("list", list), ("tuple", tuple), ("sequence", SequenceOnly),
                                ("said float64", SaysFloat64)]:
            yield (f"{container} of {kind}", lambda i=items, w=wrap: w(list(i)), expected)


def objects_past_any_float():
    # A column of objects holding an item no 64-bit float holds is told that item,
    # with no call: no conversion of its samples could make it one.
    for name, item in [("int", 10**400), ("Decimal", decimal.Decimal("-1e400")),
                       ("Fraction", fractions.Fraction(10**400, 3))]:
        items = [800.0, item]
        yield (f"numpy object with an {name} past any float",
               lambda i=items: np.array(i, dtype=object), None)
        yield (f"memoryview of objects with an {name} past any float",
               lambda i=items: memoryview((ctypes.py_object * len(i))(*i)), None)
        if pd is not None:
            yield (f"pandas object with an {name} past any float",
                   lambda i=items: pd.Series(i, dtype=object), None)
        if pl is not None:
            yield (f"Polars Object with an {name} past any float",
                   lambda i=items: pl.Series(i, dtype=pl.Object), None)


COLUMNS = [*numpy_columns(), *pandas_columns(), *polars_columns(), *arrow_columns(),
           *torch_columns(), *numpy_shapes(), *numpy_protocols(), *raising_columns(),
           *arrow_more(), *torch_more(), *pandas_more(), *sequence_items(), *masked_array_forms(),
           *objects_past_any_float()]


COMPLEX_WARNING = getattr(np, "exceptions", np).ComplexWarning


def samples_of(trial):
    return [None if math.isnan(x) else x for x in trial.force_newtons]


# A column either reads as its numbers, or is refused; advice, where given, is
# followed on that very column and ends in a trial with the source's numbers
# and each missing value missing. A column whose samples are not numbers (dates,
# texts, categories, lists, structs, complex numbers) is never read and never
# told a call. A column of other than one dimension is told so, with no call.
# What the column's own code raises passes as raised, and nothing else does.
# A sequence's items are each read as the 64-bit float they equal, or refused:
# none loses an imaginary part, a date, or digits a 64-bit float cannot hold.
@pytest.mark.parametrize("name,make,expected",
                         [*COLUMNS, *absent_libraries()],
                         ids=[c[0] for c in COLUMNS] + [p.id for p in absent_libraries()])
def test_advice_followed_on_the_column_gives_its_numbers(name, make, expected):
    column = make()
    if isinstance(expected, Raises):
        with pytest.raises(expected.error) as caught:
            tavrolin.Trial(column, 1000)
        assert type(caught.value) is expected.error
        return
    try:
        # No imaginary part is dropped on the way, even with numpy's warning of it.
        with warnings.catch_warnings():
            warnings.simplefilter("error", COMPLEX_WARNING)
            trial = tavrolin.Trial(column, 1000)
    except tavrolin.TrialError as refused:
        message = str(refused)
    else:
        assert isinstance(expected, list) and samples_of(trial) == expected
        return
    if isinstance(expected, Dims):
        assert message == (f"force_newtons has {expected.count} dimensions and a trace is one "
                           "dimensional")
        return
    # Advice is one step: followed once, as written, it ends in a trial (a grid's
    # one column is taken and converted by the same calls).
    advice = advised_call(message)
    if advice is None:
        assert expected is None, message
        return
    assert expected is not None, message
    column = eval("column" + advice, {"column": column, "pl": pl})
    try:
        trial = tavrolin.Trial(column, 1000)
    except tavrolin.TrialError as refused:
        raise AssertionError(f"advice followed ends in no trial: {message} -> {refused}")
    assert samples_of(trial) == expected, message


def advised_call(message):
    for lead in ["Convert it with ", "flatten it with ", "flatten and convert it with "]:
        if lead in message:
            return message.split(lead, 1)[1].split(" so the ", 1)[0]
    return None


class Exporter:
    """A column that lends its samples through the buffer protocol alone and
    raises `error` for its first `failures` requests."""

    def __init__(self, error, failures):
        self.error, self.failures, self.asked = error, failures, 0

    def __buffer__(self, flags):
        self.asked += 1
        if self.asked <= self.failures:
            raise self.error("raised by the exporter")
        return memoryview(np.array(NUMBERS))


# What an exporter raises while lending its buffer passes on as raised, asked
# once: an interrupt or a failure of memory is no buffer the column lacks, and
# a request made again would lose it to a second answer.
@pytest.mark.skipif(sys.version_info < (3, 12), reason="a class lends a buffer from Python from 3.12 on")
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
@pytest.mark.parametrize("failures", [1, 1000])
def test_what_a_buffer_exporter_raises_passes_asked_once(error, failures):
    column = Exporter(error, failures)
    with pytest.raises(error, match="raised by the exporter"):
        tavrolin.Trial(column, 1000)
    assert column.asked == 1


@pytest.mark.skipif(sys.version_info < (3, 12), reason="a class lends a buffer from Python from 3.12 on")
def test_a_buffer_lent_from_python_is_read_exactly():
    assert samples_of(tavrolin.Trial(Exporter(KeyboardInterrupt, 0), 1000)) == NUMBERS


SEQUENCE = "force_newtons must be a float64 buffer such as a numpy array, or a sequence of floats"


class Unconvertible:
    def __float__(self):
        raise TypeError("no float of this")


class Refusing:
    """An item whose __float__ refuses with the conversion's own ValueError."""

    def __float__(self):
        raise ValueError("no float of this")


class NoIndex:
    """An item that says it is a whole number and refuses to give it."""

    def __index__(self):
        raise TypeError("no whole number of this")


# An item that is no number, or that no 64-bit float holds, is named by its
# place and its type, whichever container holds it; the conversion's own
# complaint (a signalling NaN's ValueError) is no error of the caller's.
@pytest.mark.parametrize("items,sentence", [
    ([800.0, None], SEQUENCE + ": the item at index 1 is of type NoneType, which is not a number"),
    ([800.0, 801.0, datetime.datetime(2026, 1, 1)],
     SEQUENCE + ": the item at index 2 is of type datetime.datetime, which is not a number"),
    ([datetime.date(2026, 1, 1)],
     SEQUENCE + ": the item at index 0 is of type datetime.date, which is not a number"),
    (["800"], SEQUENCE + ": the item at index 0 is of type str, which is not a number"),
    ([decimal.Decimal("sNaN")],
     SEQUENCE + ": the item at index 0 is of type decimal.Decimal, which is not a number"),
    ([800.0, Unconvertible()], SEQUENCE + ": the item at index 1 is of type "
     f"{__name__}.Unconvertible, which is not a number"),
    ([800.0, 800 + 1j], "force_newtons has an item of type complex at index 1 and tavrolin reads "
     "float64. Convert its samples to 64-bit floats so the widening is recorded as your choice"),
    ([fractions.Fraction(10**400, 3)], "force_newtons has an item of type fractions.Fraction at "
     "index 0, which is too large for a 64-bit float"),
    ([800.0, np.datetime64(1, "s")], "force_newtons has an item of dtype datetime64[s] at index 1: "
     "it holds dates or times, not forces, and tavrolin reads forces as float64"),
    ([800.0, Refusing()], SEQUENCE + ": the item at index 1 is of type "
     f"{__name__}.Refusing, which is not a number"),
    ([800.0, NoIndex()], SEQUENCE + ": the item at index 1 is of type "
     f"{__name__}.NoIndex, which is not a number"),
    ([800.0, np.ma.masked], SEQUENCE + ": the item at index 1 is of type "
     "numpy.ma.core.MaskedConstant, which is not a number"),
    ([800.0, np.array([801.0, 802.0])],
     SEQUENCE + ": the item at index 1 is of type numpy.ndarray, which is not a number"),
    ([800.0, np.array(801.0)],
     SEQUENCE + ": the item at index 1 is of type numpy.ndarray, which is not a number"),
    ([800.0, 10**400], "force_newtons has an item of type int at index 1, which is too large "
     "for a 64-bit float"),
], ids=["None", "datetime", "date", "text", "sNaN", "own TypeError", "complex", "past any float",
        "datetime64", "own ValueError", "whole number refused", "masked", "array",
        "array of no dimension", "int past any float"])
@pytest.mark.parametrize("container", [list, tuple, SequenceOnly, SaysFloat64],
                         ids=["list", "tuple", "sequence", "said float64"])
def test_an_item_is_named_by_its_place_and_type(items, sentence, container):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(container(list(items)), 1000)
    assert str(caught.value) == sentence


EXAMPLE = __import__("pathlib").Path(__file__).resolve().parents[2] / "examples" / "sample-cmj-1000hz.txt"


# An Arrow decimal column is told the call that gives the nearest double to
# each decimal: the very numbers the file reader gives for the same text, at
# every scale, where Arrow's own cast to float64 misses hundreds of them.
@pytest.mark.skipif(pa is None, reason="pyarrow is not installed: no Arrow decimal to make")
@pytest.mark.parametrize("scale", [0, 1, 2, 3, 4, 6, -1])
def test_advice_on_a_decimal_column_gives_the_file_readers_numbers(scale, tmp_path):
    quantum = decimal.Decimal(1).scaleb(-scale)
    texts = [str(decimal.Decimal(t).quantize(quantum)) for t in EXAMPLE.read_text().split()]
    path = tmp_path / "decimals.txt"
    path.write_text("\n".join(texts) + "\n")
    from_file = tavrolin.read_force_file(str(path), sample_rate_hz=1000, delimiter="\0",
                                         force_column=0).force_newtons
    for kind in [pa.decimal128(20, scale), pa.decimal256(40, scale)]:
        column = pa.array([decimal.Decimal(t) for t in texts], kind)
        with pytest.raises(tavrolin.TrialError) as caught:
            tavrolin.Trial(column, 1000)
        advice = advised_call(str(caught.value))
        assert advice is not None, str(caught.value)
        followed = tavrolin.Trial(eval("column" + advice, {"column": column}), 1000).force_newtons
        assert followed == from_file, (kind, sum(a != b for a, b in zip(followed, from_file)))


class InterfaceSays:
    """A column that describes itself by a hand-made array interface alone."""

    def __init__(self, interface):
        self.__array_interface__ = interface


HELD = np.array([800.0, 801.0, 802.0])

# Every field of an array interface malformed in every way found, one at a time
# (None: the field left out), over an interface of three float64 samples that
# reads as they are.
MALFORMED_INTERFACES = [
    ("typestr", None), ("typestr", 8), ("typestr", "<f"), ("typestr", "<f8x"), ("typestr", "|f8"),
    ("typestr", "<f8\ud800"), ("typestr", "<f" + "9" * 12), ("typestr", b"<f8"),
    ("shape", None), ("shape", [3]), ("shape", ("3",)), ("shape", (3.0,)), ("shape", (None,)),
    ("shape", (-1,)), ("shape", (2**70,)), ("shape", (-2**70,)),
    ("data", None), ("data", 5), ("data", ()), ("data", ("x", False)), ("data", (None, False)),
    ("data", (4.5, False)), ("data", (-8, False)), ("data", (2**70, False)),
    ("data", (-2**70, False)), ("data", (0, False)), ("data", [HELD.ctypes.data, False]),
    ("strides", ("8",)), ("strides", (8.0,)), ("strides", (8, 8)), ("strides", [8]),
    ("strides", (2**70,)), ("strides", (-2**70,)), ("strides", (-2**63,)), ("strides", ()),
    ("mask", np.zeros(3, bool)), ("mask", "x"),
]


# An array interface malformed in any field is told the module's sentence: no
# error of the interpreter's conversion, no read of memory it does not give.
# The samples' address is named, not shown, in its case's id: it differs from
# one process to the next, and every worker of a run must collect the same tests.
@pytest.mark.parametrize("field,value", MALFORMED_INTERFACES,
                         ids=["data=[the samples' address, False]" if (f, type(v)) == ("data", list)
                              else f"{f}={v!r}" for f, v in MALFORMED_INTERFACES])
def test_a_malformed_array_interface_is_told_the_sentence(field, value):
    interface = dict(HELD.__array_interface__)
    if value is None:
        del interface[field]
    else:
        interface[field] = value
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(InterfaceSays(interface), 1000)
    assert str(caught.value).startswith(("force_newtons must be a float64 buffer such as a numpy "
                                         "array, or a sequence of floats",
                                         "force_newtons has dtype ")), str(caught.value)
    # The same interface, made whole again, reads as it is.
    assert tavrolin.Trial(InterfaceSays(dict(HELD.__array_interface__)), 1000).force_newtons == [
        800.0, 801.0, 802.0]
