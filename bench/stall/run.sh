#!/usr/bin/env bash
# The longest stall of the app's main thread while its page sends a 100 MB fs:write_text_file and a
# 100 MB adapter_query body, against the longest stall while the same page sends the same calls with
# a 1 KB body, in the real shell and command layer.
#   bench/stall/run.sh BUILD_DIR      (MORVIK_STALL_MB megabytes, 100 by default; MORVIK_BENCH_ROUNDS, 3)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
BIN=$BUILD/bench/stall/stall_bench
[ -x "$BIN" ] || { echo "missing $BIN: build first" >&2; exit 1; }

if [ -z "${MORVIK_BENCH_INNER:-}" ]; then
  # Our own X server and session bus.
  exec env MORVIK_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' \
    dbus-run-session -- bash "$0" "$BUILD"
fi

# The file written lands on the disk the temporary folder is on, with its two flushes.
TMP=$(mktemp -d "${TMPDIR:-/tmp}/morvik-bench.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
export HOME=$TMP/home XDG_DATA_HOME=$TMP/data XDG_CACHE_HOME=$TMP/cache XDG_CONFIG_HOME=$TMP/config
mkdir -p "$HOME"
"$BIN" "${MORVIK_STALL_MB:-100}" "${MORVIK_BENCH_ROUNDS:-3}"
