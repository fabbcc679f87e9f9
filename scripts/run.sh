#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts Halvorn. Without a service
# origin (HALVORN_SERVICE_ORIGIN), the local fake service is started and the client points at it.
# Without a display, the client runs on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Halvorn halvorn-fake-service

bin=build/release/bin
if [ -z "${HALVORN_SERVICE_ORIGIN:-}" ]; then
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$bin/halvorn-fake-service" >"$fifo" &
  fake=$!
  trap 'kill $fake 2>/dev/null || true; rm -f "$fifo"' EXIT
  read -r _ origin <"$fifo"
  export HALVORN_SERVICE_ORIGIN=$origin
  echo "local fake service at $origin"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting Halvorn on a virtual X server (xvfb-run)"
  xvfb-run -a "$bin/Halvorn" "$@"
else
  "$bin/Halvorn" "$@"
fi
