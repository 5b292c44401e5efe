#!/usr/bin/env bash
# Prints the conversation view's figures: the main-thread cost of one streamed text increment with
# 10 and with 1,000 finished turns above it (the interface's own code in jsdom).
#   bench/conversation_view/run.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
web="$here/../../web"
[ -d "$web/node_modules/vitest" ] || (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
cd "$web"
exec npx vitest run --config bench/vitest.config.ts --reporter=dot
