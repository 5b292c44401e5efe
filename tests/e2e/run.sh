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
# The sign-in test runs when DRAVNEL_APP_CONFIG names the loopback deployment the binary was built with.
export DRAVNEL_SERVICE_SIM="${DRAVNEL_SERVICE_SIM:-$(dirname "$bin")/service-sim}"

cd "$here"
# Every *.test.mjs file here is a suite; they run one after another in a stable order. Extra
# arguments pick suites by name instead (tests/e2e/run.sh BIN ARTIFACTS previews.test.mjs).
shift $(( $# < 2 ? $# : 2 ))
if [ "$#" -gt 0 ]; then suites=("$@"); else suites=(*.test.mjs); fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24" \
  node --test --test-concurrency=1 "${suites[@]}"
