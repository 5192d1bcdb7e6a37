#!/usr/bin/env bash
# Side-by-side load comparison of the server (A) with the Node.js reference peer (B), using
# the shared reference harness: copies it to a scratch directory, installs the peer, seeds
# both servers as its README says, runs its run.sh A=ours B=peer and samples the resident
# memory of both (the peer: summed over its processes) when idle and at the end.
#
#   bench/compare.sh
#
# Settings (environment):
#   SHARED_BENCH     the harness folder to copy (default /work/shared/bench)
#   DURATION, ROUNDS, CONNECTIONS, THREADS, WARMUP, SCENARIOS, WRK_TIMEOUT: passed to the
#                    harness's run.sh (its defaults: 5, 3, 64, 4, 1, "1 2 3 4 5 6", 10)
#   WORKERS, PEER_WAL, PEER_SYNCHRONOUS: passed to the peer's start.sh
#   BUILD_JOBS       compiler jobs (default: CPUs, at most 16)
# Results: bench/.work/results/compare-<time>/ (summary.txt, the harness's results, logs).
set -euo pipefail
REPO="$(cd "$(dirname "$0")/.." && pwd)"
BENCH="$REPO/bench"
SHARED_BENCH="${SHARED_BENCH:-/work/shared/bench}"

if [ ! -f "$SHARED_BENCH/run.sh" ] || [ ! -d "$SHARED_BENCH/peer-node" ]; then
  echo "compare.sh: the reference harness is missing: no run.sh and peer-node/ in '$SHARED_BENCH'" \
    "(set SHARED_BENCH to its folder)" >&2
  exit 1
fi

RESULTS="$BENCH/.work/results/compare-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$RESULTS"
# shellcheck source=bench/lib.sh
source "$BENCH/lib.sh"
for tool in node npm curl; do command -v "$tool" >/dev/null || die "$tool is missing"; done

ensure_tools
build_server

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/kelmora-compare.XXXXXX")"
PEER_PID=""
stop_peer() { # SIGTERM to the peer's processes, SIGKILL to what is left after 10 s
  local root="$PEER_PID" pids p deadline
  [ -n "$root" ] || return 0
  PEER_PID=""
  mapfile -t pids < <(process_tree "$root")
  kill -TERM "${pids[@]}" 2>/dev/null || true
  deadline=$((SECONDS + 10))
  for p in "${pids[@]}"; do
    while kill -0 "$p" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
  wait "$root" 2>/dev/null || true
}
cleanup() {
  stop_server || true
  stop_peer
  cp "$SCRATCH/cpp/server.log" "$RESULTS/server.log" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the harness and the peer ---------------------------------------------------------
H="$SCRATCH/bench"
cp -r "$SHARED_BENCH" "$H"
chmod -R u+w "$H"
rm -rf "$H/.work" "$H/peer-node/node_modules"
mkdir -p "$H/.work"
echo "installing the peer (log: $RESULTS/peer-install.log)"
"$H/peer-node/install.sh" >"$RESULTS/peer-install.log" 2>&1 ||
  die "peer install failed: $(tail -5 "$RESULTS/peer-install.log")"

# One signing key for both servers and the harness's token.
JWT_SECRET="$(random_text 32)"
export JWT_SECRET

"$H/seed.sh" --direct "$H/.work/peer.db" >"$RESULTS/peer-seed.log" 2>&1 ||
  die "peer seeding failed: $(tail -5 "$RESULTS/peer-seed.log")"
PEER_PORT="$(free_port)"
PEER_DB="$H/.work/peer.db" PORT="$PEER_PORT" HOST=127.0.0.1 "$H/peer-node/start.sh" \
  </dev/null >"$RESULTS/peer.log" 2>&1 &
PEER_PID=$!
PEER="http://127.0.0.1:$PEER_PORT"
wait_http "$PEER/api/rekeningbelanja" "$PEER_PID" 60 || die "the peer did not answer: $(tail -5 "$RESULTS/peer.log")"

# ---- our server: its own database file, created by the URL's mode=rwc -------------------
start_server "$SCRATCH/cpp" "sqlite://$SCRATCH/cpp/cpp.db?mode=rwc"
OURS="$BASE"
"$H/seed.sh" --api "$OURS" >"$RESULTS/cpp-seed.log" 2>&1 ||
  die "seeding our server failed: $(tail -5 "$RESULTS/cpp-seed.log")"

# ---- the run ------------------------------------------------------------------------------
sleep 1
ours_idle="$(proc_kb "$SERVER_PID" VmRSS)"
peer_idle="$(tree_kb "$PEER_PID" VmRSS)"
peer_procs="$(process_tree "$PEER_PID" | wc -l)"
peak_label="peak during the run"
{ reset_peak "$SERVER_PID" && reset_peak "$PEER_PID"; } || peak_label="peak since start"

say "A (ours): $OURS, pid $SERVER_PID; B (peer): $PEER, $peer_procs processes"
"$H/run.sh" "$OURS" "$PEER" 2>&1 | tee "$RESULTS/run.txt" || die "the harness failed (see $RESULTS/run.txt)"

ours_end="$(proc_kb "$SERVER_PID" VmRSS)"
ours_peak="$(proc_kb "$SERVER_PID" VmHWM)"
peer_end="$(tree_kb "$PEER_PID" VmRSS)"
peer_peak="$(tree_kb "$PEER_PID" VmHWM)"
cp -r "$H/.work/results/." "$RESULTS/harness/"

# The HTTP path alone, with the same wrk settings: the 401 answer to a request without a
# token needs no database work, so it is what the client and the server's HTTP side manage
# together on this machine. A and B take turns; medians.
ceiling() { # base url -> requests/s
  wrk -t"${THREADS:-4}" -c"${CONNECTIONS:-64}" -d"${DURATION:-5}s" "$1/api/rekeningbelanja/17" |
    awk '/^Requests\/sec/ { print $2 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for url in "$OURS" "$PEER"; do
  code="$(curl -s -o /dev/null -w '%{http_code}' "$url/api/rekeningbelanja/17")"
  [ "$code" = 401 ] || die "$url answers $code without a token, not 401"
done
ours_401=() peer_401=()
for ((round = 0; round < ${ROUNDS:-3}; round++)); do
  ours_401+=("$(ceiling "$OURS")")
  peer_401+=("$(ceiling "$PEER")")
done
ours_ceiling="$(printf '%s\n' "${ours_401[@]}" | median)"
peer_ceiling="$(printf '%s\n' "${peer_401[@]}" | median)"

{
  echo "== harness summary (A = ours, B = peer)"
  cat "$H"/.work/results/*/summary.txt
  echo
  echo "== resident memory (VmRSS; the peer summed over its $peer_procs processes)"
  printf '%-6s %12s %12s %22s\n' server idle end "$peak_label (VmHWM)"
  printf '%-6s %12s %12s %22s\n' ours "$(mib "$ours_idle")" "$(mib "$ours_end")" "$(mib "$ours_peak")"
  printf '%-6s %12s %12s %22s\n' peer "$(mib "$peer_idle")" "$(mib "$peer_end")" "$(mib "$peer_peak")"
  echo "(the peer's peak is the sum of its processes' own peaks)"
  echo
  echo "== no-database ceiling: GET /api/rekeningbelanja/17 without a token (401), wrk" \
    "-t${THREADS:-4} -c${CONNECTIONS:-64}, ${ROUNDS:-3} x ${DURATION:-5}s, medians"
  printf '%-6s %12s req/s\n' ours "$ours_ceiling" peer "$peer_ceiling"
} >>"$RESULTS/summary.txt"
echo
sed -n '/^== resident memory/,$p' "$RESULTS/summary.txt"

stop_server || die "stopping our server failed (log: $RESULTS/server.log)"
echo "results: $RESULTS"
