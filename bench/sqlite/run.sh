#!/usr/bin/env bash
# SELECT * FROM t over a 1,000,000-row table: our connect → query → JSON reply against
# `sqlite3 -json` on the same file, both writing to /dev/null, medians of several runs.
#   bench/sqlite/run.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-7}
BIN=$BUILD/bench/sqlite/sqlite_bench
ROWS=1000000
[ -x "$BIN" ] || { echo "missing $BIN: build first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 (the command-line tool) is not installed" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DB=$WORK/bench.db
"$BIN" make "$DB" "$ROWS"
echo "table: $ROWS rows (INTEGER, TEXT, REAL, DATETIME, TEXT with NULLs), $(du -k "$DB" | cut -f1) KiB on disk"

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Warm the page cache so neither side pays for the first read.
sqlite3 -json "$DB" 'SELECT * FROM t' >/dev/null

# Wall, user and system seconds of one command, its output thrown away.
TIMEFORMAT='%R %U %S'
timed() { { time "$@" >/dev/null 2>>"$WORK/stderr"; } 2>&1; }

: >"$WORK/ours" ; : >"$WORK/theirs"
for ((i = 0; i < RUNS; i++)); do
  : >"$WORK/stderr"
  timed "$BIN" run "$DB" >>"$WORK/ours"
  sed -nE 's/reply_bytes=([0-9]+) peak_kb=([0-9]+)/\1 \2/p' "$WORK/stderr" >>"$WORK/stats"
  timed sqlite3 -json "$DB" 'SELECT * FROM t' >>"$WORK/theirs"
done
cli_bytes=$(sqlite3 -json "$DB" 'SELECT * FROM t' | wc -c)

col() { awk -v c="$1" '{print $c}' "$2" | median; }
echo "ours wall (s):    $(awk '{printf "%s ", $1}' "$WORK/ours")"
echo "sqlite3 wall (s): $(awk '{printf "%s ", $1}' "$WORK/theirs")"
awk -v ow="$(col 1 "$WORK/ours")" -v ou="$(col 2 "$WORK/ours")" -v os="$(col 3 "$WORK/ours")" \
    -v tw="$(col 1 "$WORK/theirs")" -v tu="$(col 2 "$WORK/theirs")" -v ts="$(col 3 "$WORK/theirs")" \
    -v b="$(col 1 "$WORK/stats")" -v p="$(col 2 "$WORK/stats")" -v c="$cli_bytes" 'BEGIN {
  printf "median wall time: ours %.3f s, sqlite3 -json %.3f s: ratio %.2fx (target <= 0.60x)\n", ow, tw, ow / tw
  printf "median cpu time:  ours %.3f s user + %.3f s system, sqlite3 -json %.3f s user + %.3f s system\n", ou, os, tu, ts
  printf "reply %.1f MB (sqlite3 -json prints %.1f MB); our peak memory %.1f MB: %.2fx the reply (target <= 2.00x)\n",
         b / 1e6, c / 1e6, p * 1024 / 1e6, p * 1024 / b
}'
