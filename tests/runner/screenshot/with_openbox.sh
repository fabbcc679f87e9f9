#!/bin/bash
# Runs the command on this X server once openbox manages it (run inside xvfb-run). Started from
# the test program itself, openbox never mapped that program's windows.
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
"$@"
code=$?
kill "$wm" 2>/dev/null
exit $code
