#!/usr/bin/env bash
# The soak at the reviewers' scale: a client of the application killed at random moments, its
# links cut in storms, its database refusing writes, new devices starting with a backlog, all
# under its own sends; each run's end is checked against the local service, and a summary line
# ("[soak] ...") closes the output. Builds the dev preset unless HALVORN_SOAK_BUILD_DIR names a
# build tree that holds soak_tests and soak_client already (HALVORN_PRESET picks another preset).
# Usage: scripts/soak.sh [KILLS] [STORMS] [DISK_RUNS] [NEW_DEVICES]   (default 125 4 14 12)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${HALVORN_SOAK_BUILD_DIR:-}
if [ -z "$build" ]; then
    preset=${HALVORN_PRESET:-dev}
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target soak_tests soak_client
    build="build/$preset"
fi
binary=$(find "$build" -name soak_tests -type f -perm -u+x | head -n 1)
[ -n "$binary" ] || { echo "no soak_tests under $build" >&2; exit 1; }
HALVORN_SOAK_START_BOUND_MS=${HALVORN_SOAK_START_BOUND_MS:-2000} \
HALVORN_SOAK_KILLS=${1:-125} HALVORN_SOAK_STORMS=${2:-4} HALVORN_SOAK_DISK_RUNS=${3:-14} HALVORN_SOAK_NEW_DEVICES=${4:-12} \
    QT_QPA_PLATFORM=offscreen exec "$binary"
