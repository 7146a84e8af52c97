"""A path given from Python, whatever its bytes, is shown in an error's words by each of them: a
byte that is not UTF-8 as "\\xHH", a backslash that would read as such an escape doubled, so that
no two names read alike and none reads as U+FFFD, which any two such names would share. The path
may be given as bytes or as str (os.fsdecode's, surrogateescape); the words are the same either
way, and the same as a plain name's with the name put in.

A path handed back as a value (a file an OSError names, the files a writer made from a folder
given as bytes) is the path itself, of the type the caller gave, so that it reaches the very file."""

import errno
import os
import shutil

import pytest

import remedies
import tavrolin
from test_batch import WRITERS, files_limited_to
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


def a_registry_begun(path):
    # A source that is read first, so the one refused is not the first of them.
    root = os.fsencode(path)
    os.makedirs(root + b"/methods")
    shutil.copyfile(os.path.join(SOURCES, "constructs.toml"), root + b"/constructs.toml")
    return root


def unowned_registry_file(path, folder):
    # The registry's own folder is named so too: both parts of the path are shown.
    root = a_registry_begun(path)
    os.mkdir(root + b"/unowned")
    open(root + b"/unowned/" + os.path.basename(root) + b".toml", "wb").close()
    tavrolin.Registry.load(path)


def registry_file_not_toml(path, folder):
    root = a_registry_begun(path)
    with open(root + b"/methods/" + os.path.basename(root) + b".toml", "wb") as file:
        file.write(b"= 1\n")
    tavrolin.Registry.load(path)


def registry_file_not_text(path, folder):
    root = a_registry_begun(path)
    with open(root + b"/methods/" + os.path.basename(root) + b".toml", "wb") as file:
        file.write(b"id = \"\xff\"\n")
    tavrolin.Registry.load(path)


# A run as the batch tests make one.
RUN = dict(RULES, weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
           takeoff="takeoff.threshold.absolute_force", registry=SOURCES, trial_file_suffixes=[".txt"],
           delimiter="\0", resolved=["movement_onset", "system_weight"],
           weighing_parameters={"duration": 1.0}, onset_parameters={"k": 5.0})


def a_run(folder):
    os.mkdir(folder + b"/trials")
    shutil.copyfile(SAMPLE, folder + b"/trials/AT1_01.txt")
    return tavrolin.batch(folder + b"/trials", pattern="AT{subject}_{trial}", **RUN)


def batch_trial_not_text(path):
    # Refused in a row of the run, not raised: its words are the row's message and the path it
    # names as the refusal's parameter.
    os.mkdir(os.fsencode(path))
    with open(os.fsencode(path) + b"/AT1_01.txt", "wb") as file:
        file.write(b"661.2\n\xff\n")
    rows = tavrolin.batch(path, **RUN).refusals
    assert [row["code"] for row in rows] == ["file_not_read"], rows
    return rows[0]["message"] + "\n" + rows[0]["parameter"]


def csv_into_a_file(path, folder):
    result = a_run(folder)
    open(path, "wb").close()
    result.write_csv(path)


def parquet_into_a_file(path, folder):
    pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed")
    result = a_run(folder)
    open(path, "wb").close()
    result.write_parquet(path)


# Each public call that names a path it was given, or a file beneath it, in its words: (what it
# raises, the call); None where the call answers with its words instead.
CALLS = {
    "read_force_file, no such file": (tavrolin.TrialError, missing_trace),
    "read_force_file, a file that is not text": (tavrolin.TrialError, trace_not_text),
    "Registry.load, no such folder": (tavrolin.RegistryError, missing_registry),
    "Registry.load, a file": (tavrolin.RegistryError, registry_a_file),
    "Registry.load, a file no population owns": (tavrolin.RegistryError, unowned_registry_file),
    "Registry.load, a source that is not TOML": (tavrolin.RegistryError, registry_file_not_toml),
    "Registry.load, a source that is not text": (tavrolin.RegistryError, registry_file_not_text),
    "batch, no such folder of trials": (ValueError, missing_trials),
    "write_csv, into a file": (OSError, csv_into_a_file),
    "write_parquet, into a file": (OSError, parquet_into_a_file),
}
# What each says of the plain name, written by hand from each call's sentence: where the name
# stands, and so where each other name must stand in its place.
UNOWNED = ": entries live in constructs.toml, methods/, protocols/ or presets/"
TOML_ERROR = ("TOML parse error at line 1, column 1\n  |\n1 | = 1\n  | ^\n"
              "Error while parsing root table: expected keys, tables, whitespace or comments, saw '='\n")
IN_A_FILE = ("writing {folder}/plain-name: {folder}/plain-name is a file, not a folder, so nothing is "
             "written in it: move it elsewhere, or write to another folder")
PLAIN_WORDS = {
    "read_force_file, no such file": "{folder}/plain-name could not be read: No such file or directory",
    "read_force_file, a file that is not text":
        "{folder}/plain-name could not be read: the file's bytes are not UTF-8 text",
    "Registry.load, no such folder": "no registry at {folder}/plain-name: No such file or directory (os error 2)",
    "Registry.load, a file":
        "no registry at {folder}/plain-name: that path is a file, and a registry is a directory",
    "Registry.load, a file no population owns":
        "no population owns {folder}/plain-name/unowned/plain-name.toml" + UNOWNED,
    "Registry.load, a source that is not TOML": "parsing {folder}/plain-name/methods/plain-name.toml: " + TOML_ERROR,
    "Registry.load, a source that is not text":
        "reading {folder}/plain-name/methods/plain-name.toml: stream did not contain valid UTF-8",
    "batch, no such folder of trials": "reading {folder}/plain-name: No such file or directory (os error 2)",
    "write_csv, into a file": IN_A_FILE,
    "write_parquet, into a file": IN_A_FILE,
}
assert PLAIN_WORDS.keys() == CALLS.keys()
# Calls given the path from the folder it is in, their working folder: what they say of the path
# they reach is said of the path given, and the place the refusal of a save judges is named whole.
FROM_THEIR_FOLDER = {
    "read_force_file, no such file": "plain-name could not be read: No such file or directory",
    "write_csv, into a file": IN_A_FILE.replace("writing {folder}/", "writing "),
}


def told(tmp_path, label, name, given, chdir=None):
    """The words `label`'s call raises for a path ending in `name`, given as bytes or as str, in a
    folder of its own, with that folder's path in them put back as "{folder}"; or (`chdir`, the
    monkeypatch that changes the working folder) given as `name` alone from that folder."""
    folder = bytes(tmp_path) + b"/" + str(len(os.listdir(tmp_path))).encode()
    os.mkdir(folder)
    raised, call = CALLS[label]
    if chdir:
        chdir.chdir(folder)
    path = given(name if chdir else folder + b"/" + name)
    if raised is None:
        return call(path, folder).replace(os.fsdecode(folder), "{folder}")
    with pytest.raises(raised) as caught:
        call(path, folder)
    return str(caught.value).replace(os.fsdecode(folder), "{folder}")


def as_bytes(path):
    return path


@pytest.mark.parametrize("label,relative", [*((label, False) for label in CALLS),
                                            *((label, True) for label in sorted(FROM_THEIR_FOLDER))])
def test_a_path_s_bytes_are_shown_each_apart_and_alike_as_bytes_or_str(tmp_path, monkeypatch, label, relative):
    plain = told(tmp_path, label, PLAIN, as_bytes, relative and monkeypatch)
    assert plain == (FROM_THEIR_FOLDER if relative else PLAIN_WORDS)[label]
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


# Each call that hands back a path it made from one it was given: given the run, the path (as
# bytes or as str) and the test's monkeypatch, it answers the paths handed back and, as bytes, the
# paths they stand for, whose files exist once the call is done.
def written_by(writer):
    def call(result, path, monkeypatch):
        names, first = WRITERS[writer]
        return getattr(result, writer)(path), [os.fsencode(path) + b"/" + name.encode()
                                               for name in names if name != "aggregates.csv"]
    return call


def the_file_refused(prepared):
    # What the OSError raised names, beside the path of the file it stands for: `prepared` makes
    # what the call meets and answers that path and the call.
    def named(result, path, monkeypatch):
        stands_for, call = prepared(result, path, monkeypatch)
        with pytest.raises(OSError) as caught:
            call()
        return [caught.value.filename], [stands_for]
    return named


def into_a_file(writer):
    def prepared(result, path, monkeypatch):
        open(os.fsencode(path), "wb").close()
        return os.fsencode(path), lambda: getattr(result, writer)(path)
    return prepared


def an_earlier_first_file(path, name):
    first = os.fsencode(path) + b"/" + name.encode()
    os.mkdir(os.fsencode(path))
    with open(first, "wb") as file:
        file.write(b"earlier")
    return first


def past_a_size_limit(writer):
    # The first file of the set, its earlier copy left in place.
    def prepared(result, path, monkeypatch):
        def call():
            with files_limited_to(64):
                getattr(result, writer)(path)
        return an_earlier_first_file(path, WRITERS[writer][1]), call
    return prepared


def the_library_failing(result, path, monkeypatch):
    # An OSError the columnar library raises naming no file is given the one being written.
    pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed")

    def full(self, table, *args, **kwargs):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    monkeypatch.setattr(pq.ParquetWriter, "write_table", full)
    return an_earlier_first_file(path, "results.parquet"), lambda: result.write_parquet(path)


def plates_folder(result, path, monkeypatch):
    os.mkdir(os.fsencode(path))
    return [tavrolin.plates_folder(path)], [os.fsencode(path)]


def plate_forgotten(result, path, monkeypatch):
    # The file is gone once forgotten: the one left in its stead is the plate saved again.
    tavrolin.save_plate("lab", tavrolin.Acquisition(tare_state="zeroed"), path)
    forgotten = tavrolin.forget_plate("lab", path)
    tavrolin.save_plate("lab", tavrolin.Acquisition(tare_state="zeroed"), path)
    return [forgotten], [os.fsencode(path) + b"/lab.toml"]


VALUES = {
    "write_csv, the files written": written_by("write_csv"),
    "write_parquet, the files written": written_by("write_parquet"),
    "write_csv into a file, the file refused": the_file_refused(into_a_file("write_csv")),
    "write_parquet into a file, the file refused": the_file_refused(into_a_file("write_parquet")),
    "write_csv past a size limit, the file refused": the_file_refused(past_a_size_limit("write_csv")),
    "write_parquet past a size limit, the file refused":
        the_file_refused(past_a_size_limit("write_parquet")),
    "write_parquet, the library failing": the_file_refused(the_library_failing),
    "plates_folder, the folder": plates_folder,
    "forget_plate, the file removed": plate_forgotten,
}
# Given a str, these hand back the paths as text, each byte sequence that is not UTF-8 replaced by
# U+FFFD, as they have always been documented; given bytes, the paths themselves.
AS_TEXT_FROM_STR = {"write_csv, the files written", "write_parquet, the files written",
                    "plates_folder, the folder", "forget_plate, the file removed"}


@pytest.fixture(scope="module")
def run_written(tmp_path_factory):
    return a_run(bytes(tmp_path_factory.mktemp("run")))


# Given from the folder it is in, the working folder, a path is handed back as given, not made
# absolute.
@pytest.mark.parametrize("label,relative", [*((label, False) for label in VALUES),
                                            *((label, True) for label in VALUES)])
def test_a_path_handed_back_is_the_path_given_of_the_type_given(run_written, tmp_path, monkeypatch,
                                                                label, relative):
    if "parquet" in label:
        pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed")
    checked = 0
    for name in (PLAIN, *(name for name, shown in NAMES)):
        for given in (as_bytes, os.fsdecode):
            folder = bytes(tmp_path) + b"/" + str(len(os.listdir(tmp_path))).encode()
            os.mkdir(folder)
            with monkeypatch.context() as patch:
                if relative:
                    patch.chdir(folder)
                path = given(name if relative else folder + b"/" + name)
                values, paths = VALUES[label](run_written, path, patch)
                row = (label, name, given.__name__)
                assert len(values) == len(paths) > 0, row
                # Compared as bytes: a str that holds a surrogate cannot be reported.
                for value, path in zip(values, paths):
                    assert type(value) is type(given(path)), row
                    if given is os.fsdecode and label in AS_TEXT_FROM_STR:
                        assert value.encode("utf-8", "surrogatepass") == path.decode("utf-8", "replace").encode(), row
                        continue
                    # The path itself, so it reaches the very file the call made or refused.
                    assert os.fsencode(value) == path, row
                    assert os.stat(value).st_ino == os.stat(path).st_ino, row
                    checked += 1
    assert checked > len(NAMES)


@pytest.mark.parametrize("given", [as_bytes, os.fsdecode], ids=["bytes", "str"])
def test_a_refusal_row_names_its_trial_in_the_stored_form_of_the_run_s_rows(tmp_path, given):
    # A run's rows are stored (CSV, Parquet, JSON), and their paths keep the one stored form every
    # reader of them holds, the same as the row's source path: what is not UTF-8 reads U+FFFD.
    for name, _ in NAMES:
        folder = bytes(tmp_path) + b"/" + str(len(os.listdir(tmp_path))).encode()
        os.mkdir(folder)
        words = batch_trial_not_text(given(folder + b"/" + name))
        shown = os.fsdecode(folder) + "/" + name.decode(errors="replace")
        assert words == "reading " + shown + "/AT1_01.txt: stream did not contain valid UTF-8\n", name
