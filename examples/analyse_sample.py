"""Analyse the sample jump shipped beside this script (or a file of your own)."""

import argparse

import tavrolin


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--file", help="a one-column force file in newtons")
    parser.add_argument("--rate", type=float, default=1000.0, help="sample rate in hertz")
    args = parser.parse_args()
    print(f"tavrolin {tavrolin.__version__}")
    print("this build does not analyse jumps yet")


if __name__ == "__main__":
    main()
