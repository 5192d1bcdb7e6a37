#!/usr/bin/env bash
# The database pool alone, without HTTP: builds kelmora_pool_bench (CMake preset `default`) and
# runs it ROUNDS times; each round measures reads through the pool and on private connections
# for each statement. Prints every round and, per statement, the medians over the rounds.
#
#   bench/pool.sh
#
# Settings (environment):
#   DURATION 5     seconds measured per phase      ROUNDS 3        runs of the program
#   WARMUP 1       seconds before each measurement
#   IO_THREADS     I/O threads (default: logical processors, as the server)
#   COROUTINES 128 readers of the pool             RAW_THREADS     private connections (default 10)
#   IO_SHARED 0    1: one io_context run by every I/O thread
#   YIELD 0        1: each coroutine goes through its event loop after each read
#   RAW_SHARED 0   1: the private connections' reads share read transactions as the pool's do
#                  (0: each statement is its own transaction, as a bare statement in SQLite)
#   POOL_BENCH_BIN a built program to run instead of building build/kelmora_pool_bench
#   BUILD_JOBS     compiler jobs (default: CPUs, at most 16)
# Results: bench/.work/results/pool-<time>/ (summary.txt, each round's output).
set -euo pipefail
REPO="$(cd "$(dirname "$0")/.." && pwd)"

DURATION="${DURATION:-5}"; ROUNDS="${ROUNDS:-3}"
export DURATION

die() { echo "${0##*/}: $*" >&2; exit 1; }
if ! [[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]]; then die "ROUNDS must be a whole number >= 1"; fi

if [ -n "${POOL_BENCH_BIN:-}" ]; then
  BIN="$POOL_BENCH_BIN"
else
  jobs="${BUILD_JOBS:-$(nproc)}"
  [ "$jobs" -gt 16 ] && jobs=16
  (cd "$REPO" && cmake --preset default >/dev/null &&
    cmake --build --preset default -j"$jobs" --target kelmora_pool_bench) || die "build failed"
  BIN="$REPO/build/kelmora_pool_bench"
fi
[ -x "$BIN" ] || die "no program at $BIN"

RESULTS="$REPO/bench/.work/results/pool-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$RESULTS"
say() { printf '%s\n' "$*" | tee -a "$RESULTS/summary.txt"; }

for round in $(seq 1 "$ROUNDS"); do
  say "== round $round of $ROUNDS"
  "$BIN" >"$RESULTS/round-$round.txt" || die "round $round failed (see $RESULTS/round-$round.txt)"
  tee -a "$RESULTS/summary.txt" <"$RESULTS/round-$round.txt"
done

# The markdown rows of every round: | title | I/O threads | pool | raw | **ratio** | ... |
median() { # printf format
  sort -g | awk -v f="$1\n" '{ v[NR] = $1 }
    END { printf f, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
say ""
say "== medians over $ROUNDS rounds"
say "| statement | pool reads/s | raw reads/s | pool/raw | pool us CPU/read | raw us CPU/read |"
say "|---|---|---|---|---|---|"
rows="$(cat "$RESULTS"/round-*.txt | grep -E '^\| [a-z]' | grep -v '^| statement' | tr -d ',*')"
while IFS= read -r title; do
  col() { awk -F' *\\| *' -v t="$title" -v c="$1" '$2 == t { print $c }' <<<"$rows" | median "$2"; }
  say "| $title | $(col 4 %.0f) | $(col 5 %.0f) | **$(col 6 %.2f)** | $(col 7 %.2f) | $(col 8 %.2f) |"
done < <(awk -F' *\\| *' '{ print $2 }' <<<"$rows" | awk '!seen[$0]++')
say "results: $RESULTS"
