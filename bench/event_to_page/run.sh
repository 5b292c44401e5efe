#!/usr/bin/env bash
# Prints the event-to-page figures: bench/event_to_page/run.sh <dravnel binary of a build with
# DRAVNEL_TEST_HOOKS=ON>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../../tests/e2e"
[ -d "$e2e/node_modules/selenium-webdriver" ] || (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
export DRAVNEL_BIN="$(realpath "$1")"
export DRAVNEL_E2E_ARTIFACTS="${DRAVNEL_E2E_ARTIFACTS:-$(mktemp -d)}"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24" node "$here/event_to_page.mjs"
