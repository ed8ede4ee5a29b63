#!/usr/bin/env bash
# Reading a 1,000,000-row, 10-column adapter_query reply in the real window: JSON.parse against the page's
# reply reader (which keeps the digits of integers a double cannot hold), on the back end's own reply text.
#   bench/reply/run.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
exec bash "$HERE/../render/driver.sh" reply "${1:?usage: run.sh BUILD_DIR}" "$HERE/reply.mjs" \
  --reader "$HERE/../../ui/src/replyJson.js" \
  --rows "${MORVIK_REPLY_ROWS:-1000000}" --rounds "${MORVIK_REPLY_ROUNDS:-9}"
