#!/usr/bin/env bash
# Builds and starts the widget kit's gallery: every control of the kit in its states, one page
# per kit area, with a light/dark switch. Without a display it runs on a virtual X server.
#
#   scripts/gallery.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target halvorn-gallery

gallery=build/release/bin/halvorn-gallery
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting the gallery on a virtual X server (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$gallery" "$@"
fi
exec "$gallery" "$@"
