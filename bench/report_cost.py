#!/usr/bin/env python3
"""What -rep costs: each mode timed with and without -rep /dev/null, the two
runs interleaved, the median of RUNS each, on 512 MiB of 16-bit and of 24-bit
stereo audio in DIR (put it on /dev/shm so the input sits in memory and the
outputs cost no disk).

Usage: bench/report_cost.py TAMBRELO WAVGEN DIR [RUNS]
  WAVGEN is the bench's tambrelo_bench_wavgen; the inputs are made once.
"""
import os
import statistics
import subprocess
import sys
import time

CASES = [("16", "-na"), ("16", "-nr"), ("16", "-ndb 30"), ("16", "-ctl 100"), ("16", "-sw"), ("16", "-df"),
         ("24", "-na"), ("24", "-nr")]


def timed(args):
    started = time.perf_counter()
    subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - started


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    tool, wavgen, folder = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) == 5 else 7
    inputs = {"16": os.path.join(folder, "cost16.wav"), "24": os.path.join(folder, "cost24.wav")}
    for bits, path in inputs.items():
        if not os.path.exists(path):
            subprocess.run([wavgen, path, "512"] + ([] if bits == "16" else ["pcm24x2"]), check=True)
    output = os.path.join(folder, "cost-out.wav")
    for bits, mode in CASES:
        plain = [tool, inputs[bits], output] + mode.split()
        timed(plain)  # the input into the page cache
        without, with_report = [], []
        for _ in range(runs):
            without.append(timed(plain))
            with_report.append(timed(plain + ["-rep", "/dev/null"]))
        a, b = statistics.median(without), statistics.median(with_report)
        print(f"{bits}-bit {mode:9s} without {a:.3f} s  with {b:.3f} s  {100 * (b / a - 1):+.1f}%", flush=True)
    os.remove(output)


if __name__ == "__main__":
    main()
