"""An item of a column too large for any 64-bit float, whichever way it is too large
(an int, a whole number an object gives, a Fraction or a Decimal, a numpy long
double, an own __float__ or __index__ refusing with the conversion's own
OverflowError), at the first, a middle or the last place, behind every container
that hands items one by one: it is told that it is too large for a 64-bit float,
with its index and type, and is never told to convert it, which nothing can do.
Numbers that do fit, however close to the edge, are read as numpy reads them."""
import decimal
import fractions
import sys
import warnings

import numpy as np
import pytest

import tavrolin
from sequences import SaysFloat64, SequenceOnly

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
