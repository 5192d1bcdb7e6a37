# shellcheck shell=bash
# Shared pieces of bench/run.sh and bench/compare.sh (sourced, not run).
# Expects REPO (the repository root) and RESULTS (this run's result directory) to be set.

SERVER_BIN="${SERVER_BIN:-$REPO/build/kelmora}"
HASH_BIN="$REPO/build/kelmora_hash_password"
SERVER_PID=""
STOP_TIMEOUT="${STOP_TIMEOUT:-30}"

die() { echo "${0##*/}: $*" >&2; exit 1; }

# Prints a line and keeps it in the run's summary file.
say() { printf '%s\n' "$*" | tee -a "$RESULTS/summary.txt"; }

check_whole_numbers() {
  local v
  for v in "$@"; do [[ "${!v}" =~ ^[0-9]+$ ]] || die "$v must be a whole number (got '${!v}')"; done
}

# Debian packages for building and running the server, and wrk for the load.
ensure_tools() {
  "$REPO/scripts/setup.sh"
  if ! command -v wrk >/dev/null; then
    echo "installing wrk (apt-get)" >&2
    local sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends wrk </dev/null
  fi
}

# The release-with-debug-info build of the server and the password hashing tool.
build_server() {
  local jobs
  jobs="${BUILD_JOBS:-$(nproc)}"
  [ "$jobs" -gt 16 ] && jobs=16
  (cd "$REPO" && cmake --preset default >/dev/null &&
    cmake --build --preset default -j"$jobs" --target kelmora kelmora_hash_password) ||
    die "build failed"
}

random_text() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# A port in 20000..60999 that nothing on 127.0.0.1 answers on.
free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 41000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  die "no free port found"
}

# Waits until something answers HTTP on URL while process PID lives.
wait_http() { # url pid seconds
  local deadline=$((SECONDS + $3)) code
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$2" 2>/dev/null || return 1
    code=$(curl -s -o /dev/null --max-time 2 -w '%{http_code}' "$1" || true)
    [ "$code" != 000 ] && return 0
    sleep 0.2
  done
  return 1
}

# Starts build/kelmora in working directory DIR with database URL URL, a fresh signing key
# (JWT_SECRET unless already set) and a fresh administrator password. Sets SERVER_PID,
# BASE and ADMIN_PASSWORD. Standard input is a FIFO opened for reading and
# writing: it never ends, so the server's wait for Enter (which opens a browser) stays idle.
start_server() { # dir url
  local dir="$1" url="$2" port hash
  JWT_SECRET="${JWT_SECRET:-$(random_text 32)}"
  ADMIN_PASSWORD="$(random_text 12)"
  hash="$(printf '%s' "$ADMIN_PASSWORD" | "$HASH_BIN")" || die "password hashing failed"
  mkdir -p "$dir"
  [ -p "$dir/stdin" ] || mkfifo "$dir/stdin"
  for _ in 1 2 3 4 5; do
    port="$(free_port)"
    (cd "$dir" && exec env DATABASE_URL="$url" JWT_SECRET="$JWT_SECRET" ADMIN_PASSWORD_HASH="$hash" \
      APP_PORT="$port" "$SERVER_BIN" 0<>"$dir/stdin" >>"$dir/server.log" 2>&1) &
    SERVER_PID=$!
    if wait_http "http://127.0.0.1:$port/api/rekeningbelanja" "$SERVER_PID" 30; then
      BASE="http://127.0.0.1:$port"
      return 0
    fi
    if kill -0 "$SERVER_PID" 2>/dev/null; then
      stop_server || true
      die "the server did not answer within 30 s (log: $dir/server.log)"
    fi
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
    grep -q 'error binding' "$dir/server.log" || die "the server stopped: $(tail -3 "$dir/server.log")"
  done
  die "the server could not bind a port"
}

# CTRL+C for the server: it backs up the fixed database file, drains its connections and
# exits 0. Waits STOP_TIMEOUT seconds, then kills it and fails.
stop_server() {
  local pid="$SERVER_PID" deadline status=0
  [ -n "$pid" ] || return 0
  SERVER_PID=""
  kill -INT "$pid" 2>/dev/null || return 0
  deadline=$((SECONDS + STOP_TIMEOUT))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "the server did not stop within ${STOP_TIMEOUT}s of SIGINT; killed" >&2
    return 1
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "the server exited with status $status after SIGINT" >&2; return 1; }
}

# Logs in as admin and prints the token.
login() { # base password
  local answer
  answer=$(curl -s --max-time 10 -X POST -H 'Content-Type: application/json' \
    --data-binary "{\"username\":\"admin\",\"password\":\"$2\"}" "$1/login")
  [[ "$answer" == *'"token":"'* ]] || die "login failed: $answer"
  sed 's/.*"token":"\([^"]*\)".*/\1/' <<<"$answer"
}

# ---- memory --------------------------------------------------------------------

proc_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

# PID and all its descendants (from the PPid lines in /proc).
process_tree() {
  local -A parent=() keep=()
  local f p k v grew=1
  for f in /proc/[0-9]*/status; do
    p="${f#/proc/}"; p="${p%/status}"
    while read -r k v; do
      [ "$k" = PPid: ] && { parent[$p]="$v"; break; }
    done 2>/dev/null <"$f" || true
  done
  keep[$1]=1
  echo "$1"
  while [ "$grew" = 1 ]; do
    grew=0
    for p in "${!parent[@]}"; do
      if [ -z "${keep[$p]:-}" ] && [ -n "${keep[${parent[$p]}]:-}" ]; then
        keep[$p]=1; echo "$p"; grew=1
      fi
    done
  done
}

# Sum of VmRSS or VmHWM (kB) over a process and its descendants.
tree_kb() { # pid VmRSS|VmHWM
  local total=0 p v
  for p in $(process_tree "$1"); do
    v="$(proc_kb "$p" "$2")"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# Forgets the peak resident size of a process tree, so VmHWM covers only what follows.
reset_peak() {
  local p ok=0
  for p in $(process_tree "$1"); do echo 5 2>/dev/null >"/proc/$p/clear_refs" && ok=1; done
  [ "$ok" = 1 ]
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
