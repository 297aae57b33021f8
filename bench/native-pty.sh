#!/usr/bin/env bash
# Native road: terminal output throughput and keystroke echo latency against a bare PTY reader.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
exec "$BUILD/bin/native-pty-bench"
