#!/usr/bin/env bash
# Runs a test program on an X server of its own: own-display.sh PROGRAM ARGS...
#
# The application and UI tests move the keyboard focus between their windows
# and check where it went; on a display shared with the rest of the suite another
# test program's window can take it at any moment. A private Xvfb (the display
# number it picks comes back through a pipe) keeps them apart. Without Xvfb
# the program runs on the display it was given.
set -u
if ! command -v Xvfb >/dev/null; then
    exec "$@"
fi
dir="$(mktemp -d)"
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap stop EXIT
# Xvfb writes the display number once it listens; if it fails it exits, the
# pipe closes and the read ends empty.
number=""
read -r -t 120 number <"$dir/display" || true
if [[ -z "$number" ]]; then
    echo "own-display.sh: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$number" "$@"
