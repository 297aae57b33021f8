#!/usr/bin/env bash
# Page road: output throughput of the real page (every output hook on) against bare xterm.js in the same Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f public/index.html ] || npm run --silent build:web
exec node bench/page-throughput.mjs
