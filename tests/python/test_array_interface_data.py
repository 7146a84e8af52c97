"""An array interface whose `data` is an object lending a buffer (bytes, a bytearray,
a memoryview, a numpy array, any exporter) rather than an address: numpy reads the
buffer's bytes from the interface's offset by its shape and strides, and a trial
gives what `numpy.asarray` gives. Where numpy refuses (no buffer, one it cannot have
in one piece, an offset that is no whole number), the trial is refused with the
module's sentence saying which; where numpy would read bytes outside the buffer (a
buffer too short for the shape, an offset or stride leading past either end), the
trial reads none and says which bytes the interface reaches. What an exporter raises
other than the buffer protocol's own refusal passes as raised, and every buffer taken
is given back, whether the read ends in a trial or a refusal."""
import math
import sys

import numpy as np
import pytest

import tavrolin

HELD = np.array([800.0, 801.0, 802.0, 803.0])
RAW = HELD.tobytes()
SEQUENCE = "force_newtons must be a float64 buffer such as a numpy array, or a sequence of floats"


class InterfaceSays:
    """A column that describes itself by a hand-made array interface alone."""

    def __init__(self, interface):
        self.__array_interface__ = interface


def interface(**fields):
    described = {"typestr": "<f8", "shape": (4,), "version": 3}
    described.update(fields)
    return described


def samples(values):
    return [None if math.isnan(x) else x for x in values]


# Interfaces numpy reads: its values are the oracle.
READ = {
    "bytes": interface(data=RAW),
    "bytearray": interface(data=bytearray(RAW)),
    "memoryview": interface(data=memoryview(RAW)),
    "memoryview of doubles": interface(data=memoryview(RAW).cast("d")),
    "memoryview of two dimensions": interface(data=memoryview(RAW).cast("d", (2, 2))),
    "numpy array": interface(data=HELD),
    "numpy array of other items": interface(data=HELD.view(np.int8)),
    "big-endian bytes": interface(data=HELD.astype(">f8").tobytes(), typestr=">f8"),
    "no samples": interface(data=b"", shape=(0,)),
    "no samples past the end": interface(data=b"", shape=(0,), offset=100),
    "offset": interface(data=RAW, offset=8, shape=(3,)),
    "offset True": interface(data=RAW + b"\0", offset=True, shape=(3,)),
    "offset unaligned": interface(data=b"\0" + RAW, offset=1),
    "strides": interface(data=RAW, strides=(16,), shape=(2,)),
    "strides None": interface(data=RAW, strides=None),
    "strides backwards": interface(data=RAW, strides=(-8,), offset=24),
    "strides of zero": interface(data=RAW[:8], strides=(0,)),
    "strides overlapping": interface(data=RAW, strides=(4,), shape=(3,)),
    "every byte": interface(data=RAW, offset=24, shape=(1,)),
    "address beside an offset": interface(data=(HELD.ctypes.data, True), offset=8),
    "read-only address": interface(data=(HELD.ctypes.data, True)),
}


@pytest.mark.parametrize("name", sorted(READ))
def test_data_numpy_reads_gives_numpys_values(name):
    column = InterfaceSays(READ[name])
    expected = samples(np.asarray(column).astype(float).tolist())
    if not expected:
        # No samples are refused as a list of none is.
        with pytest.raises(tavrolin.TrialError) as empty:
            tavrolin.Trial([], 1000)
        with pytest.raises(tavrolin.TrialError) as caught:
            tavrolin.Trial(column, 1000)
        assert str(caught.value) == str(empty.value)
        return
    assert samples(tavrolin.Trial(column, 1000).force_newtons) == expected


class Unlending:
    """An object with the buffer protocol whose buffer is refused: a memoryview
    released before it is read."""


released = memoryview(RAW)
released.release()

# Interfaces numpy refuses, each with what it raises, and the sentence a trial gives.
REFUSED = {
    "an int": (interface(data=5), TypeError,
               ": its array interface's data is of type int, which lends no buffer"),
    "a list": (interface(data=[800.0, 801.0]), TypeError,
               ": its array interface's data is of type list, which lends no buffer"),
    "a text": (interface(data="x" * 32), TypeError,
               ": its array interface's data is of type str, which lends no buffer"),
    "a memoryview not in one piece": (
        interface(data=memoryview(RAW).cast("d")[::2], shape=(2,)), BufferError,
        ": its array interface's data is of type memoryview, which refused to lend its bytes "
        "in one piece"),
    "a numpy array not in one piece": (
        interface(data=HELD[::2], shape=(2,)), ValueError,
        ": its array interface's data is of type numpy.ndarray, which refused to lend its bytes "
        "in one piece"),
    "a released memoryview": (
        interface(data=released), ValueError,
        ": its array interface's data is of type memoryview, which refused to lend its bytes "
        "in one piece"),
    "None, and no buffer of the column's own": (
        interface(data=None), TypeError,
        ": its array interface's data is None, which names the column's own buffer, and the "
        f"column, of type {__name__}.InterfaceSays, lends none"),
    "an offset as text": (interface(data=RAW, offset="8", shape=(3,)), TypeError,
                          ": its array interface's offset is of type str, which is not a whole "
                          "number"),
    "an offset as a float": (interface(data=RAW, offset=8.0, shape=(3,)), TypeError,
                             ": its array interface's offset is of type float, which is not a "
                             "whole number"),
    "an offset None": (interface(data=RAW, offset=None), TypeError,
                       ": its array interface's offset is of type NoneType, which is not a "
                       "whole number"),
    "an offset past any buffer": (interface(data=RAW, offset=2**70, shape=(3,)), TypeError,
                                  ": its array interface's offset reaches past any buffer"),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_data_numpy_refuses_is_told_why(name):
    described, numpy_raises, why = REFUSED[name]
    column = InterfaceSays(described)
    with pytest.raises(numpy_raises):
        np.asarray(column)
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(column, 1000)
    assert str(caught.value) == SEQUENCE + why


# Interfaces over which numpy reads bytes outside the buffer it was given (what
# lies there, or a fault): no byte is read, and the sentence says which bytes the
# interface reaches (or that its offset leads past any buffer).
def reaches(low, high, size):
    return f": its array interface reaches from byte {low} to byte {high} of its data, which holds {size} bytes"


PAST_THE_BUFFER = {
    "a buffer too short": (interface(data=RAW[:24]), reaches(0, 32, 24)),
    "an offset past the end": (interface(data=RAW, offset=8), reaches(8, 40, 32)),
    "an offset before the start": (interface(data=RAW, offset=-8, shape=(3,)), reaches(-8, 16, 32)),
    "strides past the end": (interface(data=RAW, strides=(16,), shape=(3,)), reaches(0, 40, 32)),
    "strides before the start": (interface(data=RAW, strides=(-8,)), reaches(-24, 8, 32)),
    "an empty buffer": (interface(data=b""), reaches(0, 32, 0)),
    "one byte short": (interface(data=RAW, offset=1), reaches(1, 33, 32)),
    "a count no memory holds": (interface(data=RAW, shape=(2**40,)), reaches(0, 2**43, 32)),
    "an offset at the end of 64 bits": (interface(data=RAW, offset=2**63 - 1),
                                        ": its array interface's offset reaches past any buffer"),
    "an offset at the start of 64 bits": (interface(data=RAW, offset=-(2**63), strides=(-8,)),
                                          ": its array interface's offset reaches past any buffer"),
}


@pytest.mark.parametrize("name", sorted(PAST_THE_BUFFER))
def test_data_too_short_for_the_interface_is_read_nowhere(name):
    described, why = PAST_THE_BUFFER[name]
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial(InterfaceSays(described), 1000)
    assert str(caught.value) == SEQUENCE + why


class OwnError(Exception):
    pass


class Lending:
    """An exporter written in Python (3.12 on) that raises `error` when asked for its
    buffer, or lends a memoryview of a bytearray, counting what it lends and what is
    given back; `meanwhile` runs as it is asked."""

    def __init__(self, error=None, meanwhile=None):
        self.error, self.meanwhile = error, meanwhile
        self.bytes = bytearray(RAW)
        self.lent, self.given_back = 0, 0

    def __buffer__(self, flags):
        if self.meanwhile is not None:
            self.meanwhile()
        if self.error is not None:
            raise self.error
        self.lent += 1
        return memoryview(self.bytes)

    def __release_buffer__(self, view):
        self.given_back += 1
        view.release()


needs_buffer_from_python = pytest.mark.skipif(
    sys.version_info < (3, 12), reason="a class lends a buffer from Python from 3.12 on")


# What an exporter raises is the buffer protocol's own refusal only where it is
# exactly BufferError, TypeError or ValueError, as numpy takes it; anything else
# (Ctrl-C, no memory, an error of its own, one derived from those) passes as raised.
@needs_buffer_from_python
@pytest.mark.parametrize("kind", [BufferError, TypeError, ValueError, KeyboardInterrupt,
                                  MemoryError, OwnError], ids=lambda k: k.__name__)
def test_what_an_exporter_raises_keeps_the_one_rule(kind):
    error = kind("raised by the exporter")
    column = InterfaceSays(interface(data=Lending(error)))
    with pytest.raises(BaseException) as caught:
        tavrolin.Trial(column, 1000)
    if kind in (BufferError, TypeError, ValueError):
        assert type(caught.value) is tavrolin.TrialError
        assert str(caught.value) == (
            f"{SEQUENCE}: its array interface's data is of type {__name__}.Lending, which refused "
            "to lend its bytes in one piece")
    else:
        assert caught.value is error


# Every buffer taken is given back, after a trial and after a refusal of its
# layout alike; one the exporter lends is read while it is held, even where the
# exporter drops every field of the interface as it lends.
@needs_buffer_from_python
@pytest.mark.parametrize("shape,reads", [((4,), True), ((5,), False)], ids=["read", "too short"])
def test_an_exporters_buffer_is_given_back(shape, reads):
    described = interface(shape=shape)
    exporter = Lending(meanwhile=described.clear)
    described["data"] = exporter
    column = InterfaceSays(described)
    if reads:
        assert tavrolin.Trial(column, 1000).force_newtons == HELD.tolist()
    else:
        with pytest.raises(tavrolin.TrialError):
            tavrolin.Trial(column, 1000)
    assert (exporter.lent, exporter.given_back) == (1, 1)


# A bytearray cannot change its size while a buffer of it is held: after each
# read, it can again, and the data keeps the references it had.
@pytest.mark.parametrize("shape", [(4,), (5,)], ids=["read", "too short"])
def test_a_bytearrays_buffer_is_given_back(shape):
    data = bytearray(RAW)
    before = sys.getrefcount(data)
    column = InterfaceSays(interface(data=data, shape=shape))
    for _ in range(3):
        try:
            tavrolin.Trial(column, 1000)
        except tavrolin.TrialError:
            pass
    data.extend(b"\0" * 8)
    del column
    assert sys.getrefcount(data) == before


class OwnBytes(bytes):
    """Bytes that describe themselves as float64 samples, their data None."""

    __array_interface__ = interface(data=None)


def own_exporter():
    class OwnExporter(Lending):
        __array_interface__ = interface(data=None)

    return OwnExporter()


# A column whose interface's data is None names its own buffer, which numpy's
# reader of interfaces reads as it reads that buffer lent as data. (numpy's
# asarray takes such a column by its buffer's own format before its interface;
# a trial judges a column by its interface before its buffer's format.)
@pytest.mark.parametrize("make", [
    lambda: OwnBytes(RAW),
    pytest.param(own_exporter, marks=needs_buffer_from_python),
], ids=["bytes", "exporter"])
def test_data_none_reads_the_columns_own_buffer(make):
    column = make()
    expected = np.asarray(InterfaceSays(interface(data=bytes(column)))).tolist()
    assert tavrolin.Trial(column, 1000).force_newtons == expected == HELD.tolist()
    assert getattr(column, "lent", 0) == getattr(column, "given_back", 0)
