#!/usr/bin/env bash
# A 1,000,000-row adapter_query reply carried to the page by the morvik:// scheme (today's bridge)
# and by a script message with reply, in interleaved rounds, from the page's call to the parsed reply.
#   bench/transport/run.sh BUILD_DIR      (MORVIK_BENCH_ROUNDS rounds per road, 5 by default)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
BIN=$BUILD/bench/transport/transport_bench
[ -x "$BIN" ] || { echo "missing $BIN: build first" >&2; exit 1; }
exec bash "$(dirname "$0")/../headless.sh" "$BIN" "${MORVIK_BENCH_ROUNDS:-5}" 1000000
