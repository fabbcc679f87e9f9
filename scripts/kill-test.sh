#!/usr/bin/env bash
# The long kill test: a receiving client SIGKILLed at random points and started again, many
# times over 1,000 messages in both acknowledgement schemes. Needs a built preset (dev unless
# HALVORN_PRESET says otherwise). Usage: scripts/kill-test.sh [ROUNDS] [MESSAGES]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${HALVORN_PRESET:-dev}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target core_network_hub_tests hub_durable_child
binary=$(find "build/$preset" -name core_network_hub_tests -type f -perm -u+x | head -n 1)
HALVORN_KILL_ROUNDS=${1:-90} HALVORN_KILL_MESSAGES=${2:-1000} QT_QPA_PLATFORM=offscreen \
    exec "$binary" --gtest_filter='DurableKillTest.*'
