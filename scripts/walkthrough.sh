#!/usr/bin/env bash
# Runs the README's curl walk-through against a freshly built server and checks every answer
# that the README shows. The steps are not copied here: they are read from the README's block
# marked "<!-- walkthrough -->", so the README cannot drift from what this script proves.
#
# The server runs in a temporary working directory with its own .env (a known test password,
# a random signing key, a free port) and empty standard input; at the end it gets SIGINT, as
# CTRL+C sends, and must stop with exit status 0 after writing its backup.
#
# Usage: scripts/walkthrough.sh [build directory, default build]   (JOBS: build parallelism)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs" --target kelmora kelmora_hash_password >/dev/null

work=$(mktemp -d)
pid=
finish() {
  local status=$?
  if [ -n "$pid" ] && ! ended "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ] && [ -f "$work/server.out" ]; then
    echo "--- server output ---" >&2
    tail -n 40 "$work/server.out" "$work/server.err" >&2 || true
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "walk-through: $*" >&2
  exit 1
}

# Whether process $1 holds a socket listening on TCP port $2: so the steps never talk to a
# server that somebody else started on the same port.
listens_on() {
  local hex inode link
  hex=$(printf '%04X' "$2")
  for inode in $(awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
    "/proc/$1/net/tcp" 2>/dev/null); do
    for link in /proc/"$1"/fd/*; do
      [ "$(readlink "$link" 2>/dev/null)" = "socket:[$inode]" ] && return 0
    done
  done
  return 1
}

# Whether child $1 has ended (it stays a zombie until waited for).
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

password=walkthrough-password
hash=$(printf '%s' "$password" | "$build/kelmora_hash_password")
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')

# Empty standard input reads as Enter, which opens the browser; a stand-in xdg-open keeps that
# from opening a real one on a desktop.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# A random port rather than a fixed one; if another process takes it between the check and
# the server's bind, the server ends with a binding error and the next attempt takes another.
port=
for attempt in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 30000))
  if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
  cat >"$work/.env" <<ENV
DATABASE_URL=sqlite://C:/Kelmora/database/kelmora.db
JWT_SECRET=${secret}
ADMIN_PASSWORD_HASH='${hash}'
APP_PORT=${candidate}
ENV
  (cd "$work" && PATH="$work/bin:$PATH" exec env -u DATABASE_URL -u JWT_SECRET \
    -u ADMIN_PASSWORD_HASH -u APP_PORT "$build/kelmora") \
    </dev/null >"$work/server.out" 2>"$work/server.err" &
  pid=$!
  for _ in $(seq 600); do
    if listens_on "$pid" "$candidate"; then
      port=$candidate
      break 2
    fi
    ended "$pid" && break
    sleep 0.1
  done
  ended "$pid" || fail "the server did not listen on port $candidate within 60 s"
  wait "$pid" || true
  pid=
  grep -q 'error binding' "$work/server.err" || fail "the server ended at start-up"
done
[ -n "$port" ] || fail "found no free port in five attempts"

# The README's block, turned into a script: a command followed by "# => " lines must print
# exactly those lines; every other line runs as it stands.
awk -v q="'" '
  function flush(   first) {
    if (cmd == "") return
    if (expected == "") { printf "%s", cmd }
    else {
      first = cmd; sub(/\n.*/, "", first); gsub(q, q "\\" q q, first)
      printf "__out=$(\n%s) || __failed %s%s%s\n", cmd, q, first, q
      printf "__check %s%s%s \"$__out\" <<%s__EXPECTED__%s\n%s__EXPECTED__\n", q, first, q, q, q, expected
    }
    cmd = ""; expected = ""
  }
  /^<!-- walkthrough -->/ { armed = 1; next }
  armed && !inside && /^```/ { inside = 1; next }
  inside && /^```/ { flush(); found = 1; exit }
  inside && /^# => / { expected = expected substr($0, 6) "\n"; next }
  inside && /^[[:space:]]*(#|$)/ { flush(); print; next }
  inside { if (expected != "") flush(); cmd = cmd $0 "\n" }
  END { if (!found) exit 1 }
' "$root/README.md" >"$work/steps.sh" || fail "README.md has no block marked <!-- walkthrough -->"

cat >"$work/run-steps.sh" <<'RUNNER'
set -eEuo pipefail
shopt -s inherit_errexit
trap 'echo "walk-through: a step failed (exit status $?): $BASH_COMMAND" >&2' ERR
checked=0
__failed() {
  echo "walk-through: the command failed: $1" >&2
  exit 1
}
__check() {
  local expected
  expected=$(cat)
  if [ "$2" != "$expected" ]; then
    printf 'walk-through: unexpected answer to: %s\n  README: %s\n  server: %s\n' \
      "$1" "$expected" "$2" >&2
    exit 1
  fi
  checked=$((checked + 1))
  echo "ok: $1"
}
source ./steps.sh
echo "$checked" >checked
RUNNER

# No answer may take longer than 30 s.
printf 'max-time = 30\n' >"$work/.curlrc"
(cd "$work" && CURL_HOME="$work" URL="http://127.0.0.1:$port" PASSWORD="$password" bash run-steps.sh)

# CTRL+C: the server copies the database file, says so and ends.
kill -INT "$pid"
for _ in $(seq 600); do
  ended "$pid" && break
  sleep 0.1
done
ended "$pid" || fail "the server did not stop within 60 s of SIGINT"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the server ended with exit status $status after SIGINT"
grep -qx 'Backup selesai. Server stop.' "$work/server.out" || fail "no end-of-backup line"
shopt -s nullglob
backups=("$work"/C:/Kelmora/database/backup_[0-3][0-9]-[01][0-9]-[0-9][0-9][0-9][0-9]_[0-2][0-9]-[0-5][0-9]-[0-5][0-9].db)
[ "${#backups[@]}" -eq 1 ] || fail "expected one backup file, found ${#backups[@]}"
cmp -s "${backups[0]}" "$work/C:/Kelmora/database/kelmora.db" || fail "the backup differs from the database"
lines=$(sqlite3 -readonly "${backups[0]}" 'SELECT count(*) FROM Barang')
[ "$lines" = 2 ] || fail "the backup holds $lines goods lines, not the walk-through's 2"
echo "walk-through: $(cat "$work/checked") answers as the README shows; backup ${backups[0]#"$work"/}"
