#!/bin/sh
# Stand-in for the system's default web browser: records the address it was
# asked to open in $HOME/opened.txt, one per line, and opens nothing.
printf '%s\n' "$1" >> "$HOME/opened.txt"
