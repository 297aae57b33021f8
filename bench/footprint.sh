#!/usr/bin/env bash
# The real window against alacritty and xterm on one virtual display: memory of
# every process of the app, keystroke-to-screen latency, start-up to the first
# prompt, and `cat` of 16 MB to the prompt drawn again; a bare web view of the
# same engine shows the floor under the first three.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
scripts/install-bench-deps
probe="$BUILD/bench/xprobe"
mkdir -p "$(dirname "$probe")"
if [ ! "$probe" -nt bench/footprint/xprobe.c ]; then
  cc -O2 -Wall -Wextra -o "$probe" bench/footprint/xprobe.c -lX11 -lXext -lXtst
fi
webview="$BUILD/bench/webview"
if [ ! "$webview" -nt bench/footprint/webview.c ]; then
  # shellcheck disable=SC2046 # pkg-config prints one flag per word
  cc -O2 -Wall -Wextra -o "$webview" bench/footprint/webview.c $(pkg-config --cflags --libs webkit2gtk-4.1)
fi
export XPROBE="$PWD/$probe" WEBVIEW="$PWD/$webview" WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
# Wide enough for the five windows side by side, the bare web views as large as the app.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 6600x1100x24 -nolisten tcp" node bench/footprint.mjs "$BUILD"
