#!/usr/bin/env bash
# Big results in the real window (render.mjs says what is timed and against what): a 10,000-row result to the
# painted table, tab switches beside it, and a 100,000-row result with the web process's peak memory.
#   bench/render/run.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
APP=$BUILD/src/morvik
[ -x "$APP" ] || { echo "render: no app at $APP" >&2; exit 1; }
for tool in WebKitWebDriver xvfb-run dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "render: $tool is missing" >&2; exit 1; }
done

WORK=$(mktemp -d)
DRIVER_PGID=
cleanup() {
  [ -n "$DRIVER_PGID" ] && kill -- "-$DRIVER_PGID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A private home, so the app neither reads nor writes the user's profiles.
mkdir -p "$WORK/home" "$WORK/data" "$WORK/cache" "$WORK/run"
chmod 700 "$WORK/run"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/run

PORT=$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close() })")
setsid xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- WebKitWebDriver --port="$PORT" \
  >"$WORK/driver.log" 2>&1 &
DRIVER_PGID=$!

if ! node "$HERE/render.mjs" --port "$PORT" --driver-pid "$DRIVER_PGID" --app "$APP" \
  --rows "${MORVIK_RENDER_ROWS:-10000}" --big-rows "${MORVIK_RENDER_BIG_ROWS:-100000}" \
  --rounds "${MORVIK_RENDER_ROUNDS:-5}"; then
  echo "render: failed; WebDriver's log:" >&2
  tail -n 30 "$WORK/driver.log" >&2
  exit 1
fi
