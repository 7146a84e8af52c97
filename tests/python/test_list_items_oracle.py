"""A list's or a tuple's items are each read as the 64-bit float they equal, bit for bit
what float() gives of them (the number a float or an int holds, whatever its own
__float__ or __index__ says), or the first that equals none is refused in the very
words its kind is told, wherever it stands: Python's own floats and ints, read without
any library, before and after items of every other kind, which convert themselves.
What an item's own code raises passes as raised. The lists are drawn from a seeded
generator over a table of item kinds, so every run tries the same lists."""
import decimal
import fractions
import gc
import random
import struct
import sys

import numpy as np
import pytest

import tavrolin
from test_items_past_any_float import OwnError, Raising

LARGEST = sys.float_info.max
D, F = decimal.Decimal, fractions.Fraction


class FloatSays(float):
    """A float whose own __float__ says another number."""

    def __float__(self):
        return 1.5


class IntSays(int):
    """An int whose own __index__ and __float__ say other numbers."""

    def __index__(self):
        return 7

    def __float__(self):
        return 9.0


class Float(float):
    pass


class FloatUnequal(float):
    """A float whose own equality says it equals nothing."""

    def __eq__(self, other):
        return False

    __hash__ = float.__hash__


def any_double(rng):
    """Any 64-bit pattern: NaNs with their payloads, infinities, subnormals, -0.0."""
    return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]


def finite_double(rng):
    while True:
        x = any_double(rng)
        if x - x == 0.0:
            return x


def exact_large_int(rng):
    return rng.choice([-1, 1]) * rng.getrandbits(53) * 2 ** rng.randint(1, 971)


def held(x):
    """The 64-bit float an item equals: a float's or an int's own number, else float()."""
    if isinstance(x, float):
        return float.__float__(x)
    if isinstance(x, int):
        return int.__float__(x)
    if isinstance(x, complex):
        return float(x.real)
    return float(x)


def value(make):
    return make, "value"


def refused(make, template):
    return make, template


CONVERT = ("force_newtons has an item of {} at index {{}} and tavrolin reads float64. Convert "
           "its samples to 64-bit floats so the widening is recorded as your choice")
TOO_LARGE = "force_newtons has an item of {} at index {{}}, which is too large for a 64-bit float"
NOT_A_NUMBER = ("force_newtons must be a float64 buffer such as a numpy array, or a sequence of "
                "floats: the item at index {{}} is of type {}, which is not a number")

# Each kind of item: how one is made, and what it reads as (its value, a refusal's
# words with its index to fill in, or what it raises). Python's own float and int
# come first, the kinds a list of numbers mostly holds.
KINDS = {
    "float": value(any_double),
    "float of a few digits": value(lambda rng: round(rng.uniform(-3000, 3000), rng.randint(0, 4))),
    "int": value(lambda rng: rng.randint(-(2**53), 2**53)),
    "int past 2**53, exact": value(exact_large_int),
    "int, the largest float": value(lambda rng: rng.choice([1, -1]) * int(LARGEST)),
    "int past 2**53, inexact": refused(lambda rng: 2**53 + 2 * rng.randint(0, 2**40) + 1,
                                       CONVERT.format("type int")),
    "int past any float": refused(lambda rng: rng.choice([1, -1]) * 10 ** rng.randint(309, 400),
                                  TOO_LARGE.format("type int")),
    "bool": value(lambda rng: rng.choice([True, False])),
    "float of a subclass": value(lambda rng: Float(any_double(rng))),
    "float of a subclass with its own __float__": value(lambda rng: FloatSays(finite_double(rng))),
    "float of a subclass with its own __eq__": value(lambda rng: FloatUnequal(any_double(rng))),
    "int of a subclass with its own __index__ and __float__":
        value(lambda rng: IntSays(rng.randint(-(2**53), 2**53))),
    "numpy float64": value(lambda rng: np.float64(any_double(rng))),
    "numpy float32": value(lambda rng: np.float32(finite_double(rng) % 1e30)),
    "numpy int64": value(lambda rng: np.int64(rng.randint(-(2**53), 2**53))),
    "numpy uint8": value(lambda rng: np.uint8(rng.randint(0, 255))),
    "numpy bool": value(lambda rng: np.bool_(rng.choice([True, False]))),
    "numpy int64 inexact": refused(lambda rng: np.int64(2**53 + 1), CONVERT.format("dtype int64")),
    "Decimal exact": value(lambda rng: D(finite_double(rng))),
    "Decimal inexact": refused(lambda rng: D("0.1"), CONVERT.format("type decimal.Decimal")),
    "Decimal past any float": refused(lambda rng: D("-1e400"), TOO_LARGE.format("type decimal.Decimal")),
    "Fraction exact": value(lambda rng: F(finite_double(rng))),
    "Fraction inexact": refused(lambda rng: F(1, 3), CONVERT.format("type fractions.Fraction")),
    "complex of no imaginary part": value(lambda rng: complex(finite_double(rng), 0)),
    "complex": refused(lambda rng: complex(1, 1), CONVERT.format("type complex")),
    "None": refused(lambda rng: None, NOT_A_NUMBER.format("NoneType")),
    "text": refused(lambda rng: "800", NOT_A_NUMBER.format("str")),
    "__float__ raising OverflowError":
        refused(lambda rng: Raising(OverflowError), TOO_LARGE.format(f"type {Raising.__module__}.Raising")),
    "__float__ raising TypeError":
        refused(lambda rng: Raising(TypeError), NOT_A_NUMBER.format(f"{Raising.__module__}.Raising")),
    "__float__ raising KeyboardInterrupt": (lambda rng: Raising(KeyboardInterrupt), KeyboardInterrupt),
    "__float__ raising its own error": (lambda rng: Raising(OwnError), OwnError),
}
NUMBERS = ["float", "float of a few digits", "int", "int past 2**53, exact"]


def generated_list(rng):
    """Mostly Python's own numbers, with now and then an item of any kind anywhere."""
    count = rng.choice([1, 2, 3, 8, 40])
    other = rng.random() < 0.8
    kinds = [rng.choice(list(KINDS)) if other and rng.random() < 0.15 else rng.choice(NUMBERS)
             for _ in range(count)]
    return kinds, [KINDS[kind][0](rng) for kind in kinds]


def expected(kinds, items):
    """What reading the items gives: their values' bits, or the first refusal's words, or
    what the first item raising raises."""
    for index, (kind, item) in enumerate(zip(kinds, items)):
        outcome = KINDS[kind][1]
        if isinstance(outcome, type):
            return ("raised", outcome, "raised by the item")
        if outcome != "value":
            return ("refused", outcome.format(index))
    return bits(held(x) for x in items)


def read(column):
    # What an item raises is caught too, so that a slip that reads past a refusal
    # to an interrupt fails the case rather than stopping the run.
    try:
        return bits(tavrolin.Trial(column, 1000).force_newtons)
    except tavrolin.TrialError as refused:
        return ("refused", str(refused))
    except (KeyboardInterrupt, OwnError) as error:
        return ("raised", type(error), str(error))


def bits(values):
    return [struct.pack("<d", x).hex() for x in values]


# Every kind is drawn in some run: at least once behind Python's own numbers.
SEEDS = range(60)


@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
@pytest.mark.parametrize("seed", SEEDS)
def test_each_item_reads_as_float_gives_it_or_is_refused_as_its_kind(seed, container):
    rng = random.Random(seed)
    for _ in range(40):
        kinds, items = generated_list(rng)
        assert read(container(items)) == expected(kinds, items), kinds


def test_the_generator_draws_every_kind_after_pythons_own_numbers():
    after = set()
    for seed in SEEDS:
        rng = random.Random(seed)
        for _ in range(40):
            kinds, _ = generated_list(rng)
            for i, kind in enumerate(kinds):
                if i > 0 and kinds[i - 1] in NUMBERS:
                    after.add(kind)
    assert after == set(KINDS)


class ClearsWhenCollected:
    """Garbage in a cycle that empties `target` when the collector frees it."""

    def __init__(self, target):
        self.target, self.cycle = target, self

    def __del__(self):
        self.target.clear()


# A list the collector empties while its items are read (an int past 2**53 makes
# objects as it is compared with its float): the item being read stays whole, and
# the next place, gone, is told as raised, as a sequence's missing item is.
@pytest.mark.skipif(sys.version_info >= (3, 12), reason="from 3.12 on the collector runs between "
                    "bytecodes only, never inside a call reading a list of numbers")
def test_a_list_emptied_while_it_is_read_is_told_its_missing_item():
    # Another thread of the process (a worker's own) may make objects, and so run the collector,
    # before the read begins: the list is then empty when it is read, and refused as such, and the
    # try is made again.
    for _ in range(20):
        # Exact floats, each compared: the collector runs among their comparisons.
        items = [2**60 + 2**8 * k for k in range(2000)]
        threshold = gc.get_threshold()
        gc.collect()
        raised = None
        try:
            gc.set_threshold(1)
            ClearsWhenCollected(items)
            tavrolin.Trial(items, 1000)
        except (IndexError, tavrolin.TrialError) as error:
            raised = error
        finally:
            gc.set_threshold(*threshold)
        assert items == []
        if not isinstance(raised, tavrolin.TrialError):
            break
        assert str(raised) == "trace is empty"
    assert isinstance(raised, IndexError) and str(raised) == "list index out of range"
