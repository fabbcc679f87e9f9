#!/usr/bin/env bash
# Installs what is missing, builds the ci preset (AddressSanitizer + UBSan) and runs every test
# inside a private D-Bus session with an unlocked gnome-keyring. Extra arguments go to ctest
# (for example: scripts/test.sh -L db).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
preset=${HALVORN_PRESET:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# As many tests at once as there are cores: the end-to-end tests wait on real sockets and disks.
jobs=$(nproc)
exec bash scripts/with-keyring.sh ctest --preset "$preset" -j "$((jobs > 2 ? jobs : 2))" "$@"
