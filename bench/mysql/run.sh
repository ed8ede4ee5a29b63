#!/usr/bin/env bash
# 1,000,000 rows x 5 columns through the adapter into reply JSON, against the mariadb command-line
# client printing the same query in batch mode, on the same server in the same run.
#   run.sh BUILD_DIR   (needs the MORVIK_TEST_MYSQL_* variables that ./dev bench provides)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
bin=$build/bench/mysql/bench_mysql
[ -x "$bin" ] || ninja -C "$build" bench_mysql >/dev/null
: "${MORVIK_TEST_MYSQL_PORT:?} ${MORVIK_TEST_MYSQL_USER:?} ${MORVIK_TEST_MYSQL_PASSWORD:?} ${MORVIK_TEST_MYSQL_DB:?}"
rows=${MORVIK_BENCH_ROWS:-1000000}
runs=${MORVIK_BENCH_RUNS:-3}
db=$MORVIK_TEST_MYSQL_DB
sql="SELECT seq AS id, seq * 3 AS n, CONCAT('name-', seq) AS name, seq / 7 AS ratio, \
DATE_ADD('2024-01-01 00:00:00', INTERVAL seq SECOND) AS at FROM seq_1_to_$rows"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

best_cli=""
best_ours=""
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
  ours=$((t2 - t1))
  echo "run $i: mariadb -B ${cli} ms, morvik ${ours} ms ($line)"
  if [ -z "$best_cli" ] || [ "$cli" -lt "$best_cli" ]; then best_cli=$cli; fi
  if [ -z "$best_ours" ] || [ "$ours" -lt "$best_ours" ]; then best_ours=$ours; detail=$line; fi
done
ratio=$(awk -v a="$best_ours" -v b="$best_cli" 'BEGIN { printf "%.2f", a / b }')
echo "mysql: $rows rows x 5 columns: morvik ${best_ours} ms vs mariadb -B ${best_cli} ms (best of $runs): ratio ${ratio}x (target <= 1.0x)"
echo "mysql: best morvik run: $detail"
