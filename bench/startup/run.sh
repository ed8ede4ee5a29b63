#!/usr/bin/env bash
# Start-up benchmark: launch to the window title "New Connection" (set by the page once its script
# runs), Morvik against a bare WebKitGTK window that serves the same page; and Morvik's stripped
# executable size.   bench/startup/run.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
APP=$BUILD/src/morvik
BARE=$BUILD/bench/startup/bare_window
PAGE_DIR=$(sed -n 's/^MORVIK_PAGE_DIR:PATH=//p' "$BUILD/CMakeCache.txt")
RUNS=${MORVIK_BENCH_RUNS:-7}
for f in "$APP" "$BARE"; do [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }; done

if [ -z "${MORVIK_BENCH_INNER:-}" ]; then
  # Our own X server and session bus, so both programs start in the same quiet surroundings.
  exec env MORVIK_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' \
    dbus-run-session -- bash "$0" "$BUILD"
fi

TMP=$(mktemp -d /tmp/morvik-bench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export HOME=$TMP/home XDG_DATA_HOME=$TMP/data XDG_CACHE_HOME=$TMP/cache XDG_CONFIG_HOME=$TMP/config
mkdir -p "$HOME"

# Milliseconds from launch until a window is titled "New Connection".
time_to_title() {
  local start end pid
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --name '^New Connection$' >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "program exited early" >&2; return 1; fi
    sleep 0.005
  done
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  # Let the web processes go before the next launch.
  while pgrep -P "$pid" >/dev/null 2>&1; do sleep 0.01; done
  sleep 0.3
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

time_to_title "$APP" >/dev/null        # warm-up: the page cache, fontconfig's cache
time_to_title "$BARE" "$PAGE_DIR" >/dev/null
app_times=() bare_times=()
for _ in $(seq "$RUNS"); do
  app_times+=("$(time_to_title "$APP")")
  bare_times+=("$(time_to_title "$BARE" "$PAGE_DIR")")
done
app=$(printf '%s\n' "${app_times[@]}" | median)
bare=$(printf '%s\n' "${bare_times[@]}" | median)
strip -o "$TMP/morvik.stripped" "$APP"
size=$(stat -c %s "$TMP/morvik.stripped")

echo "start-up to \"New Connection\", median of $RUNS: morvik ${app} ms (${app_times[*]}), bare WebKitGTK window ${bare} ms (${bare_times[*]})"
app_min=$(printf '%s\n' "${app_times[@]}" | sort -n | head -1)
bare_min=$(printf '%s\n' "${bare_times[@]}" | sort -n | head -1)
awk -v a="$app" -v b="$bare" -v am="$app_min" -v bm="$bare_min" \
  'BEGIN {printf "ratio morvik / bare window: %.2f of the medians, %.2f of the fastest runs (target <= 1.20)\n", a / b, am / bm}'
awk -v s="$size" 'BEGIN {printf "stripped executable: %d bytes = %.2f MB (target <= 8 MB)\n", s, s / 1e6}'
