#!/usr/bin/env bash
# Prints the shell's figures: bench/shell/run.sh <dravnel binary of a build with
# DRAVNEL_TEST_HOOKS=ON> <web build directory>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../../tests/e2e"
[ -d "$e2e/node_modules/selenium-webdriver" ] || (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
export DRAVNEL_BIN="$(realpath "$1")"
export DRAVNEL_WEB_DIST="$(realpath "${2:-$here/../../web/dist}")"
export DRAVNEL_E2E_ARTIFACTS="${DRAVNEL_E2E_ARTIFACTS:-$(mktemp -d)}"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24" node "$here/shell_bench.mjs"
