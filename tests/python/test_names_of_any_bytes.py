"""A refused save names places whose names need not be UTF-8: its command, printed as the user
sees it and pasted into a POSIX shell (dash, Debian's /bin/sh, and bash), acts on the very place
it names; its words show each byte, and no two names alike; the sentence stays text."""

import os
import pathlib
import subprocess

import pytest

import tavrolin

SHELLS = ("/bin/dash", "/bin/bash")

# Folder names: every byte that is not UTF-8 alone, and beside well-formed text; overlong forms,
# the encodings of surrogates, a cut sequence; a backslash, the text of another name's escape,
# newlines, quotes and what a shell would expand; and names that are text, kept working.
NAMES = [
    *(bytes([byte]) for byte in range(0x80, 0x100)),
    b"caf\xc3\xa9\xe9",
    "\u00fc".encode() + b"\xff",
    b"\xc0\xaf",
    b"\xe0\x80\xaf",
    b"\xed\xa0\x80",
    b"\xed\xbf\xbf",
    b"cut \xe2\x82",
    b"a\xe9",
    b"a\xe8",
    b"a\\xE9",
    b"a\\\xe9",
    b"a\\",
    b"\\x41",
    b"a\nb",
    b"\xe9\n",
    b"it's \xe9",
    b"$(touch x)\xe9",
    b"$(touch x)",
    b"-lead\xe9",
    b"-lead",
    b"a b",
    "\u00fc".encode(),
]


def commands(told):
    """The bracketed commands of a sentence, each read to the bracket that closes it as a shell
    reads it: quotes, escapes, the $(...) inside a word and a subshell's (...)."""
    out, at = [], 0
    while (start := told.find(" (", at)) != -1:
        k, opened = start + 2, []
        while k < len(told):
            char, quoted = told[k], opened[-1:] == ['"']
            if char == "\\":
                k += 1
            elif char == "'" and not quoted:
                k = told.index("'", k + 1)
            elif char == '"':
                opened.pop() if quoted else opened.append('"')
            elif told.startswith("$(", k):
                opened.append("(")
                k += 1
            elif char == "(" and not quoted:
                opened.append("(")
            elif char == ")" and not quoted:
                if not opened:
                    break
                opened.pop()
            k += 1
        assert k < len(told), f"a bracket never closed: {told!r}"
        out.append(told[start + 2:k])
        at = k + 1
    return out


def refused(folder):
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="changed"), folder)
    return str(caught.value)


@pytest.mark.parametrize("given", [bytes, os.fsdecode], ids=["bytes", "str"])
def test_a_command_as_printed_acts_on_the_place_whatever_its_bytes_and_no_two_names_read_alike(
        tmp_path, given):
    lab, elsewhere, here = (bytes(tmp_path) + b"/" + part for part in (b"lab", b"elsewhere", b"here"))
    for folder in (lab, elsewhere, here):
        os.mkdir(folder)
    words_of = {}
    for name in NAMES:
        folder = lab + b"/" + name
        os.mkdir(folder)
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), given(folder))
        earlier = pathlib.Path(os.fsdecode(folder + b"/p.toml")).read_bytes()
        # A second name: a save that renames over the plate would leave it the earlier content.
        os.link(folder + b"/p.toml", elsewhere + b"/p.toml")
        for shell in SHELLS:
            told = refused(given(folder))
            said = commands(told)
            assert said, f"no command in: {told!r}"
            for command in said:
                ran = subprocess.run([shell, "-c", command], cwd=here, capture_output=True)
                assert ran.returncode == 0, f"{shell} -c {command!r}: {ran.stderr!r}"
            # The sentence is text that shows each byte, never U+FFFD.
            assert "\ufffd" not in told, told
            told.encode("utf-8")
            # The plate is a file of its own, the other name keeps the earlier plate, nothing
            # else is left beside it or where the shell ran, and the save now goes through.
            assert os.stat(folder + b"/p.toml").st_nlink == 1, (shell, told)
            assert pathlib.Path(os.fsdecode(elsewhere + b"/p.toml")).read_bytes() == earlier
            assert os.listdir(folder) == [b"p.toml"] and os.listdir(here) == [], (shell, told)
            tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="changed"), given(folder))
            # Refused again for the next shell.
            os.unlink(folder + b"/p.toml")
            os.link(elsewhere + b"/p.toml", folder + b"/p.toml")
        words = told
        for command in said:
            words = words.replace(command, "")
        assert words not in words_of, f"{name!r} reads as {words_of.get(words)!r}: {words}"
        words_of[words] = name
        os.unlink(elsewhere + b"/p.toml")
        os.unlink(folder + b"/p.toml")
        os.rmdir(folder)
    assert len(words_of) == len(NAMES)
