#!/usr/bin/env bash
# Runs a benchmark program under its own X server and session bus, with a private home, so it neither
# sees the user's desktop nor reads or writes the user's profiles.
#   bench/headless.sh PROGRAM [ARGS...]
set -euo pipefail
if [ -z "${MORVIK_BENCH_INNER:-}" ]; then
  exec env MORVIK_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' \
    dbus-run-session -- bash "$0" "$@"
fi

# On the disk of the temporary folder: a benchmark that writes files writes them there.
TMP=$(mktemp -d "${TMPDIR:-/tmp}/morvik-bench.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
export HOME=$TMP/home XDG_DATA_HOME=$TMP/data XDG_CACHE_HOME=$TMP/cache XDG_CONFIG_HOME=$TMP/config
mkdir -p "$HOME"
"$@"
