#!/usr/bin/env bash
# The soak at the reviewers' scale: a client of the application killed at random moments, its
# links cut in storms, its database refusing writes, new devices starting with a backlog, all
# under its own sends; each run's end is checked against the local service. Needs a built preset
# (dev unless HALVORN_PRESET says otherwise).
# Usage: scripts/soak.sh [KILLS] [STORMS] [DISK_RUNS] [NEW_DEVICES]   (default 125 4 14 12)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${HALVORN_PRESET:-dev}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target soak_tests soak_client
binary=$(find "build/$preset" -name soak_tests -type f -perm -u+x | head -n 1)
HALVORN_SOAK_KILLS=${1:-125} HALVORN_SOAK_STORMS=${2:-4} HALVORN_SOAK_DISK_RUNS=${3:-14} HALVORN_SOAK_NEW_DEVICES=${4:-12} \
    QT_QPA_PLATFORM=offscreen exec "$binary"
