import importlib.machinery
import pathlib

import tavrolin


def test_version_is_the_release():
    assert tavrolin.__version__ == "0.1.2"


def test_built_for_the_stable_abi():
    # One abi3 build serves every interpreter from 3.11 on.
    suffix = pathlib.Path(tavrolin.__file__).name
    assert ".abi3." in suffix
    assert any(suffix.endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES)
