#!/usr/bin/env bash
# Times tambrelo beside a plain read and a plain copy of the same file.
#   bench/run.sh [SIZE_MIB]   every mode on SIZE_MIB MiB of 16-bit stereo audio (default 1024), then
#                             -ndb 30, -nr, -ctl 100, -sw and -df on the same amount of 24-bit stereo,
#                             32-bit float stereo, 16-bit mono and 24-bit 5.1 audio
#   bench/run.sh --sizes      -nr -ctl 100 -sw at 64 MiB, 1 GiB, 3.5 GiB and 4.5 GiB (RF64)
#   bench/run.sh --batch      -bat -nr -ctl 100 over 64 x 16 MiB and 8 x 256 MiB beside GNU parallel
#                             running single runs and dd copies with the same jobs, on every core and
#                             on 2; -bat -alb -nr beside -bat -nr; normalize-audio -b beside -bat -alb -nr
#                             and loudgain -a beside -bat -lu where installed
# The input and the outputs go to $BENCH_DATA_DIR (default build-bench/data);
# put it on the disk you want to measure. The files are removed at the end.
# $BENCH_TOOL times another build of the tool (an older one, for a before
# and after) with this checkout's generator and timing helper. $BENCH_SAMPLES
# names a JSON file to get every timed run and its floor.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-bench
data=${BENCH_DATA_DIR:-$build/data}

if [[ $# -gt 1 || ( $# -eq 1 && ! $1 =~ ^(--sizes|--batch|[0-9]+)$ ) ]]; then
  echo "usage: bench/run.sh [SIZE_MIB] | --sizes | --batch" >&2
  exit 2
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j4 --target tambrelo tambrelo_bench_wavgen tambrelo_bench_runtimed >/dev/null
# The libebur128 scanner peer, where libebur128 and libsndfile are installed.
cmake --build "$build" -j4 --target tambrelo_bench_ebur128scan >/dev/null 2>&1 || true

exec python3 "$repo/bench/timing.py" --tool "${BENCH_TOOL:-$build/tambrelo}" \
  --generator "$build/bench/tambrelo_bench_wavgen" \
  --runner "$build/bench/tambrelo_bench_runtimed" --scanner "$build/bench/tambrelo_bench_ebur128scan" \
  --data "$data" "$@"
