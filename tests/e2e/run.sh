#!/usr/bin/env bash
# Runs the end-to-end smoke tests: a private D-Bus session, an Xvfb display, WebKitWebDriver and
# the application binary given as the first argument. Screenshots go to the second argument.
#   tests/e2e/run.sh build/bin/dravnel build/tests/e2e/artifacts
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "$1")"
artifacts="${2:-$here/artifacts}"
mkdir -p "$artifacts"

if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

export DRAVNEL_BIN="$bin"
export DRAVNEL_E2E_ARTIFACTS="$artifacts"

cd "$here"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24" \
  node --test --test-concurrency=1 smoke.test.mjs interface_startup.test.mjs agent_start.test.mjs conversation.test.mjs deep_link.test.mjs \
  workspace_files.test.mjs titles.test.mjs hotswap.test.mjs composer.test.mjs
