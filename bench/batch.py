"""The batch rows: many files in one run of the tool beside GNU parallel
running single runs and dd copies with the same number of jobs, on all the
cores and on two, -alb beside no -alb, and the peers where they are
installed: normalize-audio's batch mode beside -bat -alb -nr, loudgain's
album scan beside -bat -lu (each file's loudness and the album's, written
nowhere, as loudgain -s s writes no tag).

Imported by timing.py (bench/run.sh --batch). Each round removes every
output and syncs, untimed, then times every writing command of the set in
turn, so the commands compared with each other see the same host; -bat -lu
follows the rounds.
"""

import os
import shlex
import shutil
import statistics
import subprocess
import sys

BUFFER_SIZE = 2096640
SETS = [(64, 16), (8, 256)]  # (files, MiB each)
if os.environ.get("BENCH_BATCH_SETS"):  # "FILESxMIB,..." for a quick try of the rows
    SETS = [tuple(int(n) for n in s.split("x")) for s in os.environ["BENCH_BATCH_SETS"].split(",")]
ROUNDS = int(os.environ.get("BENCH_BATCH_ROUNDS", "5"))
OPTIONS = ["-nr", "-ctl", "100"]
AFTER_ROUNDS = ("batch -lu",)  # timed after the rounds of the writing commands (see time_set)


def usable_cores():
    return len(os.sched_getaffinity(0))


def make_set(generator, runner, folder, files, mebibytes):
    """One generated file, copied: every file of a set holds the same audio."""
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "f000.wav")
    print(f"generating {files} files of {mebibytes} MiB in {folder} ...", file=sys.stderr)
    subprocess.run([runner, generator, first, str(mebibytes)], check=True, stdout=subprocess.DEVNULL)
    paths = [first]
    for i in range(1, files):
        path = os.path.join(folder, f"f{i:03d}.wav")
        shutil.copyfile(first, path)
        paths.append(path)
    return paths


def commands(tool, paths, out, jobs):
    """name: argv, each writing every output under out."""
    quoted = " ".join(shlex.quote(p) for p in paths)
    single = f"{shlex.quote(tool)} {{}} {shlex.quote(out)}/{{/}} {' '.join(OPTIONS)} </dev/null"
    return {
        "batch": [tool, "-bat", out, *OPTIONS, "--", *paths],  # default jobs: the usable cores
        "parallel": ["sh", "-c", f"mkdir -p {shlex.quote(out)} && parallel --will-cite -j {jobs} {shlex.quote(single)} ::: {quoted}"],
        "dd": ["sh", "-c", f"mkdir -p {shlex.quote(out)} && printf '%s\\n' {quoted} | "
               f"xargs -P {jobs} -I{{}} sh -c 'dd if=\"$1\" of={shlex.quote(out)}/\"$(basename \"$1\")\" "
               f"bs={BUFFER_SIZE} 2>/dev/null' _ {{}}"],
        "batch -nr": [tool, "-bat", out, "-nr", "--", *paths],
        "batch -alb -nr": [tool, "-bat", out, "-alb", "-nr", "--", *paths],
        "batch -lu": [tool, "-bat", out, "-lu", "--", *paths],
    }


def peer_commands(paths, out):
    peers = {}
    normalize = shutil.which("normalize-audio")
    if normalize:
        # Its batch mode (one gain for all, from their average level; it has
        # no peak batch) works in place: it runs on copies made untimed.
        peers["normalize-audio -b"] = [normalize, "-q", "-b", *[os.path.join(out, os.path.basename(p)) for p in paths]]
    loudgain = shutil.which("loudgain")
    if loudgain:
        # Its album scan (each track's loudness and the album's), tags left
        # alone: it reads the inputs themselves.
        peers["loudgain -a"] = [loudgain, "-q", "-a", "-s", "s", *paths]
    return peers


def run_timed(runner, prefix, argv, codes=(0,)):
    result = subprocess.run([runner, *prefix, *argv], stdout=subprocess.PIPE, text=True, check=True)
    wall, cpu, rss, code = result.stdout.split()
    if int(code) not in codes:
        sys.exit(f"{' '.join(argv[:6])} ... exited with {code}")
    return float(wall)


def settle(out):
    shutil.rmtree(out, ignore_errors=True)
    os.sync()


def copy_for_peer(paths, out):
    os.makedirs(out, exist_ok=True)
    for p in paths:
        shutil.copyfile(p, os.path.join(out, os.path.basename(p)))
    os.sync()


def time_set(runner, tool, paths, out, column):
    """Median wall of every command over the rounds, and of each ratio."""
    prefix = ["--cpus", "0,1"] if column == "2 cores" else []
    jobs = 2 if column == "2 cores" else usable_cores()
    cmds = commands(tool, paths, out, jobs)
    peers = peer_commands(paths, out) if column != "2 cores" else {}
    walls = {name: [] for name in [*cmds, *peers]}
    # This guest hands memory that has stayed free for about two seconds
    # back to the host (free page reporting), and a command whose writes
    # take such pages pays the host's fault and zeroing for every one
    # (measured on 2 cores: -bat -nr -ctl 100 took 0.82 s and 1.6 s of CPU
    # right after -bat -lu's 1.7 s, -bat -nr 0.25 s and 0.5 s right after
    # dd; with the two option sets swapped, the slow time stayed with the
    # place in the round, not with the options). So each timed writing
    # command follows another one at once: -bat -lu, which writes nothing
    # and runs for seconds, is timed after the rounds, and an untimed dd run
    # first takes back what the set's generation or the column before let go.
    names = [name for name in cmds if name not in AFTER_ROUNDS]
    settle(out)
    run_timed(runner, prefix, cmds["dd"])
    for round_number in range(ROUNDS):
        # Each round starts at another command, so that none is always the
        # first after the previous round's outputs are freed.
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            settle(out)
            walls[name].append(run_timed(runner, prefix, cmds[name]))
        print(f"  {column}: " + ", ".join(f"{n} {w[-1]:.2f}" for n, w in walls.items() if w), file=sys.stderr)
    for name in AFTER_ROUNDS:
        for _ in range(ROUNDS):
            settle(out)
            walls[name].append(run_timed(runner, prefix, cmds[name]))
    # The peers after the rounds: their copies would weigh on the next round.
    for name, argv in peers.items():
        for _ in range(ROUNDS):
            settle(out)
            if name.startswith("normalize"):
                copy_for_peer(paths, out)
            walls[name].append(run_timed(runner, prefix, argv))
    settle(out)
    return jobs, walls


def ratio(walls, a, b):
    return statistics.median(x / y for x, y in zip(walls[a], walls[b]))


def report(files, mebibytes, column, jobs, walls):
    rows = [("batch", "parallel", 1.10), ("batch", "dd", 1.30), ("batch -alb -nr", "batch -nr", 1.20)]
    failures = []
    print(f"\n{files} files of {mebibytes} MiB, {column} ({jobs} jobs), {ROUNDS} rounds, medians:\n")
    print("| command | wall s |")
    print("|---|---|")
    for name, w in walls.items():
        print(f"| {name} | {statistics.median(w):.3f} |")
    print("\n| ratio | median (min-max) | target | met |")
    print("|---|---|---|---|")
    for a, b, target in rows:
        r = ratio(walls, a, b)
        each = [x / y for x, y in zip(walls[a], walls[b])]
        met = r <= target
        if not met:
            failures.append(f"{files}x{mebibytes} MiB {column}: {a} / {b} = {r:.2f}, target {target:.2f}")
        print(f"| {a} / {b} | {r:.2f} ({min(each):.2f}-{max(each):.2f}) | at most {target:.2f} | "
              f"{'met' if met else 'MISSED'} |")
    # The peers' rows: each at least 10 times the batch's time.
    for peer, ours in (("normalize-audio -b", "batch -alb -nr"), ("loudgain -a", "batch -lu")):
        if peer not in walls:
            continue
        r = ratio(walls, peer, ours)
        met = r >= 10.0
        if not met:
            failures.append(f"{files}x{mebibytes} MiB {column}: {peer} / {ours} = {r:.1f}, target 10")
        print(f"| {peer} / {ours} | {r:.1f} | at least 10 | {'met' if met else 'MISSED'} |")
    return failures


def batch_run(args, describe_machine):
    failures = []
    for files, mebibytes in SETS:
        folder = os.path.join(args.data, f"batch-{files}x{mebibytes}")
        out = os.path.join(args.data, "batch-out")
        try:
            paths = make_set(args.generator, args.runner, folder, files, mebibytes)
            for column in ("all cores", "2 cores"):
                jobs, walls = time_set(args.runner, args.tool, paths, out, column)
                failures += report(files, mebibytes, column, jobs, walls)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(out, ignore_errors=True)
    print(f"\nMachine: {describe_machine()}; page-cached inputs (each set {files} files), outputs removed and "
          f"synced between commands. `parallel` runs `tambrelo FILE OUT/NAME {' '.join(OPTIONS)}` per file, `dd` "
          f"copies with xargs -P; both with the batch's jobs.")
    print("\n" + ("Targets missed:\n" + "\n".join(f"- {f}" for f in failures) if failures else "Every target met."))
