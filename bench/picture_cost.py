#!/usr/bin/env python3
"""What -pic costs: a mode timed with and without -pic, the two runs
interleaved, the median of RUNS each, on 512 MiB of 16-bit stereo audio in DIR
(put it on /dev/shm so the input sits in memory and the outputs cost no disk),
and the peak memory of each.

Usage: bench/picture_cost.py TAMBRELO WAVGEN DIR [RUNS] [MODE...]
  WAVGEN is the bench's tambrelo_bench_wavgen; the input is made once.
  MODE defaults to "-nr -ctl 100". BENCH_FORMAT=pcm24x2 (or any format the
  generator names) measures another sample format.
"""
import os
import statistics
import subprocess
import sys
import time


def timed(args):
    started = time.perf_counter()
    subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - started


def peak_kib(args):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=False)
    return int(out.stderr.strip().splitlines()[-1])


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    tool, wavgen, folder = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 11
    modes = sys.argv[5:] or ["-nr -ctl 100"]
    sample_format = os.environ.get("BENCH_FORMAT", "pcm16x2")
    source = os.path.join(folder, "cost16.wav" if sample_format == "pcm16x2" else f"cost-{sample_format}.wav")
    if not os.path.exists(source):
        subprocess.run([wavgen, source, "512", sample_format], check=True)
    output = os.path.join(folder, "cost-out.wav")
    picture = os.path.join(folder, "cost.svg")
    for mode in modes:
        plain = [tool, source, output] + mode.split()
        drawn = plain + ["-pic", picture]
        timed(plain)  # the input into the page cache
        without, with_picture = [], []
        for _ in range(runs):
            without.append(timed(plain))
            with_picture.append(timed(drawn))
        a, b = statistics.median(without), statistics.median(with_picture)
        print(f"{mode:14s} without {a:.3f} s  with {b:.3f} s  {100 * (b / a - 1):+.1f}%  "
              f"peak memory {peak_kib(plain)} / {peak_kib(drawn)} KiB", flush=True)
    os.remove(output)
    os.remove(picture)


if __name__ == "__main__":
    main()
