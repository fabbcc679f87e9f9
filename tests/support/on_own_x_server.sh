#!/bin/bash
# Runs the command on an X server of its own with one screen of the given size (1600x1000).
# Xvfb picks the free display itself: two xvfb-run -a started at once may both choose the same
# one, and the loser's program then finds no display.
size=$1
shift
dir=$(mktemp -d)
Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
for _ in $(seq 1 300); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=$(tr -d '[:space:]' <"$dir/display")
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
unset XAUTHORITY
DISPLAY=":$display" "$@"
