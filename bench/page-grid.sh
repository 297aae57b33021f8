#!/usr/bin/env bash
# Page road with the grid shown: the page throughput again while nine tiles receive the output, against the page without the grid.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f public/index.html ] || npm run --silent build:web
exec node bench/page-grid-throughput.mjs
