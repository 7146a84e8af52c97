"""A column of text is refused at once. Every kind of column whose items are looked
over for one past the largest 64-bit float (numpy's object arrays, strided, masked or
lent, its long doubles, pandas' object, str, string and category columns, Polars'
Object and String, a buffer of Python objects, a list) is refused with the sentence a
short column of the same kind gets, however long it is, and with no item converted
past its first text, none of a column that says it holds texts or categories, and no
long double but the one told: counted by the items' own conversions and by the
columns' own hands, never by a clock. Ctrl-C stops a long look over a column whose
items run no line of Python, within the bound a user calls prompt."""
import io
import os
import signal
import subprocess

import numpy as np
import pytest

import tavrolin
from test_column_advice import pa, pd, pl
from test_items_past_any_float import OBJECT_COLUMNS, object_array, py_objects, refusal
from children import Child
from waiting import Moment, moment, stopped_promptly, until

LONG = 3000


class Counted:
    """A number, 800, that counts each time it is converted."""

    conversions = 0

    def __float__(self):
        Counted.conversions += 1
        return 800.0


class Hands:
    """The items a column of a counting class below has handed out."""

    handed = 0


def counting(base):
    """A subclass of a column class that counts each item it hands out, iterated or
    taken by its index."""

    class CountingColumn(base):
        def __iter__(self):
            for item in super().__iter__():
                Hands.handed += 1
                yield item

        def __getitem__(self, key):
            if isinstance(key, (int, np.integer)):
                Hands.handed += 1
            return super().__getitem__(key)

    CountingColumn.__name__ = f"Counting{base.__name__}"
    return CountingColumn


# Columns of objects: the first text stops the look, and the numbers after it, each
# a Counted, are never converted; the stray cell at the end is never reached.
def cells(n):
    return ["800.5", *[Counted() for _ in range(n)], "see notes"]


TEXT_FIRST = {**OBJECT_COLUMNS, "list": list, "tuple": tuple}

# Columns that say they hold texts or categories, or categories of numbers: no item
# is handed out at all. Each takes the texts a file's column with a stray cell holds.
SAID = {}
if pd is not None:
    Series = counting(pd.Series)
    SAID["pandas string"] = lambda texts: Series(texts, dtype="string")
    SAID["pandas category"] = lambda texts: Series(texts, dtype="category")
    SAID["pandas category of numbers"] = lambda texts: Series(
        [float(x) if x != "see notes" else None for x in texts], dtype="category")
    SAID["pandas str"] = lambda texts: Series(texts, dtype=str)
    if pa is not None:
        SAID["pandas string[pyarrow]"] = lambda texts: Series(texts, dtype="string[pyarrow]")
    SAID["pandas read from a file"] = lambda texts: pd.read_csv(
        io.StringIO("force\n" + "\n".join(texts) + "\n")).force.pipe(Series)
if pl is not None:
    SAID["Polars String"] = lambda texts: counting(pl.Series)(texts, dtype=pl.String)
    SAID["Polars Categorical"] = lambda texts: counting(pl.Series)(texts, dtype=pl.Categorical)

# Columns of long doubles: one past the largest float, at the end, is told with its
# index, and no other item is handed out to be converted.
WIDER = np.finfo(np.longdouble).maxexp > np.finfo(np.float64).maxexp
LongDoubles = counting(np.ndarray)
WIDE = {} if not WIDER else {
    "numpy longdouble": lambda items: np.array(items, np.longdouble).view(LongDoubles),
    "numpy longdouble reversed": lambda items: np.array(items[::-1], np.longdouble).view(LongDoubles)[::-1],
    "numpy longdouble strided": lambda items: np.repeat(np.array(items, np.longdouble), 2).view(LongDoubles)[::2],
    "numpy longdouble masked, a sample after it masked": lambda items: np.ma.array(
        np.array(items + [0], np.longdouble), mask=[0] * len(items) + [1]).view(counting(np.ma.MaskedArray)),
    "numpy clongdouble": lambda items: np.array(items, np.clongdouble).view(LongDoubles),
}
# Past the largest float by far, and by the least a long double can be: half a unit
# in the last place beyond it, which rounds away from it to infinity.
PAST = {"1e400": np.longdouble("1e400"), "least past": np.ldexp(np.longdouble(2**54 - 1), 970)}


def kinds():
    for name in sorted(TEXT_FIRST):
        yield pytest.param("first text", name, id=f"{name}, a text first")
    for name in sorted(SAID):
        yield pytest.param("said", name, id=name)
    for name in sorted(WIDE):
        for past in sorted(PAST):
            yield pytest.param(f"wide {past}", name, id=f"{name}, {past}")
    for name, module in [("pandas", pd), ("polars", pl)]:
        if module is None:
            yield pytest.param(None, None, id=f"{name} absent", marks=pytest.mark.skip(
                reason=f"{name} is not installed: no columns of it"))
    if not WIDER:
        yield pytest.param(None, None, id="long double absent", marks=pytest.mark.skip(
            reason="this machine's long double is a 64-bit float: no wider floats"))


def told_counted(family, name, n):
    """The sentence a column of `n` samples of the kind is told, and how many of its
    items were converted or handed out meanwhile."""
    if family == "first text":
        column = TEXT_FIRST[name](cells(n))
    elif family == "said":
        column = SAID[name](["800.5"] * n + ["see notes"])
    else:
        items = [800] * n + [PAST[family.removeprefix("wide ")]]
        column = WIDE[name](items)
    Counted.conversions = Hands.handed = 0
    told = refusal(column)
    return told, Counted.conversions + Hands.handed


# The kind's sentence, whatever its length; the work of telling it, whatever its
# length, no more than a short column's (none for a column of text): a column of a
# million cells read from a file is refused as soon as one of three.
@pytest.mark.parametrize("family,name", list(kinds()))
def test_a_long_column_is_refused_as_a_short_one_without_converting_more(family, name):
    told, work = told_counted(family, name, LONG)
    short, short_work = told_counted(family, name, 1)
    assert isinstance(told, str), f"a column of {name} was read"
    if family.startswith("wide"):
        dtype = np.dtype(np.clongdouble if "clongdouble" in name else np.longdouble)
        assert told == (f"force_newtons has an item of dtype {dtype} at index {LONG}, "
                        "which is too large for a 64-bit float")
        assert short == told.replace(f"index {LONG}", "index 1")
        # The item told, taken by its index once, and no other.
        assert work == 1, f"{work} items of a column of {LONG + 1} long doubles were handed out"
        return
    assert told == short
    assert work == 0, f"{work} items of a column of {LONG + 2} were converted or handed out"


class Ours(str):
    """A text of a class written in Python, which gives it a whole number of its own."""

    def __index__(self):
        return 10**400


# What stops the look is a text of the interpreter's own or of a compiled library's
# class; one of a class written in Python is judged as any item, and told where it
# is past any float. A sample a column lacks (None) stops nothing: a number past
# any float after it is told, since filling it leaves that number as it was.
@pytest.mark.parametrize("first,told", [
    ("800", None), (b"800", None), (bytearray(b"800"), None), (np.str_("800"), None),
    (np.bytes_(b"800"), None),
    (Ours("800"), f"an item of type {__name__}.Ours at index 0"),
    (None, "an item of type int at index 2"),
], ids=["str", "bytes", "bytearray", "numpy str_", "numpy bytes_", "str of a Python class",
        "None"])
@pytest.mark.parametrize("container", ["numpy object", "ctypes objects"])
def test_what_stops_the_look_over_a_column_of_objects(first, told, container):
    Counted.conversions = 0
    sentence = refusal(OBJECT_COLUMNS[container]([first, Counted(), 10**400]))
    if told is None:
        assert " at index " not in sentence and Counted.conversions == 0
    else:
        assert sentence == f"force_newtons has {told}, which is too large for a 64-bit float"


# A child converting a long column of numbers whose every conversion runs no line of
# Python and takes a while (a Decimal of many digits, made a float through its text
# and compared with it, some 45 microseconds here): seconds of it, far more than the
# 0.2 seconds of its own time after which Ctrl-C is pressed. Its interpreter lock is
# held throughout, so no thread of its own could press: this process does, as a
# terminal would.
SCAN = """
import decimal, sys, ctypes
import numpy as np
import tavrolin
sys.path.insert(0, sys.argv[2])
import waiting
item = decimal.Decimal("800." + "0" * 20000)
count = 500_000
column = {
    "numpy object": lambda: np.full(count, item, dtype=object),
    "memoryview of objects": lambda: memoryview((ctypes.py_object * count)(*[item] * count)),
    "list read": lambda: [item] * count,
}[sys.argv[1]]()
print("calling", flush=True)
try:
    tavrolin.Trial(column, 1000)
except KeyboardInterrupt:
    print("stopped", waiting.moment(), flush=True)
else:
    print("read", flush=True)
"""


def cpu_seconds(pid):
    """The time the main thread of process `pid` has run, as the kernel counts it."""
    with open(f"/proc/{pid}/task/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# Ctrl-C pressed while a column of numbers whose conversions run no Python is looked
# over, or read, stops the call within the bound: pressed once the child's main
# thread has spent 0.2 seconds in the call, far past what reaching the look takes and
# far short of its end.
@pytest.mark.parametrize("kind", ["numpy object", "memoryview of objects", "list read"])
def test_ctrl_c_stops_a_long_look_over_a_column(kind):
    with Child(SCAN, kind, os.path.dirname(os.path.abspath(__file__)), limit=150, stdout=subprocess.PIPE,
               text=True) as child:
        assert child.stdout.readline() == "calling\n"
        began = cpu_seconds(child.pid)
        until(lambda: cpu_seconds(child.pid) - began > 0.2, "the child converting its column's items")
        pressed = moment(child.pid, child.pid)
        child.send_signal(signal.SIGINT)
        told = child.stdout.readline().split(maxsplit=1)
    assert told[:1] == ["stopped"], f"Ctrl-C pressed while {kind} was looked over left it {told}"
    stopped_promptly(pressed, Moment.read(told[1]), f"while {kind} was looked over")
