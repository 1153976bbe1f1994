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
import json
import os
import shutil
import statistics
import subprocess
import sys
from dataclasses import dataclass, field

BUFFER_SIZE = 2096640  # the tool's default part size, also dd's block size
MIB = 1 << 20
RUNS = 11  # pairs per command: enough for a median that a single slow run does not move
RUNNER = ""  # the timing helper, from --runner
CONFINED = ["--cpus", "0,1"]  # the tool on two cores, confined by the timing helper as taskset -c 0,1 would
# The tool's threads beside the part buffer: at most two helpers, each with
# the default 8 MiB stack reserved, of which only the few pages a thread
# touches count as resident. The allowance covers those pages.
THREAD_STACK_ALLOWANCE = 256 * 1024
METER_THREAD_ALLOWANCE = 256 * 1024  # per loudness-meter thread past the first
# The other formats the tool is to take, beside 16-bit stereo.
FORMATS = {"pcm24x2": "24-bit stereo", "float32x2": "32-bit float stereo", "pcm16x1": "16-bit mono",
           "pcm24x6": "24-bit 5.1"}
# The modes whose kernels differ by format.
FORMAT_MODES = [("-df",), ("-sw",), ("-ctl", "100"), ("-ndb", "30"), ("-na",), ("-nr",)]
FORMAT_SLACK = 1.10  # a format's ratio may be this much above the 16-bit ratio of the mode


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
    target: float = 0.0  # highest wall ratio to the floors allowed; None for a row held to another row
    codes: tuple = (0,)
    mode: str = ""  # for a peer: the tambrelo command it competes with
    checks_output: bool = False  # whether the output's header is checked after each run
    options: tuple = ()  # the tool's options, for a tool job
    column: str = "unconfined"  # for a tool job: "unconfined", "2 cores" or a format's name
    factor: float = 5.0  # for a peer: how many times the tool's time it must take at least
    factor_two_cores: float = 0.0  # for a peer: the same against the tool on 2 cores; 0 for none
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
    its pad byte. An RF64 file's sizes are those of its ds64 chunk."""
    size = os.path.getsize(output)
    with open(output, "rb") as wav:
        header = wav.read(4096)
    form = header[0:4]
    riff = int.from_bytes(header[4:8], "little")
    at, data, start = 12, None, 0
    if form == b"RF64" and header[12:16] == b"ds64":
        riff = int.from_bytes(header[20:28], "little")
    while form in (b"RIFF", b"RF64") and at + 8 <= len(header):
        length = int.from_bytes(header[at + 4:at + 8], "little")
        if header[at:at + 4] == b"data":
            if form == b"RF64" and length == 0xFFFFFFFF:
                length = int.from_bytes(header[28:36], "little")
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
    measure_together([(job, floors)], output, floor_pool)


def measure_together(pairs, output, floor_pool):
    """RUNS rounds, each a pair (the floors, then the command) of every job
    in turn, so that jobs compared with each other see the same host."""
    for _ in range(RUNS):
        for job, floors in pairs:
            parts = []
            for name in job.floors:
                sample = timed(floors[name], output)
                floor_pool.setdefault(name, []).append(sample)
                parts.append(sample)
            job.floor_samples.append(summed(parts))
            job.samples.append(timed(job.argv, output, job.codes))
            if job.checks_output:
                check_output(output)
            print(f"  {job.label} ({job.column}): {job.samples[-1].wall:.3f} s beside "
                  f"{job.floor_samples[-1].wall:.3f} s", file=sys.stderr)


def median_ratio(numerators, denominators):
    return statistics.median(n / d for n, d in zip(numerators, denominators))


def mib(value):
    return f"{value / MIB:.1f}"


MODES = [
    (("-df",), ["copy"], 1.00, (0,)),
    (("-sw",), ["copy"], 1.10, (0,)),
    (("-ctl", "100"), ["copy"], 1.10, (0,)),
    (("-ndb", "30"), ["copy"], 1.20, (0,)),
    (("-ndb", "30", "-nri"), ["copy"], 1.20, (0,)),
    (("-na",), ["read"], 1.50, (1,)),  # analysis alone ends with "nothing to do"
    (("-nr",), ["read", "copy"], 1.30, (0,)),
    (("-nri",), ["read", "copy"], 1.30, (0,)),
    (("-nr", "-ctl", "100", "-sw"), ["read", "copy"], 1.30, (0,)),
    # Loudness: the meter's work beside the read, (unconfined, 2 cores).
    (("-na", "-lu"), ["read"], (3.00, 10.00), (1,)),
    # Held to -nr's time instead (LOUDNESS_OVER_PEAK), not to the floors.
    (("-nlu", "-230"), ["read", "copy"], None, (0,)),
]
LOUDNESS_OVER_PEAK = 1.5  # -nlu -230 within this many times -nr's time, unconfined


def column_target(target, column):
    if isinstance(target, tuple):
        return target[1] if column == "2 cores" else target[0]
    return target


def tool_jobs(tool, path, output, column="unconfined"):
    prefix = CONFINED if column == "2 cores" else []
    in_column = column in ("unconfined", "2 cores")  # else a format's, or beside one: its modes alone
    return [Job("tambrelo " + " ".join(options), [*prefix, tool, path, output, *options], floors,
                column_target(target, column), codes,
                checks_output=codes == (0,), options=options, column=column)
            for options, floors, target, codes in MODES if in_column or options in FORMAT_MODES]


def loudness_peers(path, scanner):
    """The loudness meters found: each at least 20 times the time of -na -lu
    unconfined and 10 times its time on 2 cores."""
    peers = []
    found = [("ffmpeg ebur128=peak=true", shutil.which("ffmpeg"),
              lambda p: ["-nostdin", "-v", "error", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"]),
             ("libebur128 scanner (libsndfile)", scanner if scanner and os.path.exists(scanner) else None,
              lambda p: [path]),
             ("loudgain", shutil.which("loudgain"), lambda p: [path])]
    for label, program, args in found:
        if program is not None:
            peers.append(Job(label, [program, *args(path)], ["read"], mode="tambrelo -na -lu", factor=20.0,
                             factor_two_cores=10.0))
    return peers


def peer_jobs(path, output, scanner=None):
    """The installed peers on the same file, each beside the tool's job that
    does the same work."""
    peers = loudness_peers(path, scanner)
    sox = shutil.which("sox")
    if sox is not None:
        peers += [
            Job("sox IN OUT remix 2 1", [sox, path, output, "remix", "2", "1"], ["copy"], mode="tambrelo -sw"),
            Job("sox -D IN OUT gain 3", [sox, "-D", path, output, "gain", "3"], ["copy"], mode="tambrelo -ndb 30"),
            Job("sox IN -n stat", [sox, path, "-n", "stat"], ["read"], mode="tambrelo -na"),
            Job("sox --norm IN OUT", [sox, "--norm", path, output], ["read", "copy"], mode="tambrelo -nr"),
            Job("sox IN OUT silence 1 0 0.3% reverse silence 1 0 0.3% reverse",
                [sox, path, output, "silence", "1", "0", "0.3%", "reverse", "silence", "1", "0", "0.3%", "reverse"],
                ["copy"], mode="tambrelo -ctl 100"),
            Job("sox IN OUT (copy)", [sox, path, output], ["copy"], mode="tambrelo -df"),
        ]
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is not None:
        base = [ffmpeg, "-nostdin", "-v", "error", "-y", "-i", path]
        peers += [
            Job("ffmpeg pan=stereo|c0=c1|c1=c0", [*base, "-af", "pan=stereo|c0=c1|c1=c0", output], ["copy"],
                mode="tambrelo -sw"),
            Job("ffmpeg volume=3dB", [*base, "-af", "volume=3dB", output], ["copy"], mode="tambrelo -ndb 30"),
            Job("ffmpeg volumedetect", [*base, "-af", "volumedetect", "-f", "null", "-"], ["read"],
                mode="tambrelo -na"),
            Job("ffmpeg (copy)", [*base, "-c", "copy", output], ["copy"], mode="tambrelo -df"),
        ]
    return peers


def format_refusal(tool, path, output):
    """Why the tool does not take the file's format as it is, or None: a
    refusal, or the warning that it treats the audio as 16-bit stereo."""
    run = subprocess.run([tool, path, output, "-df"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, errors="replace")
    if os.path.exists(output):
        os.remove(output)
    first = next((line for line in run.stderr.replace("\r", "\n").splitlines() if line.strip()), "")
    if run.returncode != 0:
        return f"exit {run.returncode}: {first}"
    if "treated as 16 bit stereo" in run.stderr:
        return first
    return None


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


def save_samples(path, jobs):
    """Every timed run and its floor, for a look at the spread behind a median."""
    with open(path, "w") as out:
        json.dump([{"label": job.label, "column": job.column,
                    "walls": [s.wall for s in job.samples], "floors": [f.wall for f in job.floor_samples]}
                   for job in jobs], out, indent=1)


def summary(job):
    """Median wall time, and the median, lowest and highest paired ratio,
    rounded as printed, so that a ratio shown as 1.00 meets a target of 1.00."""
    ratios = [round(s.wall / f.wall, 2) for s, f in zip(job.samples, job.floor_samples)]
    return statistics.median(s.wall for s in job.samples), round(statistics.median(ratios), 2), min(ratios), max(ratios)


def main_run(args):
    path = os.path.join(args.data, f"bench-input-{args.size}.wav")
    output = os.path.join(args.data, "bench-output.wav")
    check_space(args.data, 2 * args.size)
    formats = {}  # name: (jobs, refusal)
    try:
        make_input(args.generator, path, args.size)
        size = os.path.getsize(path)
        floors = floor_commands(path, output)
        jobs = tool_jobs(args.tool, path, output)
        confined = tool_jobs(args.tool, path, output, "2 cores")
        peers = peer_jobs(path, output, args.scanner)
        baseline = usage_rss(args.tool)
        memory_limit = BUFFER_SIZE + baseline + MIB + THREAD_STACK_ALLOWANCE
        warm(path, output)
        floor_pool = {}
        for job in jobs + confined + peers:
            measure(job, floors, output, floor_pool)
        # Each format's mode runs round by round beside the same mode on the
        # 16-bit stereo file, which its target is taken from: a ratio taken
        # minutes earlier would carry the host's drift into the comparison.
        for name in FORMATS:
            format_path = os.path.join(args.data, f"bench-input-{args.size}-{name}.wav")
            try:
                make_input(args.generator, format_path, args.size, name)
                refusal = format_refusal(args.tool, format_path, output)
                format_jobs = [] if refusal else tool_jobs(args.tool, format_path, output, name)
                companions = {}
                if format_jobs:
                    warm(format_path, output)
                    warm(path, output)
                    format_floors = floor_commands(format_path, output)
                    for job in format_jobs:
                        companion = tool_jobs(args.tool, path, output, "beside " + name)
                        companion = next(c for c in companion if c.options == job.options)
                        measure_together([(companion, floors), (job, format_floors)], output, {})
                        companions[job.options] = companion
                formats[name] = (format_jobs, refusal, companions)
            finally:
                if os.path.exists(format_path):
                    os.remove(format_path)
    finally:
        for leftover in (path, output):
            if os.path.exists(leftover):
                os.remove(leftover)

    if os.environ.get("BENCH_SAMPLES"):
        save_samples(os.environ["BENCH_SAMPLES"], jobs + confined + peers +
                     [job for format_jobs, _, companions in formats.values()
                      for job in format_jobs + list(companions.values())])
    print(f"Input: {size} bytes ({args.size} MiB of audio), page-cached; {RUNS} runs of each command, "
          f"interleaved with its floor; medians of the paired ratios.")
    print(f"Machine: {describe_machine()}. The 2-core column runs the tool confined to CPUs 0 and 1 "
          f"(as `taskset -c 0,1` does, set by the timing helper so that no taskset start is timed); "
          f"the floors run unconfined.")
    print(f"Peak memory allowed: bufferSize {BUFFER_SIZE} + usage screen {baseline} + 1 MiB + "
          f"{THREAD_STACK_ALLOWANCE // 1024} KiB for the touched pages of at most two thread stacks "
          f"(8 MiB reserved each) = {mib(memory_limit)} MiB; with -lu or -nlu 256 KiB more for each thread of "
          f"the meter past the first ({mib(memory_limit + METER_THREAD_ALLOWANCE * ((len(os.sched_getaffinity(0))) - 1))} MiB "
          f"unconfined, {mib(memory_limit + METER_THREAD_ALLOWANCE)} MiB on 2 cores).")
    print()
    print("| floor | wall s | MB/s | CPU s | peak RSS MiB |")
    print("|---|---|---|---|---|")
    for name in ("read", "copy"):
        samples = floor_pool.get(name, [])
        if samples:
            wall = statistics.median(s.wall for s in samples)
            label = "`dd` copy" if name == "copy" else "`dd` read (to /dev/null)"
            print(f"| {label} | {wall:.3f} | {size / 1e6 / wall:.0f} | "
                  f"{statistics.median(s.cpu for s in samples):.3f} | {mib(max(s.rss for s in samples))} |")
    print()
    failures = []
    by_column = {(job.column, job.options): job for job in jobs + confined}
    print("| command | floor | target | unconfined: wall s, ratio (min-max) | met | 2 cores: ratio (min-max) | met "
          "| CPU / floor | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for job in jobs:
        wall, ratio, low, high = summary(job)
        two = by_column[("2 cores", job.options)]
        _, two_ratio, two_low, two_high = summary(two)
        cells = [f"{wall:.3f}, {ratio:.2f} ({low:.2f}-{high:.2f})", "", f"{two_ratio:.2f} ({two_low:.2f}-{two_high:.2f})", ""]
        for at, (held, value, where) in enumerate(((job, ratio, ""), (two, two_ratio, " on 2 cores"))):
            if held.target is None:
                cells[2 * at + 1] = "see below"
                continue
            cells[2 * at + 1] = "met" if value <= held.target else "MISSED"
            if value > held.target:
                failures.append(f"{job.label}{where}: {value:.2f} x floor, target {held.target:.2f}")
        cpu_ratio = median_ratio([s.cpu for s in job.samples], [f.cpu for f in job.floor_samples])
        # The loudness meter may take 256 KiB more for each thread past the
        # first: its histograms and each thread's working blocks.
        meter = "-lu" in job.options or "-nlu" in job.options
        limits = [(s.rss, memory_limit + (METER_THREAD_ALLOWANCE * (threads - 1) if meter else 0))
                  for samples, threads in ((job.samples, len(os.sched_getaffinity(0))), (two.samples, 2)) for s in samples]
        rss = max(r for r, _ in limits)
        for value, limit in limits:
            if value > limit:
                failures.append(f"{job.label}: peak RSS {mib(value)} MiB over {mib(limit)} MiB")
                break
        target = "-nr's time" if job.target is None else f"at most {job.target:.2f}"
        if two.target is not None and two.target != job.target:
            target += f" ({two.target:.2f} on 2 cores)"
        print(f"| `{job.label}` | {floor_label(job.floors)} | {target} | {' | '.join(cells)} "
              f"| {cpu_ratio:.2f} | {mib(rss)} |")
    walls = {job.label: summary(job)[0] for job in jobs}
    if "tambrelo -nlu -230" in walls and "tambrelo -nr" in walls:
        over = walls["tambrelo -nlu -230"] / walls["tambrelo -nr"]
        met = over <= LOUDNESS_OVER_PEAK
        print(f"\n`tambrelo -nlu -230` takes {over:.2f}x the time of `tambrelo -nr` (at most "
              f"{LOUDNESS_OVER_PEAK:.2f}: {'met' if met else 'MISSED'}).")
        if not met:
            failures.append(f"tambrelo -nlu -230: {over:.2f}x the time of -nr, target {LOUDNESS_OVER_PEAK:.2f}")
    print()
    print(f"Formats: each mode within {FORMAT_SLACK:.2f}x its 16-bit ratio (unconfined), on a file of the same size. "
          f"The same mode on the 16-bit file runs round by round beside it. Both files have the same length, so "
          f"they have the same floor, and the format's ratio over the 16-bit ratio is the format's time over the "
          f"16-bit time: each round gives one such quotient, and the target is on their median, as every other row "
          f"is on the median of its pairs. The two ratios to the floors are shown beside it; they carry the noise "
          f"of four timed runs a round instead of two.")
    print()
    print("| format | command | ratio (min-max) | 16-bit ratio beside it | time over 16-bit time (min-max) | target | met "
          "| peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for name, (format_jobs, refusal, companions) in formats.items():
        if refusal:
            print(f"| {FORMATS[name]} | every mode | skipped: the tool does not take it yet ({refusal.strip()}) "
                  f"| | | | | |")
            continue
        for job in format_jobs:
            _, ratio, low, high = summary(job)
            companion = companions[job.options]
            sixteen = summary(companion)[1]
            quotients = [round(s.wall / c.wall, 2) for s, c in zip(job.samples, companion.samples)]
            quotient = round(statistics.median(quotients), 2)
            met = quotient <= FORMAT_SLACK
            if not met:
                failures.append(f"{job.label} on {FORMATS[name]}: {quotient:.2f}x its 16-bit ratio, "
                                f"target {FORMAT_SLACK:.2f}")
            print(f"| {FORMATS[name]} | `{job.label}` | {ratio:.2f} ({low:.2f}-{high:.2f}) | {sixteen:.2f} "
                  f"| {quotient:.2f} ({min(quotients):.2f}-{max(quotients):.2f}) | at most {FORMAT_SLACK:.2f} "
                  f"| {'met' if met else 'MISSED'} | {mib(max(s.rss for s in job.samples))} |")
    print()
    if peers:
        two_walls = {job.label: summary(job)[0] for job in confined}
        print("| peer | wall s | ratio to floor | against tambrelo |")
        print("|---|---|---|---|")
        for peer in peers:
            wall, ratio, _, _ = summary(peer)
            times = wall / walls[peer.mode]
            # A plain copy is bound by I/O for everyone; every other job does sample work.
            bound = peer.mode == "tambrelo -df"
            met = times >= peer.factor
            verdict = "a copy: no target" if bound else f"at least {peer.factor:.0f}x: {'met' if met else 'MISSED'}"
            if not bound and not met:
                failures.append(f"{peer.label} is only {times:.1f}x slower than {peer.mode}")
            against = f"{times:.1f}x the time of `{peer.mode}` ({verdict})"
            if peer.factor_two_cores:
                two_times = wall / two_walls[peer.mode]
                two_met = two_times >= peer.factor_two_cores
                against += (f"; {two_times:.1f}x its time on 2 cores (at least {peer.factor_two_cores:.0f}x: "
                            f"{'met' if two_met else 'MISSED'})")
                if not two_met:
                    failures.append(f"{peer.label} is only {two_times:.1f}x slower than {peer.mode} on 2 cores")
            print(f"| `{peer.label}` | {wall:.3f} | {ratio:.2f} | {against} |")
    else:
        print("Peers: neither sox nor ffmpeg is installed, so no peer was timed (the benchmark installs nothing).")
    if shutil.which("ffmpeg") is None:
        print("\nffmpeg is not installed: no ffmpeg peer was timed.")
    print()
    if failures:
        print("Targets missed:")
        for failure in failures:
            print(f"- {failure}")
    else:
        print("Every target met.")


def sizes_run(args):
    sizes = [64, 1024, 3584, 4608]  # the last past 4 GiB, so an RF64 file
    output = os.path.join(args.data, "bench-output.wav")
    options = ["-nr", "-ctl", "100", "-sw"]
    baseline = usage_rss(args.tool)
    memory_limit = BUFFER_SIZE + baseline + MIB + THREAD_STACK_ALLOWANCE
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
    parser.add_argument("--scanner", default=None, help="the libebur128 scanner peer, where it was built")
    parser.add_argument("--sizes", action="store_true", help="time -nr -ctl 100 -sw at 64 MiB, 1 GiB, 3.5 GiB, 4.5 GiB")
    parser.add_argument("--batch", action="store_true", help="-bat over 64 x 16 MiB and 8 x 256 MiB beside parallel and dd")
    parser.add_argument("size", nargs="?", type=int, default=1024, help="audio size in MiB (default 1024)")
    args = parser.parse_args()
    global RUNNER
    RUNNER = args.runner
    os.makedirs(args.data, exist_ok=True)
    if args.batch:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import batch
        batch.batch_run(args, describe_machine)
    elif args.sizes:
        sizes_run(args)
    else:
        main_run(args)


if __name__ == "__main__":
    main()
