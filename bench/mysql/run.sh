#!/usr/bin/env bash
# 1,000,000 rows x 5 columns through the adapter into reply JSON, against the mariadb command-line
# client printing the same query in batch mode, on the same server in the same run. Then what one
# small run costs on a connected adapter, against the bare client's statement alone and followed
# by the session reset each run's connection gets on its way back to the pool.
#   run.sh BUILD_DIR   (needs the MORVIK_TEST_MYSQL_* variables that ./dev bench provides)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
bin=$build/bench/mysql/bench_mysql
[ -x "$bin" ] || ninja -C "$build" bench_mysql >/dev/null
: "${MORVIK_TEST_MYSQL_PORT:?} ${MORVIK_TEST_MYSQL_USER:?} ${MORVIK_TEST_MYSQL_PASSWORD:?} ${MORVIK_TEST_MYSQL_DB:?}"
rows=${MORVIK_BENCH_ROWS:-1000000}
runs=${MORVIK_BENCH_RUNS:-5}
db=$MORVIK_TEST_MYSQL_DB
sql="SELECT seq AS id, seq * 3 AS n, CONCAT('name-', seq) AS name, seq / 7 AS ratio, \
DATE_ADD('2024-01-01 00:00:00', INTERVAL seq SECOND) AS at FROM seq_1_to_$rows"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

best_cli=""
best_wall=""
best_inproc=""
detail=""
for i in $(seq 1 "$runs"); do
  t0=$(now_ms)
  # The password travels in the environment, not on the command line where ps would show it.
  MYSQL_PWD=$MORVIK_TEST_MYSQL_PASSWORD mariadb --no-defaults -B -h 127.0.0.1 -P "$MORVIK_TEST_MYSQL_PORT" \
    -u "$MORVIK_TEST_MYSQL_USER" "$db" -e "$sql" >/dev/null
  t1=$(now_ms)
  line=$("$bin" "$db" "$sql" 2>&1 >/dev/null | grep '^morvik ')
  t2=$(now_ms)
  cli=$((t1 - t0))
  wall=$((t2 - t1))
  # connect_adapter up to the last byte of the reply; the process's own start and the release
  # of the rows afterwards are left out (in the app they come after the reply is sent).
  inproc=$(sed -n 's/.*total_ms=\([0-9]*\).*/\1/p' <<<"$line")
  echo "run $i: mariadb -B ${cli} ms; morvik ${inproc} ms connect-to-reply, ${wall} ms process wall ($line)"
  if [ -z "$best_cli" ] || [ "$cli" -lt "$best_cli" ]; then best_cli=$cli; fi
  if [ -z "$best_wall" ] || [ "$wall" -lt "$best_wall" ]; then best_wall=$wall; fi
  if [ -z "$best_inproc" ] || [ "$inproc" -lt "$best_inproc" ]; then best_inproc=$inproc; detail=$line; fi
done
ratio=$(awk -v a="$best_inproc" -v b="$best_cli" 'BEGIN { printf "%.2f", a / b }')
wall_ratio=$(awk -v a="$best_wall" -v b="$best_cli" 'BEGIN { printf "%.2f", a / b }')
echo "mysql: $rows rows x 5 columns, best of $runs: morvik ${best_inproc} ms connect-to-reply vs mariadb -B ${best_cli} ms: ratio ${ratio}x (target <= 1.0x)"
echo "mysql: process wall to process wall: morvik ${best_wall} ms vs ${best_cli} ms: ${wall_ratio}x"
echo "mysql: best morvik run: $detail"

one_row_runs=${MORVIK_BENCH_ONE_ROW_RUNS:-2000}
: >"${TMPDIR:-/tmp}/morvik-one-row.$$"
for i in $(seq 1 "$runs"); do
  "$bin" --one-row "$one_row_runs" 2>&1 >/dev/null | grep '^one_row ' >>"${TMPDIR:-/tmp}/morvik-one-row.$$"
done
median_of() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" "${TMPDIR:-/tmp}/morvik-one-row.$$" | sort -g |
  awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
echo "mysql: one-row run, median of $runs x $one_row_runs: morvik $(median_of morvik_us) us per run;" \
  "bare client $(median_of client_us) us per statement, $(median_of client_reset_us) us with the session reset"
rm -f "${TMPDIR:-/tmp}/morvik-one-row.$$"
