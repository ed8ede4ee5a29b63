#!/usr/bin/env bash
# End-to-end tests of the real app: starts Xvfb, a private D-Bus session with an unlocked
# gnome-keyring and WebKitWebDriver, runs the selenium-webdriver tests, and stops it all again.
#   tests/e2e/run.sh BUILD_DIR
# Installs nothing: `./dev` installs the Debian packages and this folder's npm packages.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
APP=$BUILD/src/morvik

fail_setup() { echo "e2e: $*" >&2; echo "0 passed, 1 failed"; exit 1; }
[ -x "$APP" ] || fail_setup "no app at $APP: build first"
[ -d "$HERE/node_modules/selenium-webdriver" ] || fail_setup "selenium-webdriver missing: run ./dev deps (npm ci in tests/e2e)"
for tool in Xvfb dbus-daemon gnome-keyring-daemon WebKitWebDriver xdotool node; do
  command -v "$tool" >/dev/null || fail_setup "$tool is not installed (scripts/deps/shell.txt)"
done

RUN=$(mktemp -d /tmp/morvik-e2e.XXXXXX)
PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap cleanup EXIT

# A private home: the app's folders, the keyring and WebKit's data stay in here.
export HOME=$RUN/home XDG_RUNTIME_DIR=$RUN/run XDG_DATA_HOME=$RUN/data XDG_CACHE_HOME=$RUN/cache XDG_CONFIG_HOME=$RUN/config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

# X server on a free display number.
exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 &
PIDS+=($!)
read -r -t 10 -u 5 display || fail_setup "Xvfb did not start: $(cat "$RUN/xvfb.log")"
export DISPLAY=:$display

# Session bus and keyring.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$RUN/bus
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$RUN/dbus.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -S "$RUN/bus" ] && break; sleep 0.05; done
printf 'e2e-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$RUN/keyring.log" 2>&1 &
PIDS+=($!)
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do owned && break; sleep 0.05; done
owned || fail_setup "gnome-keyring did not come up: $(cat "$RUN/keyring.log")"

# The driver, on a free loopback port.
port=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" --host=127.0.0.1 >"$RUN/webdriver.log" 2>&1 &
PIDS+=($!)

mkdir -p "$BUILD/e2e-screenshots"
# Every *.test.mjs here, one WebDriver session each, each starting from an empty local-data folder.
total_passed=0 total_failed=0
for t in "$HERE"/*.test.mjs; do
  rm -rf "$XDG_DATA_HOME/io.quillbrook.morvik"
  echo "# $(basename "$t")"
  set +e
  MORVIK_APP=$APP WEBDRIVER_URL=http://127.0.0.1:$port SCREENSHOT_DIR=$BUILD/e2e-screenshots \
    WEBDRIVER_LOG=$RUN/webdriver.log MORVIK_DATA_DIR=$XDG_DATA_HOME/io.quillbrook.morvik \
    node "$t" | tee "$RUN/out.txt"
  status=${PIPESTATUS[0]}
  set -e
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$RUN/out.txt" | tail -n 1 || true)
  if [ -n "$counts" ]; then
    p=${counts%% passed*} f=${counts#*passed, }; f=${f%% failed*}
  else
    p=0 f=1  # ended without its closing line
  fi
  [ "$status" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  total_passed=$((total_passed + p)) total_failed=$((total_failed + f))
  if [ "$f" -ne 0 ]; then
    echo "--- WebKitWebDriver log (tail)" >&2
    tail -n 40 "$RUN/webdriver.log" >&2 || true
  fi
done
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
