#!/usr/bin/env python3
"""Times tambrelo beside a plain read and a plain copy of the same file.

Run through bench/run.sh, which builds the tool and the input generator.
Each command runs with standard input and output on /dev/null (never a
terminal, so no key is read) and its progress on stderr thrown away. Before
every timed run the previous output is removed and the file system synced,
outside the timing: deleting a large file on a disk mounted with discard
takes longer than writing it, and would be charged to whatever ran next.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
from dataclasses import dataclass, field

BUFFER_SIZE = 2096640  # the tool's default part size, also dd's block size
MIB = 1 << 20
RUNS = 5
RUNNER = ""  # the timing helper, from --runner


@dataclass
class Sample:
    wall: float
    cpu: float
    rss: int
    code: int


@dataclass
class Job:
    label: str
    argv: list
    floors: list  # names of the floors it is compared with, summed
    target: float = 0.0  # highest wall ratio to the floors allowed; 0 for none
    codes: tuple = (0,)
    mode: str = ""  # for a peer: the tambrelo command it competes with
    checks_output: bool = False  # whether the output's header is checked after each run
    samples: list = field(default_factory=list)
    floor_samples: list = field(default_factory=list)  # one summed Sample per pair


def run_once(argv):
    """Runs argv to its end through the timing helper and returns the wall
    time, CPU time (user + sys) and peak resident memory of the child alone."""
    result = subprocess.run([RUNNER, *argv], stdout=subprocess.PIPE, text=True, check=True)
    wall, cpu, rss, code = result.stdout.split()
    return Sample(float(wall), float(cpu), int(rss), int(code))


def settle(output):
    """Removes the previous output and writes everything back, untimed."""
    if os.path.exists(output):
        os.remove(output)
    os.sync()


def timed(argv, output, codes=(0,)):
    settle(output)
    sample = run_once(argv)
    if sample.code not in codes:
        sys.exit(f"{' '.join(argv)} exited with {sample.code}")
    return sample


def check_output(output):
    """A written WAV must describe exactly the bytes behind its header: the
    chunks up to "data" (whatever form the format needs), then the audio and
    its pad byte."""
    size = os.path.getsize(output)
    with open(output, "rb") as wav:
        header = wav.read(4096)
    riff = int.from_bytes(header[4:8], "little")
    at, data, start = 12, None, 0
    while header[0:4] == b"RIFF" and at + 8 <= len(header):
        length = int.from_bytes(header[at + 4:at + 8], "little")
        if header[at:at + 4] == b"data":
            data, start = length, at + 8
            break
        at += 8 + length + (length & 1)
    if data is None or riff != size - 8 or start + data + (data & 1) != size:
        sys.exit(f"{output}: the header does not describe the {size} bytes written")


def summed(samples):
    return Sample(sum(s.wall for s in samples), sum(s.cpu for s in samples), max(s.rss for s in samples), 0)


def make_input(generator, path, mebibytes, layout=None):
    print(f"generating {path} ({mebibytes} MiB of audio{', ' + layout if layout else ''}) ...", file=sys.stderr)
    sample = run_once([generator, path, str(mebibytes), *([layout] if layout else [])])
    if sample.code != 0:
        sys.exit(f"{generator} failed with {sample.code}")


def warm(path, output):
    """Reads the input twice so it is in the page cache for every timed run,
    and copies it once, untimed, so the first timed write does not pay for
    the first use of the memory that the page cache takes for the output."""
    floors = floor_commands(path, output)
    for name in ("read", "read", "copy"):
        timed(floors[name], output)


def floor_commands(path, output):
    return {
        "read": ["dd", f"if={path}", "of=/dev/null", f"bs={BUFFER_SIZE}"],
        "copy": ["dd", f"if={path}", f"of={output}", f"bs={BUFFER_SIZE}"],
    }


def measure(job, floors, output, floor_pool):
    """RUNS pairs: the floors, then the command, each from a settled disk."""
    for _ in range(RUNS):
        parts = []
        for name in job.floors:
            sample = timed(floors[name], output)
            floor_pool.setdefault(name, []).append(sample)
            parts.append(sample)
        job.floor_samples.append(summed(parts))
        job.samples.append(timed(job.argv, output, job.codes))
        if job.checks_output:
            check_output(output)
        print(f"  {job.label}: {job.samples[-1].wall:.3f} s beside {job.floor_samples[-1].wall:.3f} s",
              file=sys.stderr)


def median_ratio(numerators, denominators):
    return statistics.median(n / d for n, d in zip(numerators, denominators))


def mib(value):
    return f"{value / MIB:.1f}"


def tool_jobs(tool, path, output):
    def job(options, floors, target, codes=(0,)):
        return Job("tambrelo " + " ".join(options), [tool, path, output, *options], floors, target, codes,
                   checks_output=codes == (0,))

    return [
        job(["-df"], ["copy"], 1.00),
        job(["-sw"], ["copy"], 1.10),
        job(["-ndb", "30"], ["copy"], 1.20),
        job(["-ndb", "30", "-nri"], ["copy"], 1.20),
        job(["-na"], ["read"], 1.50, codes=(1,)),  # analysis alone ends with "nothing to do"
        job(["-nr"], ["read", "copy"], 1.30),
        job(["-nri"], ["read", "copy"], 1.30),
        job(["-ctl", "100"], ["copy"], 1.10),
        job(["-nr", "-ctl", "100", "-sw"], ["read", "copy"], 1.30),
    ]


# The other sample formats, each timed with the steps whose kernels differ
# by format, against the same targets as 16-bit stereo.
FORMATS = [("pcm24x2", "24-bit stereo"), ("float32x2", "32-bit float stereo"), ("pcm16x1", "16-bit mono"),
           ("pcm24x6", "24-bit 5.1")]


def format_jobs(tool, path, output, description):
    targets = {("-ndb", "30"): ["copy"], ("-nr",): ["read", "copy"], ("-ctl", "100"): ["copy"], ("-sw",): ["copy"],
               ("-df",): ["copy"]}
    limits = {("-ndb", "30"): 1.20, ("-nr",): 1.30, ("-ctl", "100"): 1.10, ("-sw",): 1.10, ("-df",): 1.00}
    return [Job(f"tambrelo {' '.join(options)} ({description})", [tool, path, output, *options], floors,
                limits[options], checks_output=True) for options, floors in targets.items()]


def peer_jobs(path, output):
    sox = shutil.which("sox")
    if sox is None:
        return []
    return [
        Job("sox IN OUT remix 2 1", [sox, path, output, "remix", "2", "1"], ["copy"], mode="tambrelo -sw"),
        Job("sox -D IN OUT gain 3", [sox, "-D", path, output, "gain", "3"], ["copy"], mode="tambrelo -ndb 30"),
        Job("sox IN -n stat", [sox, path, "-n", "stat"], ["read"], mode="tambrelo -na"),
        Job("sox --norm IN OUT", [sox, "--norm", path, output], ["read", "copy"], mode="tambrelo -nr"),
    ]


def floor_label(floors):
    return " + ".join(floors)


def usage_rss(tool):
    return max(run_once([tool]).rss for _ in range(RUNS))


def describe_machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        total = int(info.readline().split()[1]) * 1024
    return f"{os.cpu_count()} CPUs, {model}, {total / (1 << 30):.0f} GiB memory"


def check_space(folder, mebibytes):
    free = shutil.disk_usage(folder).free
    needed = (2 * mebibytes + 64) * MIB
    if free < needed:
        sys.exit(f"{folder} has {free // MIB} MiB free, the benchmark needs {needed // MIB} MiB")


def main_run(args):
    path = os.path.join(args.data, f"bench-input-{args.size}.wav")
    output = os.path.join(args.data, "bench-output.wav")
    check_space(args.data, args.size)
    try:
        make_input(args.generator, path, args.size)
        size = os.path.getsize(path)
        floors = floor_commands(path, output)
        jobs = tool_jobs(args.tool, path, output)
        peers = peer_jobs(path, output)
        baseline = usage_rss(args.tool)
        memory_limit = BUFFER_SIZE + baseline + MIB
        warm(path, output)
        floor_pool = {}
        for job in jobs + peers:
            measure(job, floors, output, floor_pool)
    finally:
        for leftover in (path, output):
            if os.path.exists(leftover):
                os.remove(leftover)
    # One input per format, of the same audio size, each timed beside its
    # own floors.
    format_rows = []
    for layout, description in FORMATS:
        format_path = os.path.join(args.data, f"bench-input-{args.size}-{layout}.wav")
        try:
            make_input(args.generator, format_path, args.size, layout)
            format_size = os.path.getsize(format_path)
            warm(format_path, output)
            format_floors = floor_commands(format_path, output)
            jobs_of_format = format_jobs(args.tool, format_path, output, description)
            for job in jobs_of_format:
                measure(job, format_floors, output, {})
            format_rows.append((layout, description, format_size, jobs_of_format))
        finally:
            for leftover in (format_path, output):
                if os.path.exists(leftover):
                    os.remove(leftover)

    print(f"Input: {size} bytes ({args.size} MiB of audio), page-cached; {RUNS} runs of each command, "
          f"interleaved with its floor; medians.")
    print(f"Machine: {describe_machine()}.")
    print(f"Peak memory allowed: bufferSize {BUFFER_SIZE} + usage screen {baseline} + 1 MiB = "
          f"{mib(memory_limit)} MiB.")
    print()
    header_rows()
    for name in ("read", "copy"):
        samples = floor_pool.get(name, [])
        if not samples:
            continue
        wall = statistics.median(s.wall for s in samples)
        label = f"`dd` {name} floor" if name == "copy" else "`dd` read floor (to /dev/null)"
        print(f"| {label} | {wall:.3f} | {size / 1e6 / wall:.0f} | {statistics.median(s.cpu for s in samples):.3f} "
              f"| | | | | {mib(max(s.rss for s in samples))} |")
    failures = []
    walls = {}
    report_jobs(jobs + peers, size, walls, failures, memory_limit)
    if not peers:
        print()
        print("Peers: sox is not installed, so no peer was timed (the benchmark installs nothing).")
    for layout, description, format_size, jobs_of_format in format_rows:
        print()
        print(f"{description}: {format_size} bytes ({args.size} MiB of audio, `tambrelo_bench_wavgen ... {layout}`).")
        print()
        header_rows()
        report_jobs(jobs_of_format, format_size, walls, failures, memory_limit)
    print()
    if failures:
        print("Targets missed:")
        for failure in failures:
            print(f"- {failure}")
    else:
        print("Every target met.")


def header_rows():
    print("| command | wall s | MB/s | CPU s | floor | wall / floor (min-max) | target | CPU / floor | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|---|")


def report_jobs(jobs, size, walls, failures, memory_limit):
    for job in jobs:
        wall = statistics.median(s.wall for s in job.samples)
        cpu = statistics.median(s.cpu for s in job.samples)
        walls[job.label] = wall
        ratios = [s.wall / f.wall for s, f in zip(job.samples, job.floor_samples)]
        ratio = statistics.median(ratios)
        cpu_ratio = median_ratio([s.cpu for s in job.samples], [f.cpu for f in job.floor_samples])
        rss = max(s.rss for s in job.samples)
        if job.mode:
            against = walls[job.mode]
            target = f"{wall / against:.1f}x the time of `{job.mode}` (at least 5x)"
            if wall / against < 5:
                failures.append(f"{job.label} is only {wall / against:.1f}x slower than {job.mode}")
        else:
            met = ratio <= job.target
            target = f"at most {job.target:.2f} ({'met' if met else 'MISSED'})"
            if not met:
                failures.append(f"{job.label}: {ratio:.2f} x floor, target {job.target:.2f}")
            if rss > memory_limit:
                failures.append(f"{job.label}: peak RSS {mib(rss)} MiB over {mib(memory_limit)} MiB")
        print(f"| `{job.label}` | {wall:.3f} | {size / 1e6 / wall:.0f} | {cpu:.3f} | {floor_label(job.floors)} "
              f"| {ratio:.2f} ({min(ratios):.2f}-{max(ratios):.2f}) | {target} | {cpu_ratio:.2f} | {mib(rss)} |")


def sizes_run(args):
    sizes = [64, 1024, 3584]
    output = os.path.join(args.data, "bench-output.wav")
    options = ["-nr", "-ctl", "100", "-sw"]
    baseline = usage_rss(args.tool)
    memory_limit = BUFFER_SIZE + baseline + MIB
    rows = []
    for mebibytes in sizes:
        check_space(args.data, mebibytes)
        path = os.path.join(args.data, f"bench-input-{mebibytes}.wav")
        try:
            make_input(args.generator, path, mebibytes)
            warm(path, output)
            job = Job("tambrelo " + " ".join(options), [args.tool, path, output, *options], ["read", "copy"],
                      checks_output=True)
            measure(job, floor_commands(path, output), output, {})
            rows.append((mebibytes, job))
        finally:
            for leftover in (path, output):
                if os.path.exists(leftover):
                    os.remove(leftover)

    print(f"`tambrelo IN OUT {' '.join(options)}`, page-cached input, {RUNS} runs per size interleaved with "
          f"the read + copy floor; medians.")
    print(f"Machine: {describe_machine()}.")
    print(f"Peak memory allowed: {mib(memory_limit)} MiB (usage screen {baseline} bytes).")
    print()
    print("| audio MiB | wall s | ms per MiB | floor s | wall / floor | peak RSS MiB |")
    print("|---|---|---|---|---|---|")
    per_mib = []
    for mebibytes, job in rows:
        wall = statistics.median(s.wall for s in job.samples)
        floor = statistics.median(f.wall for f in job.floor_samples)
        ratio = median_ratio([s.wall for s in job.samples], [f.wall for f in job.floor_samples])
        rss = max(s.rss for s in job.samples)
        per_mib.append(wall * 1000 / mebibytes)
        print(f"| {mebibytes} | {wall:.3f} | {per_mib[-1]:.3f} | {floor:.3f} | {ratio:.2f} | {mib(rss)} |")
    rss_values = [max(s.rss for s in job.samples) for _, job in rows]
    print()
    print(f"Time per MiB, largest over smallest: {max(per_mib) / min(per_mib):.2f}; peak memory from "
          f"{mib(min(rss_values))} to {mib(max(rss_values))} MiB "
          f"({'within' if max(rss_values) <= memory_limit else 'OVER'} the limit).")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--runner", required=True, help="the timing helper")
    parser.add_argument("--data", required=True, help="folder for the input and the outputs")
    parser.add_argument("--sizes", action="store_true", help="time -nr -ctl 100 -sw at 64 MiB, 1 GiB, 3.5 GiB")
    parser.add_argument("size", nargs="?", type=int, default=1024, help="audio size in MiB (default 1024)")
    args = parser.parse_args()
    global RUNNER
    RUNNER = args.runner
    os.makedirs(args.data, exist_ok=True)
    if args.sizes:
        sizes_run(args)
    else:
        main_run(args)


if __name__ == "__main__":
    main()
