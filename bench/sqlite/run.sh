#!/usr/bin/env bash
# SELECT * FROM t over a 1,000,000-row table: our connect → query → JSON reply against
# `sqlite3 -json` on the same file, both writing to /dev/null, medians of several runs.
#   bench/sqlite/run.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-5}
BIN=$BUILD/bench/sqlite/sqlite_bench
ROWS=1000000
[ -x "$BIN" ] || { echo "missing $BIN: build first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 (the command-line tool) is not installed" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DB=$WORK/bench.db
"$BIN" make "$DB" "$ROWS"
echo "table: $ROWS rows, $(du -k "$DB" | cut -f1) KiB on disk"

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Warm the page cache so neither side pays for the first read.
sqlite3 -json "$DB" 'SELECT * FROM t' >/dev/null

ours=() theirs=() peaks=()
bytes=0
for ((i = 0; i < RUNS; i++)); do
  t0=$(now_ns)
  "$BIN" run "$DB" >/dev/null 2>"$WORK/stats"
  t1=$(now_ns)
  sqlite3 -json "$DB" 'SELECT * FROM t' >/dev/null
  t2=$(now_ns)
  ours+=($(((t1 - t0) / 1000000)))
  theirs+=($(((t2 - t1) / 1000000)))
  read -r b p < <(sed -E 's/reply_bytes=([0-9]+) peak_kb=([0-9]+)/\1 \2/' "$WORK/stats")
  bytes=$b
  peaks+=("$p")
done
cli_bytes=$(sqlite3 -json "$DB" 'SELECT * FROM t' | wc -c)

m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
m_peak=$(printf '%s\n' "${peaks[@]}" | median)
echo "ours (ms):    ${ours[*]}"
echo "sqlite3 (ms): ${theirs[*]}"
awk -v o="$m_ours" -v t="$m_theirs" -v p="$m_peak" -v b="$bytes" -v c="$cli_bytes" 'BEGIN {
  printf "median wall time: ours %d ms, sqlite3 -json %d ms, ratio %.2fx (target <= 0.60x)\n", o, t, o / t
  printf "reply: %.1f MB (sqlite3 -json: %.1f MB); our peak memory %.1f MB = %.2fx the reply (target <= 2.00x)\n",
         b / 1e6, c / 1e6, p * 1024 / 1e6, p * 1024 / b
}'
