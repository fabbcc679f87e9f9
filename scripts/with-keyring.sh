#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring whose data lives
# in a temporary folder, so tests use a real Secret Service without touching the user's own.
# The session's bus starts none of the services the machine has installed (a desktop portal, a
# notification daemon, a file manager): tests start what they talk to (tests/support/dbus).
set -euo pipefail
config="$(cd "$(dirname "$0")/.." && pwd)/tests/support/dbus/session.conf"
tmp=$(mktemp -d)
# The folder goes when the command ends, or when this script is stopped: the session runs as a
# child (not exec'd), so the trap is still here to run.
trap 'rm -rf "$tmp"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"
export XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" HOME_KEYRING_TMP="$tmp"
# What a desktop session exports would lead tests to its display, accessibility bus, sound
# server or look.
unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS PULSE_SERVER PIPEWIRE_REMOTE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
  XDG_SESSION_TYPE DESKTOP_SESSION QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE GNOME_KEYRING_CONTROL
dbus-run-session --config-file="$config" -- bash -c '
  eval "$(printf "%s\n" test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  # The daemon prints its variables before it takes its name on the bus: a test reaching the
  # keyring in between would find no Secret Service (its read fails at once).
  gdbus wait --session --timeout 30 org.freedesktop.secrets
  "$@"
' _ "$@"
