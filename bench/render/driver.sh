#!/usr/bin/env bash
# Runs a benchmark script against the real app through WebKitWebDriver under its own X server and session bus,
# with a private home so the app neither reads nor writes the user's profiles. The script gets
# --port, --driver-pid (for finding the web process) and --app before the given arguments.
#   bench/render/driver.sh NAME BUILD_DIR SCRIPT.mjs [ARGS...]
set -euo pipefail
NAME=${1:?usage: driver.sh NAME BUILD_DIR SCRIPT [ARGS...]}
BUILD=$(cd "${2:?usage: driver.sh NAME BUILD_DIR SCRIPT [ARGS...]}" && pwd)
SCRIPT=${3:?usage: driver.sh NAME BUILD_DIR SCRIPT [ARGS...]}
shift 3
APP=$BUILD/src/morvik
[ -x "$APP" ] || { echo "$NAME: no app at $APP" >&2; exit 1; }
for tool in WebKitWebDriver xvfb-run dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "$NAME: $tool is missing" >&2; exit 1; }
done

WORK=$(mktemp -d)
DRIVER_PGID=
cleanup() {
  [ -n "$DRIVER_PGID" ] && kill -- "-$DRIVER_PGID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/home" "$WORK/data" "$WORK/cache" "$WORK/run"
chmod 700 "$WORK/run"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/run

PORT=$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close() })")
setsid xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- WebKitWebDriver --port="$PORT" \
  >"$WORK/driver.log" 2>&1 &
DRIVER_PGID=$!

if ! node "$SCRIPT" --port "$PORT" --driver-pid "$DRIVER_PGID" --app "$APP" "$@"; then
  echo "$NAME: failed; WebDriver's log:" >&2
  tail -n 30 "$WORK/driver.log" >&2
  exit 1
fi
