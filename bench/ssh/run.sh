#!/usr/bin/env bash
# bench/ssh/run.sh BUILD_DIR: bulk download through our tunnel and through `ssh -L`, same jump host
# and target, and the ratio of the two. Starts the test jump host itself when none is running.
set -euo pipefail
BUILD=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
if [ -z "${MORVIK_TEST_SSH_PORT:-}" ]; then
  RUN=$(mktemp -d)
  trap 'bash "$ROOT/scripts/services/sshd.sh" stop "$RUN"; rm -rf "$RUN"' EXIT
  bash "$ROOT/scripts/services/sshd.sh" start "$RUN" >/dev/null
  set -a; . "$RUN/sshd.env"; set +a
fi
XDG_DATA_HOME=$(mktemp -d)
export XDG_DATA_HOME
"$BUILD/bench/ssh/bench_ssh"
rm -rf "$XDG_DATA_HOME"
