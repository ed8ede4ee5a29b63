#!/usr/bin/env bash
# A 1,000,000-row adapter_query reply carried to the page by the morvik:// scheme (today's bridge)
# and by a script message with reply, in interleaved rounds, from the page's call to the parsed reply.
#   bench/transport/run.sh BUILD_DIR      (MORVIK_BENCH_ROUNDS rounds per road, 5 by default)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
BIN=$BUILD/bench/transport/transport_bench
[ -x "$BIN" ] || { echo "missing $BIN: build first" >&2; exit 1; }

if [ -z "${MORVIK_BENCH_INNER:-}" ]; then
  # Our own X server and session bus.
  exec env MORVIK_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' \
    dbus-run-session -- bash "$0" "$BUILD"
fi

TMP=$(mktemp -d /tmp/morvik-bench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export HOME=$TMP/home XDG_DATA_HOME=$TMP/data XDG_CACHE_HOME=$TMP/cache XDG_CONFIG_HOME=$TMP/config
mkdir -p "$HOME"
"$BIN" "${MORVIK_BENCH_ROUNDS:-5}" 1000000
