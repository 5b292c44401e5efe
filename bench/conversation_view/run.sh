#!/usr/bin/env bash
# Prints the conversation view's figures.
#   bench/conversation_view/run.sh                 the cost of one streamed text increment with 10
#                                                  and with 1,000 finished turns (the interface in jsdom)
#   bench/conversation_view/run.sh --long <dravnel binary>
#                                                  a long session in the real window (memory, opening
#                                                  time, main-thread time per streamed event)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
web="$here/../../web"
if [ "${1:-}" = "--long" ]; then
  e2e="$here/../../tests/e2e"
  [ -d "$e2e/node_modules/selenium-webdriver" ] || (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
  export DRAVNEL_BIN="$(realpath "$2")"
  export DRAVNEL_E2E_ARTIFACTS="${DRAVNEL_E2E_ARTIFACTS:-$(mktemp -d)}"
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24" node "$here/long_session.mjs"
fi
[ -d "$web/node_modules/vitest" ] || (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
cd "$web"
exec npx vitest run --config bench/vitest.config.ts --reporter=dot
