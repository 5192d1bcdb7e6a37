#!/usr/bin/env bash
# Load benchmark of the server: sets up and builds it, starts build/kelmora on a fresh
# database in a temporary working directory (127.0.0.1, a free port, fresh secrets), seeds
# it through the HTTP API, drives seven scenarios with wrk and prints requests/s, p50 and p99
# latency, errors and the server's resident memory. Stops the server with SIGINT at the end.
#
#   bench/run.sh
#
# Settings (environment):
#   DURATION 10     seconds per scenario          WARMUP 1      seconds of warm-up per scenario (0 = none)
#   CONNECTIONS 64  wrk connections               THREADS 4     wrk threads
#   SCENARIOS "1 2 3 4 5 6 7"                     WRK_TIMEOUT 10 (s; a slower answer is a time-out)
#   BUILD_JOBS      compiler jobs (default: CPUs, at most 16)
# Results: bench/.work/results/run-<time>/ (summary.txt, results.tsv, wrk output, server log).
set -euo pipefail
REPO="$(cd "$(dirname "$0")/.." && pwd)"
BENCH="$REPO/bench"

DURATION="${DURATION:-10}"; WARMUP="${WARMUP:-1}"; CONNECTIONS="${CONNECTIONS:-64}"
THREADS="${THREADS:-4}"; WRK_TIMEOUT="${WRK_TIMEOUT:-10}"; SCENARIOS="${SCENARIOS:-1 2 3 4 5 6 7}"

RESULTS="$BENCH/.work/results/run-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$RESULTS/wrk"
# shellcheck source=bench/lib.sh
source "$BENCH/lib.sh"

check_whole_numbers DURATION WARMUP CONNECTIONS THREADS WRK_TIMEOUT
[ "$DURATION" -ge 1 ] && [ "$DURATION" -le 600 ] || die "DURATION must be 1..600"
[ "$WARMUP" -le 60 ] || die "WARMUP must be 0..60"
[ "$THREADS" -ge 1 ] && [ "$CONNECTIONS" -ge "$THREADS" ] || die "need CONNECTIONS >= THREADS >= 1"
for n in $SCENARIOS; do [[ "$n" =~ ^[1-7]$ ]] || die "unknown scenario '$n' (1..7)"; done

ensure_tools
build_server

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/kelmora-bench.XXXXXX")"
cleanup() {
  stop_server || true
  [ -f "$SCRATCH/server/server.log" ] && cp "$SCRATCH/server/server.log" "$RESULTS/" 2>/dev/null
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The database URL names the fixed file, so the backup at the stop copies the live data.
start_server "$SCRATCH/server" "sqlite://C:/Kelmora/database/kelmora.db"
say "server: pid $SERVER_PID, $BASE, working directory $SCRATCH/server"
rss_start="$(proc_kb "$SERVER_PID" VmRSS)"
TOKEN="$(login "$BASE" "$ADMIN_PASSWORD")"

# ---- seeding, through the API only ---------------------------------------------------
AUTH="Authorization: Bearer $TOKEN"
JSON='Content-Type: application/json'
api() { # method path [body] -> answer body; fails unless HTTP 200
  local out="$SCRATCH/answer" code data=()
  [ $# -ge 3 ] && data=(-H "$JSON" --data-binary "$3")
  code=$(curl -s --max-time 30 -o "$out" -w '%{http_code}' -X "$1" -H "$AUTH" "${data[@]}" "$BASE$2") ||
    die "$1 $2: curl failed"
  [ "$code" = 200 ] || die "$1 $2: HTTP $code: $(head -c 300 "$out")"
  cat "$out"
}
created() { # method path body
  local answer
  answer="$(api "$@")"
  [[ "$answer" == *'"status":201'* ]] || die "$1 $2: $answer"
}
# The id field of the record in a list answer that holds the given "key":"value" text.
id_of() { # id_field match
  sed 's/},{/}\n{/g' | grep -F "$2" | sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" | head -1
}
count_of() { grep -o "\"$1\":" | wc -l; }

accounts="$(api GET /api/rekeningbelanja | count_of id_rekening)"
[ "$accounts" -eq 89 ] || die "expected the 89 seeded accounts, found $accounts"

created POST /api/periodeanggaran \
  '{"tahun_anggaran":"2099","pagu":2500000000,"periode_anggaran":"BENCH","jumlah_transaksi":200,"status":"Aktif"}'
PERIOD_ID="$(api GET /api/periodeanggaran | id_of id_periode '"periode_anggaran":"BENCH"')"

VENDOR_BODY='{"nm_rekanan":"CV Bench Write Path","alamat":"Jl. Benchmark No. 5, Kota Bench","penandatangan":"Andi Wijaya","jabatan":"Direktur Utama","npwp":"09.876.543.2-109.000","status":"Aktif","status_pkp":"Non PKP"}'
created POST /api/rekanan \
  '{"nm_rekanan":"CV Bench Sejahtera Abadi","alamat":"Jl. Pendidikan No. 17, Kota Bench","penandatangan":"Budi Santoso","jabatan":"Direktur","npwp":"01.234.567.8-901.000","status":"Aktif","status_pkp":"PKP"}'
VENDOR_ID="$(api GET /api/rekanan | id_of id_rekanan '"nm_rekanan":"CV Bench Sejahtera Abadi"')"

gtk_body() { # tugas_tambahan
  printf '{"nama":"Siti Aminah, S.Pd.","nip":"198001012005012001","alamat":"Jl. Melati No. 7, Kota Bench","jabatan":"Guru Kelas","tugas_tambahan":"%s","sk_tugas_tambahan":"421.2/001/SD-BENCH/2099","tgl_tugas_tambahan":"2099-01-02"}' "$1"
}
created POST /api/gtk "$(gtk_body 'Bendahara BOS')"
GTK_BODY="$(gtk_body 'Bendahara BOS (diperbarui)')"
GTK_ID="$(api GET /api/gtk | id_of id '"nip":"198001012005012001"')"
[ -n "$PERIOD_ID" ] && [ -n "$VENDOR_ID" ] && [ -n "$GTK_ID" ] || die "seeded records not found"

GOODS=(
  'Kertas HVS A4 80 gram|Sinar Dunia, 500 lembar/rim|Rim|52000'
  'Tinta printer hitam|Epson 003, 65 ml|Botol|89000'
  'Spidol papan tulis|Snowman BG-12, hitam|Lusin|96000'
  'Map plastik kancing|Folio, bening|Pak|45000'
  'Buku tulis 38 lembar|Sinar Dunia, bergaris|Pak|38000'
  'Pulpen gel|Standard AE7, biru|Lusin|30000'
  'Flashdisk 32 GB|USB 3.0, logam|Pcs|85000'
  'Sapu lantai|Ijuk, gagang kayu|Pcs|35000'
  'Kabel roll 10 meter|4 lubang, SNI|Pcs|120000'
  'Stapler besar|Kenko HD-50, isi 23/10|Pcs|75000'
)
TX_COUNT=200
LINES=5
transaction_body() { # i -> a goods purchase with LINES goods lines
  local i="$1" j n items="" sum=0 name spesifikasi unit price volume day nr
  for ((j = 1; j <= LINES; j++)); do
    IFS='|' read -r name spesifikasi unit price <<<"${GOODS[(i + j) % ${#GOODS[@]}]}"
    volume=$(((i * 7 + j * 3) % 12 + 1))
    sum=$((sum + volume * price))
    items+="${items:+,}{\"uraian_barang\":\"$name\",\"spesifikasi\":\"$spesifikasi\",\"volume\":$volume,\"satuan\":\"$unit\",\"harga_satuan\":$price,\"total\":$((volume * price))}"
  done
  day="$(date -u -d "2099-01-01 + $i days" +%F)"
  printf -v nr '%04d' "$i"
  n="$nr/BENCH/2099"
  printf '{"no_nota_pesanan":"NP/%s","tgl_nota_pesanan":"%s","no_bast":"BAST/%s","tgl_bast":"%s","no_bap":"BAP/%s","tgl_bap":"%s","no_bapb":"BAPB/%s","tgl_bapb":"%s","no_bku":"BKU-%s","ppn":%d,"pph21":0,"pph23":%d,"pph25":0,"id_periode":"%s","id_rekanan":"%s","id_rekening":"%d","items":[%s]}' \
    "$n" "$day" "$n" "$day" "$n" "$day" "$n" "$day" "$nr" $((sum * 11 / 100)) $((i % 3 * 1500)) \
    "$PERIOD_ID" "$VENDOR_ID" $((i % 89 + 1)) "$items"
}
for ((i = 1; i <= TX_COUNT; i++)); do created POST /api/transaksibarang "$(transaction_body "$i")"; done

report="$(api GET "/api/viewtransaksibarang/$PERIOD_ID")"
rows="$(count_of id_transaksi <<<"$report")"
[ "$rows" -eq "$TX_COUNT" ] || die "the period's goods report holds $rows transactions, expected $TX_COUNT"
TX_ID="$(id_of id_transaksi '"no_nota_pesanan":"NP/0001/BENCH/2099"' <<<"$report")"
[ -n "$TX_ID" ] || die "transaction NP/0001 not found in the report"
lines="$(api GET "/api/transaksi/$TX_ID" | sed 's/.*"barang":\[//' | count_of id_barang)"
[ "$lines" -eq "$LINES" ] || die "transaction detail shows $lines goods lines, expected $LINES"
ACCOUNT_ID=17
LINE_ID="$(api GET "/api/barangtransaksi/$TX_ID" | id_of id_barang '"uraian_barang"')"
# Scenario 7 stores its purchases in a period of its own.
created POST /api/periodeanggaran \
  '{"tahun_anggaran":"2099","pagu":2500000000,"periode_anggaran":"BENCH-LOAD","jumlah_transaksi":0,"status":"Aktif"}'
LOAD_PERIOD_ID="$(api GET /api/periodeanggaran | id_of id_periode '"periode_anggaran":"BENCH-LOAD"')"
[ -n "$LINE_ID" ] && [ -n "$LOAD_PERIOD_ID" ] || die "the records of scenario 7 not found"
TX_BODY="$(PERIOD_ID="$LOAD_PERIOD_ID" LINES=2 transaction_body 0)"
say "seeded: 89 accounts present; period $PERIOD_ID with $TX_COUNT transactions x $LINES goods lines; vendor, staff"

# ---- load ---------------------------------------------------------------------------
NAMES=(_ list_accounts get_account tx_detail goods_report create_vendor mixed every_resource)
pick_scenario() { # n -> SCRIPT, and BENCH_PATH for the fixed GETs
  SCRIPT="$BENCH/lua/get.lua"
  case "$1" in
    1) BENCH_PATH=/api/rekeningbelanja ;;
    2) BENCH_PATH="/api/rekeningbelanja/$ACCOUNT_ID" ;;
    3) BENCH_PATH="/api/transaksi/$TX_ID" ;;
    4) BENCH_PATH="/api/viewtransaksibarang/$PERIOD_ID" ;;
    5) SCRIPT="$BENCH/lua/create_vendor.lua" ;;
    6) SCRIPT="$BENCH/lua/mixed.lua" ;;
    7) SCRIPT="$BENCH/lua/every.lua" ;;
  esac
}
export BENCH_TOKEN="$TOKEN" BENCH_ACCOUNT_ID="$ACCOUNT_ID" BENCH_TX_ID="$TX_ID" \
  BENCH_PERIOD_ID="$PERIOD_ID" BENCH_GTK_ID="$GTK_ID" BENCH_VENDOR_BODY="$VENDOR_BODY" \
  BENCH_GTK_BODY="$GTK_BODY" BENCH_VENDOR_ID="$VENDOR_ID" BENCH_LINE_ID="$LINE_ID" \
  BENCH_TX_BODY="$TX_BODY"

# One answer of each kind first: HTTP 200 and the success envelope.
for path in /api/rekeningbelanja "/api/rekeningbelanja/$ACCOUNT_ID" "/api/transaksi/$TX_ID" \
  "/api/viewtransaksibarang/$PERIOD_ID"; do
  [[ "$(api GET "$path")" == '{"message":"Success","status":200,'* ]] || die "GET $path: unexpected answer"
done
created POST /api/rekanan "$VENDOR_BODY"
[[ "$(api PUT "/api/gtk/$GTK_ID" "$GTK_BODY")" == '{"message":"Success","status":200,'* ]] ||
  die "PUT /api/gtk/$GTK_ID: unexpected answer"

run_wrk() { # seconds outfile (scenario from pick_scenario)
  BENCH_PATH="$BENCH_PATH" timeout $(($1 + WRK_TIMEOUT + 30)) \
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"$1s" --timeout "${WRK_TIMEOUT}s" -s "$SCRIPT" "$BASE/" \
    >"$2" 2>&1 || die "wrk failed: $(tail -3 "$2")"
  grep -q '^BENCHRESULT ' "$2" || die "wrk printed no result: $(tail -3 "$2")"
}
field() { grep '^BENCHRESULT ' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
# Scenario 7: the records of the kinds it creates, and its counts of create answers and of
# "database is locked" answers.
stored_records() {
  echo $(($(api GET /api/rekanan | count_of id_rekanan) + $(api GET /api/gtk | count_of id) +
    $(api GET /api/periodeanggaran | count_of id_periode) +
    $(api GET /api/transaksibarang | count_of id_transaksi)))
}
every_created=0
every_locked=0
tally_every() { # wrk output
  local line
  line="$(grep '^BENCHEVERY ' "$1")" || die "scenario 7 printed no counts"
  every_created=$((every_created + $(tr ' ' '\n' <<<"$line" | sed -n 's/^created=//p')))
  every_locked=$((every_locked + $(tr ' ' '\n' <<<"$line" | sed -n 's/^locked=//p')))
}

rss_idle="$(proc_kb "$SERVER_PID" VmRSS)"
hwm_label="peak during the load"
reset_peak "$SERVER_PID" || hwm_label="peak since start"
say ""
say "wrk -t$THREADS -c$CONNECTIONS, ${DURATION}s per scenario after ${WARMUP}s warm-up; results in $RESULTS"
header="$(printf '%-16s %10s %9s %9s %8s %8s %11s' scenario 'req/s' 'p50 ms' 'p99 ms' non2xx sockerr 'RSS after')"
say "$header"
printf 'scenario\trps\tp50_us\tp99_us\tnon2xx\tsockerr\trss_kb\n' >"$RESULTS/results.tsv"
errors=0
for n in $SCENARIOS; do
  name="$n-${NAMES[$n]}"
  BENCH_PATH=""
  pick_scenario "$n"
  [ "$n" = 7 ] && stored_before="$(stored_records)"
  if [ "$WARMUP" -gt 0 ]; then
    run_wrk "$WARMUP" "$RESULTS/wrk/$name-warmup.txt"
    [ "$n" = 7 ] && tally_every "$RESULTS/wrk/$name-warmup.txt"
  fi
  f="$RESULTS/wrk/$name.txt"
  run_wrk "$DURATION" "$f"
  rss="$(proc_kb "$SERVER_PID" VmRSS)"
  errors=$((errors + $(field "$f" non2xx) + $(field "$f" sockerr)))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(field "$f" rps)" "$(field "$f" p50_us)" \
    "$(field "$f" p99_us)" "$(field "$f" non2xx)" "$(field "$f" sockerr)" "$rss" >>"$RESULTS/results.tsv"
  say "$(awk -v s="$name" -v rps="$(field "$f" rps)" -v p50="$(field "$f" p50_us)" -v p99="$(field "$f" p99_us)" \
    -v e1="$(field "$f" non2xx)" -v e2="$(field "$f" sockerr)" -v rss="$rss" \
    'BEGIN { printf "%-16s %10.0f %9.2f %9.2f %8d %8d %7.1f MiB", s, rps, p50 / 1000, p99 / 1000, e1, e2, rss / 1024 }')"
  if [ "$n" = 7 ]; then
    tally_every "$f"
    stored=$(($(stored_records) - stored_before))
    say "  (warm-up included) creates answered: $every_created, records stored: $stored; \"database is locked\" answers: $every_locked"
    [ "$stored" -ge "$every_created" ] || die "scenario 7 lost $((every_created - stored)) answered creates"
  fi
done
rss_end="$(proc_kb "$SERVER_PID" VmRSS)"
hwm="$(proc_kb "$SERVER_PID" VmHWM)"
say ""
say "server memory (VmRSS): after start $(mib "$rss_start"), idle before the load $(mib "$rss_idle"), end of the load $(mib "$rss_end"); $hwm_label (VmHWM) $(mib "$hwm")"
say "errors (non-2xx + socket errors) over all scenarios: $errors"

# ---- stop -----------------------------------------------------------------------------
if stop_server; then
  grep -q 'Backup selesai' "$SCRATCH/server/server.log" || die "the server stopped without its backup message"
  backups=("$SCRATCH"/server/C:/Kelmora/database/backup_*.db)
  say "server stopped on SIGINT (exit status 0, wrote ${backups[0]##*/})"
else
  die "stopping the server failed (log: $RESULTS/server.log)"
fi
