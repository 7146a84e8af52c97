"""`read_force_file` on awkward files, against what commit 3bf4a8b read from them.

For each file, delimiter and column the outcome is the read report and every
sample's bits, or the exception's class, code and text; the SHA-256 digests
below were taken from that commit's outcomes. A faster reader has to read
every one of these files the same way and fail on the same ones with the
same words.
"""

import hashlib
import pathlib

import pytest

import tavrolin

DATA = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data"

DELIMITERS = ["whitespace", ",", "\t", ";", " ", "\0", "\u00a7"]

AWKWARD = [
    b"",
    b"\r\n\r\n",
    b"1\n2\n3",
    b"1\r\n2\r\n3\r\n",
    b"1\r2\r3",
    b"1\r\r\n2\n\r3",
    b"1\n\n\n2\n",
    b" \t 1 \t \n  2\t\n",
    b"1,2,3\n4,5,6\n",
    b"1,,3\n",
    b"1;2;3\r\n4;5\r\n",
    b"1\t2\t\n3\t4\t\n",
    b"1 2  3\n4 5 6\n",
    "1\u00a72\u00a73\n".encode(),
    "\u00a01\u00a02\u3000\n".encode(),
    "\u20285\u2029\n".encode(),
    b"+5\n-5\n.5\n5.\n-.5e-3\n+5.E+3\n",
    b".\n",
    b"1e\n",
    b"1,5\n",
    b"0x10\n",
    b"inf\n-inf\n+INF\nInfinity\n-infinity\nnan\nNaN\n-nan\n+NaN\n",
    b"nan(1)\n",
    b"1e400\n-1e400\n1e-400\n-1e-400\n",
    b"4.9406564584124654e-324\n2.4703282292062328e-324\n2.4703282292062327e-324\n",
    b"1.7976931348623157e308\n1.7976931348623159e308\n",
    b"1e999999999999999999999\n0e999999999999999999999\n",
    b"00012.5000\n-0\n+0\n",
    b"1\n\xff\n",
    b"1\xc3\n",
    b"1\t\"2\"\n",
    b"1\x002\n",
    b"x\n1\n",
    b"661.156\r\n661.144\r\n661.144",
]

# The real exports, headers taken off: (file, delimiter, column).
RECORDINGS = [
    ("cmj-single-plate-1000hz.txt", "whitespace", 0),
    ("cmj-single-plate-1000hz.txt", "\0", 0),
    ("cmj-two-plates-1000hz.txt", "\t", 1),
    ("two-plate-cmj.csv", ",", 0),
    ("four-jumps-two-plates-wide.csv", ",", 0),
    ("four-jumps-two-plates-wide.csv", ",", 7),
    ("long-with-errors.csv", ",", 1),
]


def outcome(path, delimiter, column):
    try:
        trial = tavrolin.read_force_file(path, sample_rate_hz=1000.0, delimiter=delimiter,
                                         force_column=column)
    except tavrolin.TavrolinError as error:
        return f"{type(error).__name__} {error.code} {error}"
    samples = " ".join(float.hex(x) for x in trial.force_newtons)
    return f"{trial!r} {trial.read_report!r} {trial.exclusions!r} {samples}"


def digest(lines):
    return hashlib.sha256("\n".join(lines).encode("utf-8")).hexdigest()


# Taken at commit 3bf4a8b, one per text of AWKWARD; the first two (texts with
# no data line) taken again once their refusal said the file holds no
# samples instead of ending on an empty list of columns.
AWKWARD_DIGESTS = [
    "feaa8e540c14dcc57410a77a78125348d1143a5b1112ca18ef04cbeb3b7ddad2",
    "feaa8e540c14dcc57410a77a78125348d1143a5b1112ca18ef04cbeb3b7ddad2",
    "0c94a09a09b7a06685d412f1ec6778fa11b8fc9c84ca52d7439577119fb68110",
    "0c94a09a09b7a06685d412f1ec6778fa11b8fc9c84ca52d7439577119fb68110",
    "0c94a09a09b7a06685d412f1ec6778fa11b8fc9c84ca52d7439577119fb68110",
    "3798fe9de2b2c2f479beff75e12b9fa96ffa5f5cbc7e1ff18d94ad8d91d990d1",
    "bfb4b066c431d8def145f85122d13d5d478a5a8a1cb15625398ce511642d9cac",
    "9c0d1c2eb92948255b3854e01386449c46c13f7ecf29f81564538611cdbd6680",
    "f06fe8a32c659f26fed9c364bcde301f83ed7e9172746a584d2e4b881c668ed5",
    "29fab16efc977dff69dceb147a44473efc5d1b96719d91fc839a211c42cac38f",
    "271ff16b1bc9326fec26194e46e2a66965ea2cb5bc0ba56f103c807ec291c7b7",
    "1965871e098dfb998713e260a16002be357b8363657974bed542e8674d3cb2cc",
    "fea6620bd1be92e8dfa8c0c7cbe948eda4d27d98a06f84edd957b44302437379",
    "66e9f9fa7beaf1710b5d220ebb8bcedc060a1ec4d47e765cbed5f16b7d718f19",
    "f5f168226dc03a988bd254f0fb32c4bc7696ffae2a1038515d132999c31bb7c6",
    "f6c2c86080eae7cabb891f1d6ecc5d0f5dfc2a582343d12e01a8b19af3ae2fdf",
    "4b58fa95ed532a143b8bd19eb8cbf5e129c9ec5b5de0f1b9fc0fc74660abcd1a",
    "133cf7feea34cf0fa1a00e90613760f16f0e465695a9283fdcd6580150c53b20",
    "49195f3d13440486b6efbbf9d798a4ddcb12e28e7341b2993cabf7ab4e8a8ed3",
    "0e6bf02a454867fe619e34c1d96754d7cd44e2270e47a9a6e2b21f924ef72e14",
    "36c852e67e14d846b63c7d036875f0de17ba2261703f8a5ffeec7be26d92606b",
    "e91912a69a3df51fb4afa03273c50ef04dbd4279afa97a53078a6dcab5f39f06",
    "1e7d4fc9f3cd1922053a5ea684910667a89ca634f41f2e89d2253c5d3821b31b",
    "371bceee070fd183bb3909abe2ddde9e31b261937d6696fd718dc40c731b860d",
    "0917730d5cc578c803a2c2eac6951df82df87c4fab2916570c2a6a1d90d3a26e",
    "f40460a632c22218c465782d55985595c2781c0f9813a7db3b84e9478975fd79",
    "c531baceb46c8bf3f416e7190665e9369ee9842a3305e08bea42682d3ce9bfa6",
    "8602b79b580b2606328f077a30c5c8edcd0ea3763904d24674afb08f307ace69",
    "e54799ec6197c636bc4dbbb894ed6103ce3b2528687bc2191a5e8327d43ad702",
    "e54799ec6197c636bc4dbbb894ed6103ce3b2528687bc2191a5e8327d43ad702",
    "503010cd3d3b435d0ea5d504d44c7f2005fe1f7db4aafeeef7a99e0246497df6",
    "d1970d6fc7f96ab3cb6923c756403e5ad43e49e1017a36f60d5ca76dbb2d4f59",
    "b6ae0874dfea2203623b01415b80d21c7a3f4c99ec087ea7814b6594000e6a23",
    "665b1c9af3c0304b5e111a67515168fbbc994b0e06d9c3bca86dc40036996cce",
]

# Taken at commit 3bf4a8b, one per entry of RECORDINGS.
RECORDING_DIGESTS = [
    "b2d1c52e2e6b008defb2a7bb3f90f15e2369840123b3c2671c90030eb23d944b",
    "73acb155e8579d46caa086cfe634f3489324f18228404dd0651f354d5147d5a5",
    "08a3f832e269b9e7dc834639f619d6eebe648dd64d3c1239a2c56e4f091ed4ac",
    "6bec3a1862726b3ad1de581a0f14765c411d0bc1e05217cbd28b2c5374854e53",
    "9f47cf64b0c94d627506c7671241de682e58db47dae2934233bc1087418b768d",
    "f673968ac065b01948ba3667a7cadab2f5662e82ceb5e090e3d7533828ace2c2",
    "370e6cf152b74ff9ccdceb3b51f0b1e1a34364fb1ee8666025540a230ec238ff",
]


def awkward_outcomes(folder, index):
    path = pathlib.Path("trace.txt")
    (folder / path).write_bytes(AWKWARD[index])
    return [outcome(path, d, c) for d in DELIMITERS for c in (0, 1)]


@pytest.mark.parametrize("index", range(len(AWKWARD)))
def test_awkward_files_read_as_before(tmp_path, monkeypatch, index):
    # A relative path, so that messages naming the file are the same anywhere.
    monkeypatch.chdir(tmp_path)
    lines = awkward_outcomes(tmp_path, index)
    assert digest(lines) == AWKWARD_DIGESTS[index], "\n".join(lines)


def recording_outcome(folder, index):
    name, delimiter, column = RECORDINGS[index]
    text = (DATA / name).read_bytes()
    if not text[:1].isdigit():
        text = text.split(b"\n", 1)[1]
    path = pathlib.Path(name)
    (folder / path).write_bytes(text)
    return [outcome(path, delimiter, column)]


@pytest.mark.skipif(not DATA.is_dir(), reason=f"the shared recordings are not at {DATA}")
@pytest.mark.parametrize("index", range(len(RECORDINGS)))
def test_recordings_read_as_before(tmp_path, monkeypatch, index):
    monkeypatch.chdir(tmp_path)
    assert digest(recording_outcome(tmp_path, index)) == RECORDING_DIGESTS[index]
