#!/usr/bin/env bash
# Companion road: terminal output throughput and keystroke echo latency against a bare PTY reader.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/companion-bench.mjs
