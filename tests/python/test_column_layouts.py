"""Columns lent through Arrow's C records whose layout a producer got wrong: each
length, offset, count and call is judged before any buffer is touched, so a hostile
layout is refused with a ValueError naming what is wrong, never read past its end,
and a format that is not text is named as text. Built with ctypes alone, so every
row runs with or without pyarrow. A layout is tried in a child process, where a read
that strays ends that child, not the suite."""
import ctypes
import subprocess
import sys
import textwrap

import pytest

MOST = 2**63 - 1

# The child: builds the records a row describes, lends them as capsules, and
# prints what the trial made of them.
CHILD = textwrap.dedent('''
    import ctypes, sys
    import tavrolin

    class Schema(ctypes.Structure):
        _fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p),
                    ("metadata", ctypes.c_char_p), ("flags", ctypes.c_int64),
                    ("n_children", ctypes.c_int64), ("children", ctypes.c_void_p),
                    ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p),
                    ("private_data", ctypes.c_void_p)]

    class Array(ctypes.Structure):
        _fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64),
                    ("offset", ctypes.c_int64), ("n_buffers", ctypes.c_int64),
                    ("n_children", ctypes.c_int64), ("buffers", ctypes.c_void_p),
                    ("children", ctypes.c_void_p), ("dictionary", ctypes.c_void_p),
                    ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]

    class Stream(ctypes.Structure):
        _fields_ = [(name, ctypes.c_void_p) for name in
                    ("get_schema", "get_next", "get_last_error", "release", "private_data")]

    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

    format, length, offset, null_count, n_buffers, stream = eval(sys.argv[1])
    data = (ctypes.c_double * 4)(800.0, 801.0, 802.0, 803.0)
    buffers = (ctypes.c_void_p * 2)(None, ctypes.addressof(data))
    schema = Schema(format=format)
    array = Array(length=length, null_count=null_count, offset=offset, n_buffers=n_buffers,
                  buffers=ctypes.addressof(buffers))
    records = Stream()

    class Lent:
        def __arrow_c_array__(self, requested_schema=None):
            return (new_capsule(ctypes.addressof(schema), b"arrow_schema", None),
                    new_capsule(ctypes.addressof(array), b"arrow_array", None))

    class Streamed:
        def __arrow_c_stream__(self, requested_schema=None):
            return new_capsule(ctypes.addressof(records), b"arrow_array_stream", None)

    try:
        trial = tavrolin.Trial(Streamed() if stream else Lent(), 1000)
    except Exception as error:
        print(type(error).__name__, ascii(str(error)))
    else:
        print("read", list(trial.force_newtons))
''')


@pytest.mark.parametrize("layout,outcome", [
    # format, length, offset, null_count, n_buffers, lent as a stream
    ((b"g", 2, 1, 0, 2, False), "read [801.0, 802.0]"),
    ((b"g", -1, 0, 0, 2, False), "ValueError 'an Arrow array gave a negative length or offset'"),
    ((b"g", 2, -1, 0, 2, False), "ValueError 'an Arrow array gave a negative length or offset'"),
    ((b"g", 2, MOST - 1, 0, 2, False),
     "ValueError 'an Arrow array gave a length and offset past the end of any buffer'"),
    ((b"g", 2**61, 2**61, 0, 2, False),
     "ValueError 'an Arrow array gave a length and offset past the end of any buffer'"),
    ((b"l", 2, 0, 3, 2, False),
     "ValueError 'an Arrow array counted more nulls than it has samples'"),
    ((b"g", 2, 0, 0, 1, False),
     "ValueError 'an Arrow array of doubles came without its data buffer'"),
    ((b"d:\xff,2", 2, 0, 0, 2, False),
     "TrialError 'force_newtons has type decimal(\\ufffd,2) and tavrolin reads float64. Convert "
     "its samples to 64-bit floats so the widening is recorded as your choice'"),
    ((b"g", 0, 0, 0, 2, True),
     "ValueError '__arrow_c_stream__ gave a stream without the calls that read it'"),
], ids=["read", "negative length", "negative offset", "offset and length overflow",
        "past any buffer", "more nulls than samples", "no data buffer", "format not text",
        "stream without calls"])
def test_a_hostile_arrow_layout_is_refused_before_it_is_read(layout, outcome):
    done = subprocess.run([sys.executable, "-c", CHILD, repr(layout)], capture_output=True,
                          text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, outcome), done.stderr
