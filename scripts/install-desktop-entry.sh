#!/usr/bin/env bash
# Installs Halvorn's desktop entry and icon for the current user and makes Halvorn the handler
# of halvorn:// links, so a browser's link reaches the running client through xdg-open or gio.
#   scripts/install-desktop-entry.sh [path/to/Halvorn]   (default: the release build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="$(realpath -m "${1:-$root/build/release/bin/Halvorn}")"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
apps="$data/applications"
icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$apps" "$icons" "$config"

# Exec quoting: inside double quotes \ " ` $ take a backslash; the file's own escaping then
# doubles every backslash.
quoted="$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')"
entry="$(HALVORN_EXEC="\"$quoted\"" awk '{
  at = index($0, "@HALVORN_EXEC@")
  if (at) $0 = substr($0, 1, at - 1) ENVIRON["HALVORN_EXEC"] substr($0, at + 14)
  print
}' "$root/runner/desktop/halvorn.desktop.in")"
tmp="$(mktemp "$apps/.halvorn.desktop.XXXXXX")"
printf '%s\n' "$entry" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/halvorn.desktop"
install -m 0644 "$root/runner/desktop/halvorn.svg" "$icons/halvorn.svg"

handler="x-scheme-handler/halvorn"
if command -v xdg-mime >/dev/null; then
  xdg-mime default halvorn.desktop "$handler"
else
  # The default-application list by hand: one line in [Default Applications].
  list="$config/mimeapps.list"
  touch "$list"
  awk -v key="$handler" -v line="$handler=halvorn.desktop" '
    /^\[/ { if (in_defaults && !done) { print line; done = 1 } in_defaults = ($0 == "[Default Applications]") }
    in_defaults && index($0, key "=") == 1 { if (!done) { print line; done = 1 } next }
    { print }
    END { if (!done) { if (!in_defaults) print "[Default Applications]"; print line } }
  ' "$list" >"$list.tmp"
  mv -f "$list.tmp" "$list"
fi
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
echo "desktop entry: $apps/halvorn.desktop -> $exe"
