"""Columns lent through Arrow's C records whose layout a producer got wrong: each
length, offset, count and call is judged before any buffer is touched, for every
format Arrow has, so a hostile layout is refused with a ValueError naming what is
wrong, never read past its end, and a format that is not text is named as text. A
null count the array states is held against the validity bitmap it lends. What a
producer's release does, even one written in Python, never loses the refusal. Built
with ctypes alone, so every row runs with or without pyarrow. A layout is tried in a
child process, where a read that strays ends that child, not the suite."""
import subprocess
import sys
import textwrap

import pytest

MOST = 2**63 - 1

# The child: builds the records a row describes, lends them as capsules, and
# prints what the trial made of them. A row is a dict: the format, the array's
# counts, its validity bitmap's bytes (or None for none), whether it is lent as
# a stream, and whether its releases are written in Python.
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

    row = dict(format=b"g", length=2, offset=0, null_count=0, n_buffers=2, validity=None,
               stream=False, python_release=False)
    row.update(eval(sys.argv[1]))
    data = (ctypes.c_double * 4)(800.0, 801.0, 802.0, 803.0)
    bits = None
    if row["validity"] is not None:
        bits = ctypes.create_string_buffer(row["validity"], len(row["validity"]))
    buffers = (ctypes.c_void_p * 2)(bits and ctypes.addressof(bits), ctypes.addressof(data))
    schema = Schema(format=row["format"])
    array = Array(length=row["length"], null_count=row["null_count"], offset=row["offset"],
                  n_buffers=row["n_buffers"], buffers=ctypes.addressof(buffers))

    # Releases written in Python: each marks its record released, and leans on
    # the interpreter as any Python code does.
    released = []
    SchemaRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(Schema))
    ArrayRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(Array))
    StreamRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(Stream))
    CapsuleRelease = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

    def release_schema(record):
        released.append("schema " + str(sum(range(3))))
        record.contents.release = None

    def release_array(record):
        released.append("array " + str(sum(range(3))))
        record.contents.release = None

    def release_stream(record):
        released.append("stream")
        record.contents.release = None

    hooks = [SchemaRelease(release_schema), ArrayRelease(release_array),
             StreamRelease(release_stream)]
    if row["python_release"]:
        schema.release = ctypes.cast(hooks[0], ctypes.c_void_p)
        array.release = ctypes.cast(hooks[1], ctypes.c_void_p)

    # A stream of the one array: its schema, then the array, then the end.
    GetSchema = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Schema))
    GetNext = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Array))
    given = []

    def get_schema(stream, out):
        ctypes.memmove(out, ctypes.addressof(schema), ctypes.sizeof(Schema))
        return 0

    def get_next(stream, out):
        if given:
            out.contents.release = None
        else:
            given.append(1)
            ctypes.memmove(out, ctypes.addressof(array), ctypes.sizeof(Array))
        return 0

    calls = [GetSchema(get_schema), GetNext(get_next)]
    records = Stream()
    if row["stream"] == "calls":
        records.get_schema = ctypes.cast(calls[0], ctypes.c_void_p)
        records.get_next = ctypes.cast(calls[1], ctypes.c_void_p)
        if row["python_release"]:
            records.release = ctypes.cast(hooks[2], ctypes.c_void_p)

    # A capsule whose destructor, written in Python, releases what it holds.
    def capsule_release(capsule):
        released.append("capsule")

    destructor = CapsuleRelease(capsule_release)
    kept = ctypes.cast(destructor, ctypes.c_void_p) if row["python_release"] else None

    class Lent:
        def __arrow_c_array__(self, requested_schema=None):
            return (new_capsule(ctypes.addressof(schema), b"arrow_schema", kept),
                    new_capsule(ctypes.addressof(array), b"arrow_array", kept))

    class Streamed:
        def __arrow_c_stream__(self, requested_schema=None):
            return new_capsule(ctypes.addressof(records), b"arrow_array_stream", kept)

    try:
        trial = tavrolin.Trial(Streamed() if row["stream"] else Lent(), 1000)
    except Exception as error:
        print(type(error).__name__, ascii(str(error)))
    else:
        print("read", list(trial.force_newtons))
    sys.stdout.flush()
    if row["python_release"] and row["stream"] == "calls":
        assert "array 3" in released, released
''')


def run_child(row):
    done = subprocess.run([sys.executable, "-c", CHILD, repr(row)], capture_output=True,
                          text=True, timeout=120)
    return done.returncode, done.stdout.strip(), done.stderr


PAST = "ValueError 'an Arrow array gave a length and offset past the end of any buffer'"
NEGATIVE = "ValueError 'an Arrow array gave a negative length or offset'"
BELOW = "ValueError 'an Arrow array gave a null count below -1'"
DIFFERS = ("ValueError 'an Arrow array gave a null count other than the nulls its validity "
           "bitmap marks'")
UNMARKED = "ValueError 'an Arrow array counted nulls without a validity bitmap to mark them'"


@pytest.mark.parametrize("row,outcome", [
    (dict(offset=1), "read [801.0, 802.0]"),
    (dict(length=-1), NEGATIVE),
    (dict(offset=-1), NEGATIVE),
    (dict(offset=MOST - 1), PAST),
    (dict(length=2**61, offset=2**61), PAST),
    (dict(format=b"l", null_count=3), "ValueError 'an Arrow array counted more nulls than it has samples'"),
    (dict(n_buffers=1), "ValueError 'an Arrow array of doubles came without its data buffer'"),
    (dict(format=b"d:\xff,2"),
     "TrialError 'force_newtons has type decimal(\\ufffd,2) and tavrolin reads float64. Convert "
     "its samples to 64-bit floats so the widening is recorded as your choice'"),
    (dict(length=0, stream=True),
     "ValueError '__arrow_c_stream__ gave a stream without the calls that read it'"),
    # Where the producer marks nulls its count leaves out, or counts some it
    # does not mark, the samples under them are no forces to read.
    (dict(length=4, validity=b"\x0d", null_count=0), DIFFERS),
    (dict(length=4, validity=b"\x0f", null_count=1), DIFFERS),
    (dict(length=4, validity=b"\x0d", null_count=1),
     "TrialError \"force_newtons has type double with 1 null, and tavrolin reads float64, where "
     "a sample without a number is NaN. Replace each missing sample with float('nan') so the "
     "filling is recorded as your choice\""),
    (dict(length=3, offset=1, validity=b"\x0e", null_count=0), "read [801.0, 802.0, 803.0]"),
    (dict(length=2, null_count=1), UNMARKED),
    (dict(length=2, null_count=-2), BELOW),
    # The refusal a release written in Python could lose.
    (dict(length=4, validity=b"\x0d", null_count=0, python_release=True), DIFFERS),
    (dict(length=4, validity=b"\x0d", null_count=0, stream="calls", python_release=True), DIFFERS),
    (dict(length=2**62, stream="calls", python_release=True), PAST),
    (dict(length=2, stream="calls", python_release=True), "read [800.0, 801.0]"),
], ids=["read", "negative length", "negative offset", "offset and length overflow",
        "past any buffer", "more nulls than samples", "no data buffer", "format not text",
        "stream without calls", "stated none over marked nulls", "stated one over none marked",
        "stated as marked", "bitmap from an offset", "nulls without a bitmap",
        "null count below -1", "Python release of an array",
        "Python release of a stream's chunk", "Python release past any buffer",
        "Python release read"])
def test_a_hostile_arrow_layout_is_refused_before_it_is_read(row, outcome):
    code, out, err = run_child(row)
    assert (code, out) == (0, outcome), err


# Every format Arrow has, by the width of its data (or offsets) buffer.
FORMATS = [b"n", b"b", b"c", b"C", b"s", b"S", b"i", b"I", b"l", b"L", b"e", b"f", b"g",
           b"z", b"Z", b"vz", b"u", b"U", b"vu", b"d:5,2", b"d:9,2,32", b"d:18,2,64",
           b"d:40,2,256", b"w:16", b"tdD", b"tdm", b"tts", b"ttm", b"ttu", b"ttn", b"tss:",
           b"tsn:UTC", b"tDs", b"tDn", b"tiM", b"tiD", b"tin", b"+l", b"+L", b"+vl", b"+vL",
           b"+w:3", b"+s", b"+m", b"+ud:0", b"+us:0", b"+r"]

# Counts no buffer of any process holds, each with a validity bitmap of one
# byte lent and the nulls left to be counted: a length, or an offset, that
# reaches past any buffer, and a null count below "not counted".
HOSTILE = [dict(length=2**61 + 1), dict(length=2**62), dict(length=2**60), dict(offset=2**62),
           dict(length=MOST), dict(length=2, null_count=-2)]


def hostile_rows():
    for fmt in FORMATS:
        for counts in HOSTILE:
            row = {**dict(format=fmt, null_count=-1, validity=b"\xff"), **counts}
            yield pytest.param(row, id=f"{fmt.decode()} {counts}")


# A format with no buffer of its own (null, run-end encoded) lends nothing a
# count could lead a read past, and is judged by its type; every other is
# refused before a byte of it is read.
@pytest.mark.parametrize("row", list(hostile_rows()))
def test_every_format_is_judged_by_what_its_buffers_can_hold(row):
    code, out, err = run_child(row)
    assert code == 0, f"the child ended with {code}: {err[-2000:]}"
    if row["null_count"] == -2:
        assert out == BELOW
    elif row["format"] in (b"n", b"+r"):
        assert out.startswith("TrialError") or out.startswith("ValueError"), out
    else:
        assert out.startswith("ValueError 'an Arrow array gave"), out


# The bitmap a format keeps is held against the count it states, for every
# format that keeps one; the samples are never taken from under a null.
@pytest.mark.parametrize("fmt", [f for f in FORMATS if f not in (b"n", b"+ud:0", b"+us:0", b"+r")],
                         ids=lambda f: f.decode())
def test_a_stated_null_count_is_held_against_the_bitmap_of_every_format(fmt):
    code, out, err = run_child(dict(format=fmt, length=4, validity=b"\x0d", null_count=0))
    assert (code, out) == (0, DIFFERS), err
