#!/bin/sh
# Stand-in for the desktop's openers (xdg-open, code, cursor): appends one
# line per call to $ORVEX_FAKE_DESKTOP_LOG, the program's name and then each
# argument, separated by tabs. Plain sh with built-ins only, so it also runs
# with a PATH that holds nothing else.
log="${ORVEX_FAKE_DESKTOP_LOG:-/dev/null}"
{
  printf '%s' "${0##*/}"
  for arg in "$@"; do printf '\t%s' "$arg"; done
  printf '\n'
} >>"$log"
