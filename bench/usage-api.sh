#!/usr/bin/env bash
# Model-usage totals: GET /api/usage over a generated transcript tree, against `wc -l` over the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/usage-api-bench.mjs
