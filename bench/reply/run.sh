#!/usr/bin/env bash
# Reading a 1,000,000-row, 10-column adapter_query reply in the real window: JSON.parse against the page's
# reply reader (which keeps the digits of integers a double cannot hold), on the back end's own reply text.
#   bench/reply/run.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
APP=$BUILD/src/morvik
[ -x "$APP" ] || { echo "reply: no app at $APP" >&2; exit 1; }
for tool in WebKitWebDriver xvfb-run dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "reply: $tool is missing" >&2; exit 1; }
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

if ! node "$HERE/reply.mjs" --port "$PORT" --driver-pid "$DRIVER_PGID" --app "$APP" --reader "$HERE/../../ui/src/replyJson.js" \
  --rows "${MORVIK_REPLY_ROWS:-1000000}" --rounds "${MORVIK_REPLY_ROUNDS:-9}"; then
  echo "reply: failed; WebDriver's log:" >&2
  tail -n 30 "$WORK/driver.log" >&2
  exit 1
fi
