"""How long a write waits for its turn at a folder that writers of other
processes use too: each writer saves plates into one folder, timing every
save, and the worst and median single save of each process are printed.

Run by hand, with the module installed (`make install`), on a quiet machine:

    python3 benchmarks/turns_across_processes.py [--rounds 3]

Cases: a lone writer against a process of eight writers (started a second
after it, so it meets the folder busy), and two processes of four writers
each. A process that handed the folder from one of its writers to the next
without letting another process's waiting writer in would show here as a
worst wait of seconds against a median of milliseconds.
"""

import argparse
import subprocess
import sys
import tempfile
import time

WRITER = r"""
import statistics, sys, threading, time, tavrolin
folder, threads, writes, tag, delay = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
time.sleep(delay)
waits = []

def write(k):
    for i in range(writes):
        started = time.monotonic()
        tavrolin.save_plate(f"{tag}{k}", tavrolin.Acquisition(tare_state=f"{tag}-{k}-{i}"), folder)
        waits.append(time.monotonic() - started)

workers = [threading.Thread(target=write, args=(k,)) for k in range(threads)]
for worker in workers:
    worker.start()
for worker in workers:
    worker.join()
print(f"{tag}: {len(waits)} saves, worst {max(waits):.3f} s, median {statistics.median(waits) * 1000:.2f} ms")
"""

CASES = [
    ("a lone writer against eight", [("busy", 8, 1500, 0.0), ("lone", 1, 60, 1.0)]),
    ("four writers against four", [("a", 4, 600, 0.0), ("b", 4, 600, 0.0)]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    rounds = parser.parse_args().rounds
    for _ in range(rounds):
        for name, processes in CASES:
            with tempfile.TemporaryDirectory() as folder:
                started = time.monotonic()
                children = [subprocess.Popen([sys.executable, "-c", WRITER, folder, str(threads),
                                              str(writes), tag, str(delay)],
                                             stdout=subprocess.PIPE, text=True)
                            for tag, threads, writes, delay in processes]
                printed = [child.communicate()[0].strip() for child in children]
                took = time.monotonic() - started
                print(f"{name} ({took:.1f} s): " + "; ".join(printed), flush=True)


if __name__ == "__main__":
    main()
