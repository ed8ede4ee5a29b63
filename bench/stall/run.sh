#!/usr/bin/env bash
# The longest stall of the app's main thread while its page sends a 100 MB fs:write_text_file and a
# 100 MB adapter_query body, against the longest stall while the same page sends the same calls with
# a 1 KB body, in the real shell and command layer.
#   bench/stall/run.sh BUILD_DIR      (MORVIK_STALL_MB megabytes, 100 by default; MORVIK_BENCH_ROUNDS, 3)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
BIN=$BUILD/bench/stall/stall_bench
[ -x "$BIN" ] || { echo "missing $BIN: build first" >&2; exit 1; }
exec bash "$(dirname "$0")/../headless.sh" "$BIN" "${MORVIK_STALL_MB:-100}" "${MORVIK_BENCH_ROUNDS:-3}"
