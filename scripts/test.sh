#!/usr/bin/env bash
# Installs what is missing, builds the ci preset (UBSan; HALVORN_PRESET=asan adds AddressSanitizer)
# and runs every test inside a private D-Bus session with an unlocked gnome-keyring. Extra
# arguments go to ctest (for example: scripts/test.sh -L db).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The pinned MCP SDK (tests/mcp_interop) drives the MCP interop tests; without npm or the registry they
# are skipped, not failed. A changed lock file installs it again.
if command -v npm >/dev/null && ! cmp -s tests/mcp_interop/package-lock.json build/mcp-sdk/package-lock.json; then
  bash scripts/install-mcp-sdk.sh >/dev/null 2>&1 || echo "MCP SDK not installed: its interop test is skipped"
fi
preset=${HALVORN_PRESET:-ci}
cmake --preset "$preset" >/dev/null
# The largest batch takes about 2.1 GB of compiler memory (2.5 GB under the asan preset): no more
# compile jobs than the memory holds, and no more than there are cores.
mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
per_job_kb=2200000
[ "$preset" = asan ] && per_job_kb=2500000
build_jobs=$((mem_kb / per_job_kb))
[ "$build_jobs" -gt "$(nproc)" ] && build_jobs=$(nproc)
[ "$build_jobs" -lt 1 ] && build_jobs=1
cmake --build --preset "$preset" -j "$build_jobs"
# As many tests at once as there are cores: the end-to-end tests wait on real sockets and disks.
jobs=$(nproc)
exec bash scripts/with-keyring.sh ctest --preset "$preset" -j "$((jobs > 2 ? jobs : 2))" "$@"
