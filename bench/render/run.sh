#!/usr/bin/env bash
# Big results in the real window (render.mjs says what is timed and against what): a 10,000-row result to the
# painted table, tab switches beside it, and a 100,000-row result with the web process's peak memory.
#   bench/render/run.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
exec bash "$HERE/driver.sh" render "${1:?usage: run.sh BUILD_DIR}" "$HERE/render.mjs" \
  --rows "${MORVIK_RENDER_ROWS:-10000}" --big-rows "${MORVIK_RENDER_BIG_ROWS:-100000}" \
  --rounds "${MORVIK_RENDER_ROUNDS:-5}"
