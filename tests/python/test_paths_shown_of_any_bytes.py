"""A path given from Python, whatever its bytes, is shown in an error's words by each of them: a
byte that is not UTF-8 as "\\xHH", a backslash that would read as such an escape doubled, so that
no two names read alike and none reads as U+FFFD, which any two such names would share. The path
may be given as bytes or as str (os.fsdecode's, surrogateescape); the words are the same either
way, and the same as a plain name's with the name put in."""

import os
import shutil

import pytest

import remedies
import tavrolin
from test_names_of_any_bytes import NAMES as NAMES_OF_ANY_BYTES

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLE = os.path.join(REPO, "examples", "sample-cmj-1000hz.txt")
SOURCES = os.path.join(REPO, "src", "registry", "sources")
RULES = dict(weighing="w", onset="o", takeoff="t", sentinel=None, sample_rate_hz=1000.0)
PLAIN = b"plain-name"

# Each name with its words, written by hand from the rule above: a byte of an ill-formed sequence
# in upper-case hex, well-formed text as it is, a run of backslashes before "x" or such a byte
# doubled, any other backslash as it is.
NAMES = [
    (b"a\xe9", "a\\xE9"),
    (b"a\xe8", "a\\xE8"),
    (b"caf\xc3\xa9\xe9", "caf\u00e9\\xE9"),
    (b"\xed\xa0\x80", "\\xED\\xA0\\x80"),
    (b"cut \xe2\x82", "cut \\xE2\\x82"),
    (b"a\\xE9", "a\\\\xE9"),
    (b"a\\\xe9", "a\\\\\\xE9"),
    (b"a\\b", "a\\b"),
]


# Each call is given the path (as bytes or as str) and the folder it is in (as bytes), in which it
# makes what the path is to meet.
def missing_trace(path, folder):
    tavrolin.read_force_file(path, sample_rate_hz=1000, delimiter="\0", force_column=0)


def trace_not_text(path, folder):
    with open(path, "wb") as file:
        file.write(b"661.2\n\xff\xfe\n")
    tavrolin.read_force_file(path, sample_rate_hz=1000, delimiter="\0", force_column=0)


def missing_registry(path, folder):
    tavrolin.Registry.load(path)


def registry_a_file(path, folder):
    open(path, "wb").close()
    tavrolin.Registry.load(path)


def missing_trials(path, folder):
    tavrolin.batch(path, registry=folder, trial_file_suffixes=[".txt"], **RULES)


def csv_into_a_file(path, folder):
    os.mkdir(folder + b"/trials")
    shutil.copyfile(SAMPLE, folder + b"/trials/AT1_01.txt")
    # A run as the batch tests make one.
    result = tavrolin.batch(folder + b"/trials", registry=SOURCES, pattern="AT{subject}_{trial}",
                            trial_file_suffixes=[".txt"], delimiter="\0",
                            **dict(RULES, weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
                                   takeoff="takeoff.threshold.absolute_force"),
                            resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
                            onset_parameters={"k": 5.0})
    open(path, "wb").close()
    result.write_csv(path)


# Each public call that names a path it was given in its error: (what it raises, the call).
CALLS = {
    "read_force_file, no such file": (tavrolin.TrialError, missing_trace),
    "read_force_file, a file that is not text": (tavrolin.TrialError, trace_not_text),
    "Registry.load, no such folder": (tavrolin.RegistryError, missing_registry),
    "Registry.load, a file": (tavrolin.RegistryError, registry_a_file),
    "batch, no such folder of trials": (ValueError, missing_trials),
    "write_csv, into a file": (OSError, csv_into_a_file),
}
# Calls given the path from the folder it is in, their working folder: what they say of the path
# they reach is said of the path given.
FROM_THEIR_FOLDER = {"read_force_file, no such file", "write_csv, into a file"}


def told(tmp_path, label, name, given, chdir=None):
    """The words `label`'s call raises for a path ending in `name`, given as bytes or as str, in a
    folder of its own, with that folder's path in them put back as "{folder}"; or (`chdir`, the
    monkeypatch that changes the working folder) given as `name` alone from that folder."""
    folder = bytes(tmp_path) + b"/" + str(len(os.listdir(tmp_path))).encode()
    os.mkdir(folder)
    raised, call = CALLS[label]
    if chdir:
        chdir.chdir(folder)
    with pytest.raises(raised) as caught:
        call(given(name if chdir else folder + b"/" + name), folder)
    return str(caught.value).replace(os.fsdecode(folder), "{folder}")


def as_bytes(path):
    return path


@pytest.mark.parametrize("label,relative", [*((label, False) for label in CALLS),
                                            *((label, True) for label in sorted(FROM_THEIR_FOLDER))])
def test_a_path_s_bytes_are_shown_each_apart_and_alike_as_bytes_or_str(tmp_path, monkeypatch, label, relative):
    plain = told(tmp_path, label, PLAIN, as_bytes, relative and monkeypatch)
    assert plain.count(PLAIN.decode()) >= 1, plain
    said = {}
    for name, shown in NAMES:
        for given in (as_bytes, os.fsdecode):
            words = told(tmp_path, label, name, given, relative and monkeypatch)
            assert words == plain.replace(PLAIN.decode(), shown), (label, name, given.__name__)
            assert "\ufffd" not in words
        said[words] = name
    # No two names read alike.
    assert len(said) == len(NAMES)


@pytest.mark.parametrize("name", NAMES_OF_ANY_BYTES, ids=bytes.hex)
def test_the_follower_reads_each_name_back_from_the_words_and_the_command_that_name_it(tmp_path, name):
    # The follower of the remedies takes a sentence's places from its words and its commands: each
    # must lead back to the very bytes, or what a command did would be blamed on no place.
    path = bytes(tmp_path) + b"/" + name
    with pytest.raises(tavrolin.TrialError) as caught:
        missing_trace(path, bytes(tmp_path))
    shown = str(caught.value).removesuffix(" could not be read: No such file or directory")
    # Compared as bytes, which a report of a failure shows as it can any.
    assert os.fsencode(remedies.named(shown)) == path
    words = remedies.sh_words("chmod g+w " + remedies.shell_word(os.fsdecode(path)))
    assert [os.fsencode(word) for word in words] == [b"chmod", b"g+w", path]
