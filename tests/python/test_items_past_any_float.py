"""An item of a column too large for any 64-bit float, whichever way it is too large
(an int, a whole number an object gives, a Fraction or a Decimal, a numpy long
double, an own __float__ or __index__ refusing with the conversion's own
OverflowError), at the first, a middle or the last place, behind every container
that hands items one by one, in every column of Python objects (numpy's object
arrays, masked or lent, pandas' and Polars' object columns, a buffer of objects) and of
floats wider than 64 bits (numpy's long double, real or complex): it is
told that it is too large for a 64-bit float, with its index and type, in the very words
a list holding it is told, and is never told to convert it, which nothing can do.
Numbers that do fit, however close to the edge, are read as numpy reads them, and a
column holding only such numbers is told to convert them, which can be done."""
import ctypes
import decimal
import fractions
import math
import sys
import warnings

import numpy as np
import pytest

import tavrolin
from sequences import SaysFloat64, SequenceOnly
from test_column_advice import ArrayOnly, advised_call, pd, pl

LARGEST = sys.float_info.max
# The least int that no 64-bit float is nearest to: half a unit in the last place
# past the largest float, which rounds away from it to infinity.
PAST = 2**1024 - 2**970


class Whole(int):
    pass


class GivesIndex:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class IndexOverflows:
    def __index__(self):
        raise OverflowError("no whole number this size")


class FloatOverflows:
    def __float__(self):
        raise OverflowError("no float this size")


class RealPart:
    """A number whose imaginary part is zero and whose real part is an int."""

    imag = 0

    def __init__(self, real):
        self.real = real

    def __float__(self):
        raise AssertionError("the real part is what is converted")


D, F = decimal.Decimal, fractions.Fraction
MODULE = __name__

# Each item too large for a 64-bit float, and the words naming its type.
TOO_LARGE = {
    "int": (10**400, "type int"),
    "negative int": (-(10**400), "type int"),
    "least int past the largest float": (PAST, "type int"),
    "int of a subclass": (Whole(10**400), f"type {MODULE}.Whole"),
    "whole number an __index__ gives": (GivesIndex(10**400), f"type {MODULE}.GivesIndex"),
    "__index__ raising OverflowError": (IndexOverflows(), f"type {MODULE}.IndexOverflows"),
    "__float__ raising OverflowError": (FloatOverflows(), f"type {MODULE}.FloatOverflows"),
    "Fraction": (F(10**400, 3), "type fractions.Fraction"),
    "negative Fraction": (F(-(10**400), 3), "type fractions.Fraction"),
    "Decimal": (D("1e400"), "type decimal.Decimal"),
    "negative Decimal": (D("-1e400"), "type decimal.Decimal"),
    "real part": (RealPart(10**400), f"type {MODULE}.RealPart"),
}
if np.finfo(np.longdouble).maxexp > np.finfo(np.float64).maxexp:
    TOO_LARGE["numpy longdouble"] = (np.longdouble("1e400"), "dtype float128")
    TOO_LARGE["negative numpy longdouble"] = (np.longdouble("-1e400"), "dtype float128")
    TOO_LARGE["numpy clongdouble of no imaginary part"] = (
        np.clongdouble(np.longdouble("1e400")), "dtype complex256")

CONTAINERS = {"list": list, "tuple": tuple, "sequence": SequenceOnly, "said float64": SaysFloat64}


@pytest.mark.parametrize("container", sorted(CONTAINERS))
@pytest.mark.parametrize("place", [0, 1, 2], ids=["first", "middle", "last"])
@pytest.mark.parametrize("kind", sorted(TOO_LARGE))
def test_an_item_too_large_for_a_float_is_told_so(kind, place, container):
    item, named = TOO_LARGE[kind]
    items = [800.0, 801.0]
    items.insert(place, item)
    with warnings.catch_warnings():
        # numpy warns as its long double overflows a float; the warning is no refusal.
        warnings.simplefilter("ignore", RuntimeWarning)
        with pytest.raises(tavrolin.TrialError) as caught:
            tavrolin.Trial(CONTAINERS[container](items), 1000)
    assert str(caught.value) == (f"force_newtons has an item of {named} at index {place}, "
                                 "which is too large for a 64-bit float")


# At the edge: what numpy reads as a float is read as the same float.
FITS = {
    "largest float as an int": int(LARGEST),
    "negative largest float as an int": -int(LARGEST),
    "largest float as a Fraction": F(int(LARGEST)),
    "largest float as a Decimal": D(LARGEST),
    "numpy uint64": np.uint64(2**63),
    "infinity": float("inf"),
    "Decimal infinity": D("-Infinity"),
}


@pytest.mark.parametrize("kind", sorted(FITS))
def test_a_number_at_the_edge_is_read_as_numpy_reads_it(kind):
    items = [800.0, FITS[kind]]
    assert tavrolin.Trial(items, 1000).force_newtons == np.asarray(items, dtype=float).tolist()


def object_array(items):
    # Element by element, so that no item is taken for a sequence of its own.
    array = np.empty(len(items), dtype=object)
    for i, item in enumerate(items):
        array[i] = item
    return array


def spread(items):
    array = object_array([x for item in items for x in (item, 0.0)])
    return array[::2]


def py_objects(items):
    return (ctypes.py_object * len(items))(*items)


class SaysFloat64Lending(ArrayOnly):
    """A column that says it holds 64-bit floats and lends another array form."""

    dtype = "float64"

    @property
    def shape(self):
        return self.array.shape


# Every way a column of Python objects can arrive, each handing `items` in order.
# (Arrow keeps no Python objects, and an array interface of objects is read as no
# column.) A library that is not installed adds no containers.
OBJECT_COLUMNS = {
    "numpy object": object_array,
    "numpy object strided": spread,
    "numpy object reversed": lambda items: object_array(items[::-1])[::-1],
    "numpy object masked, masking none": lambda items: np.ma.array(object_array(items)),
    "numpy object masked, a sample after it masked":
        lambda items: np.ma.array(object_array(items + [0.0]), mask=[0] * len(items) + [1]),
    "array form of numpy object": lambda items: ArrayOnly(object_array(items)),
    "array form of numpy object masked, a sample after it masked": lambda items: ArrayOnly(
        np.ma.array(object_array(items + [0.0]), mask=[0] * len(items) + [1])),
    "said float64, lending numpy object masked": lambda items: SaysFloat64Lending(
        np.ma.array(object_array(items + [0.0]), mask=[0] * len(items) + [1])),
    "ctypes objects": py_objects,
    "memoryview of objects": lambda items: memoryview(py_objects(items)),
    "memoryview of objects strided":
        lambda items: memoryview(py_objects([x for item in items for x in (item, 0.0)]))[::2],
    "memoryview of objects reversed": lambda items: memoryview(py_objects(items[::-1]))[::-1],
}
if pd is not None:
    OBJECT_COLUMNS["pandas object"] = lambda items: pd.Series(object_array(items), dtype=object)
    OBJECT_COLUMNS["pandas object labelled, reversed"] = lambda items: pd.Series(
        object_array(items[::-1]), index=[10 * i for i in range(len(items))], dtype=object).iloc[::-1]
if pl is not None:
    OBJECT_COLUMNS["Polars Object"] = lambda items: pl.Series(list(items), dtype=pl.Object)

ABSENT = [pytest.param(None, None, None, id=f"{name} absent",
                       marks=pytest.mark.skip(reason=f"{name} is not installed: no columns of it"))
          for name, module in [("pandas", pd), ("polars", pl)] if module is None]

# Items that are no number at all: a column of objects holding one is told to
# convert its samples, as before, whatever its other items are.
NOT_NUMBERS = {"None": None, "text": "801", "complex": 800 + 1j}


def refusal(column):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            trial = tavrolin.Trial(column, 1000)
        except tavrolin.TrialError as refused:
            return str(refused)
    return trial


# Each item too large for any float, at each place of a column of objects in each
# container, is told in the very words a list holding the same items is told; an
# item that fits, or is no number, leaves the column told to convert its samples,
# and where it holds only numbers that fit, converting each as told (float(x))
# gives each sample exactly and ends in a trial of them.
@pytest.mark.parametrize("container,kind,place", [
    *[pytest.param(c, k, p, id=f"{c}-{k}-{p}") for c in sorted(OBJECT_COLUMNS)
      for k in sorted(TOO_LARGE) + sorted(FITS) + sorted(NOT_NUMBERS) for p in [0, 1, 2]],
    *ABSENT])
def test_a_column_of_objects_is_told_what_a_list_is_told_of_an_item_past_any_float(
        container, kind, place):
    item = {**{k: v for k, (v, _) in TOO_LARGE.items()}, **FITS, **NOT_NUMBERS}[kind]
    items = [800.0, 801.0]
    items.insert(place, item)
    told = refusal(OBJECT_COLUMNS[container](items))
    if kind in TOO_LARGE:
        assert told == refusal(list(items))
        return
    # The column is told of as a whole, naming no item.
    assert "Convert its samples to 64-bit floats" in told and " at index " not in told
    if kind in FITS:
        # The sentence a column of only ordinary numbers gets in the same container.
        assert told == refusal(OBJECT_COLUMNS[container]([800.0, 801.0, 802.0]))
        floats = [float(x) for x in items]
        assert floats == items
        assert tavrolin.Trial(floats, 1000).force_newtons == floats


WIDER = np.finfo(np.longdouble).maxexp > np.finfo(np.float64).maxexp


def wide(dtype):
    return lambda items: np.array(items, dtype=dtype)


# Every way a column of floats wider than 64 bits arrives, each holding `items` in
# order; none where numpy's long double is a 64-bit float.
WIDE_COLUMNS = {} if not WIDER else {
    "numpy longdouble": wide(np.longdouble),
    "numpy longdouble strided": lambda items: np.repeat(np.array(items, np.longdouble), 2)[::2],
    "numpy longdouble masked, a sample after it masked":
        lambda items: np.ma.array(np.array(items + [0], np.longdouble), mask=[0] * len(items) + [1]),
    "array form of numpy longdouble": lambda items: ArrayOnly(np.array(items, np.longdouble)),
    "array form of numpy longdouble masked, a sample after it masked": lambda items: ArrayOnly(
        np.ma.array(np.array(items + [0], np.longdouble), mask=[0] * len(items) + [1])),
    "said float64, lending numpy longdouble masked": lambda items: SaysFloat64Lending(
        np.ma.array(np.array(items + [0], np.longdouble), mask=[0] * len(items) + [1])),
    "numpy clongdouble": wide(np.clongdouble),
}
if WIDER and pd is not None:
    WIDE_COLUMNS["pandas longdouble"] = lambda items: pd.Series(np.array(items, np.longdouble))

WIDE_ITEMS = {"past any float": "1e400", "negative past any float": "-1e400",
              "largest float": repr(LARGEST), "infinity": "inf"}


# A column of wider floats holding one past the largest 64-bit float is told it in
# the very words a list of the column's own items is told; one holding only floats
# that fit is told to convert them, and the call it is told, made as written, gives
# each sample exactly.
@pytest.mark.parametrize("container,kind,place", [
    *[pytest.param(c, k, p, id=f"{c}-{k}-{p}") for c in sorted(WIDE_COLUMNS)
      for k in sorted(WIDE_ITEMS) for p in [0, 1, 2]],
    *([] if WIDER else [pytest.param(None, None, None, id="long double absent", marks=pytest.mark.skip(
        reason="this machine's long double is a 64-bit float: no wider floats"))])])
def test_a_column_of_wider_floats_is_told_what_a_list_is_told_of_an_item_past_any_float(
        container, kind, place):
    items = [800, 801]
    items.insert(place, np.longdouble(WIDE_ITEMS[kind]))
    column = WIDE_COLUMNS[container](items)
    told = refusal(column)
    held = list(np.asarray(column))[:len(items)]
    if kind.endswith("past any float"):
        assert told == refusal(held)
        return
    advice = advised_call(told)
    if advice is None:
        assert "Convert its samples to 64-bit floats" in told
        return
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        followed = eval("column" + advice, {"column": column})
    samples = tavrolin.Trial(followed, 1000).force_newtons
    # (A sample the column masks is missing.)
    assert samples[:len(items)] == [float(x) for x in held]
    assert all(math.isnan(x) for x in samples[len(items):])


class OwnError(Exception):
    pass


class Raising:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error("raised by the item")


class ObjectsIterating:
    """A column that says it holds objects and iterates `items`, then raises `error`
    where one is given."""

    dtype = np.dtype(object)

    def __init__(self, items, error=None):
        self.items, self.error, self.shape = items, error, (len(items) + 1,)

    def __iter__(self):
        yield from self.items
        if self.error is not None:
            raise self.error("raised by the column")


class ObjectsOnly:
    """A column that says it holds objects and offers nothing to iterate."""

    dtype = np.dtype(object)
    shape = (3,)


OBJECTS = "force_newtons has dtype object and tavrolin reads float64. " \
          "Convert its samples to 64-bit floats so the widening is recorded as your choice"


# What a column of objects or its items raise while the items are looked over passes
# as raised; the conversion's own complaint that it cannot be iterated (a TypeError,
# ValueError or OverflowError) leaves the column told as a whole, as before.
@pytest.mark.parametrize("make,raised", [
    (lambda: object_array([800.0, Raising(KeyboardInterrupt)]), KeyboardInterrupt),
    (lambda: object_array([800.0, Raising(OwnError)]), OwnError),
    (lambda: memoryview(py_objects([800.0, Raising(MemoryError)])), MemoryError),
    (lambda: ObjectsIterating([800.0], KeyboardInterrupt), KeyboardInterrupt),
    (lambda: ObjectsIterating([800.0], OwnError), OwnError),
    (lambda: ObjectsIterating([800.0], ValueError), OBJECTS),
    (lambda: ObjectsIterating([800.0, None, 10**400]),
     "force_newtons has an item of type int at index 2, which is too large for a 64-bit float"),
    (ObjectsOnly, OBJECTS),
], ids=["item's Ctrl-C", "item's own error", "item in a buffer out of memory",
        "iteration's Ctrl-C", "iteration's own error", "iteration's ValueError", "iterated",
        "no items to iterate"])
def test_what_looking_over_a_column_of_objects_meets(make, raised):
    if isinstance(raised, str):
        assert refusal(make()) == raised
        return
    with pytest.raises(raised) as caught:
        tavrolin.Trial(make(), 1000)
    assert type(caught.value) is raised


# A place of a buffer of objects holding none (ctypes leaves a place never set so)
# is no item past any float; those after it are looked over.
def test_a_place_of_a_buffer_of_objects_holding_none_is_passed_over():
    column = (ctypes.py_object * 3)()
    column[2] = 10**400
    assert refusal(memoryview(column)) == ("force_newtons has an item of type int at index 2, "
                                           "which is too large for a 64-bit float")


class Turncoat:
    """A buffer that lends objects until its `turn`th request, and from then on whole
    numbers, which are no object's address, in the same place (or a second place)."""

    def __init__(self, turn, numbers):
        self.turn, self.asked = turn, 0
        self.objects = py_objects([800.0, 10**400])
        self.numbers = numbers

    def __buffer__(self, flags):
        self.asked += 1
        return memoryview(self.objects if self.asked < self.turn else self.numbers)


# A buffer is read as objects only where the very request it is read from says it
# holds objects, of the size of an address, in one dimension, whichever request
# the exporter turns at: else it is told as a whole, or as what it says it is.
@pytest.mark.skipif(sys.version_info < (3, 12), reason="a class lends a buffer from Python from 3.12 on")
@pytest.mark.parametrize("turn", [1, 2, 3, 4, 5])
@pytest.mark.parametrize("numbers", [
    np.array([8, 16], dtype=np.intp), np.array([8, 16], dtype=np.int32),
    np.array([[8, 16]], dtype=np.intp), py_objects([800.0, 1.0]),
    memoryview(np.array([8, 16], dtype=np.intp)).cast("B").cast("L", shape=[1, 2]),
    (ctypes.py_object * 2 * 1)((ctypes.py_object * 2)(10**400, 800.0))],
    ids=["addresses as numbers", "half addresses", "two dimensions", "objects that fit",
         "addresses in two dimensions", "objects in two dimensions"])
def test_a_buffer_is_read_as_objects_only_where_it_says_so(turn, numbers):
    told = refusal(Turncoat(turn, numbers))
    assert isinstance(told, str)
    # Only the objects it lends in one dimension are items a sentence names.
    assert " at index " not in told or told == (
        "force_newtons has an item of type int at index 1, which is too large for a 64-bit float")
