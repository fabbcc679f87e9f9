#!/usr/bin/env bash
# The run command configures its build each time it starts. A configure that writes other
# commands than the first one did makes ninja recompile and relink with nothing changed: the
# commands that build the program are compared between a fresh configure and the next one, the
# generated sources (what a first build leaves for the next configure to find) made between.
# Ninja rebuilds an output when its own command changes, not when the listing's order does, so
# the lists are compared sorted.
set -euo pipefail
source_dir=$1
cmake_bin=${2:-cmake}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$cmake_bin" -S "$source_dir" -B "$dir" --preset release >/dev/null
ninja -C "$dir" -t commands Halvorn halvorn-fake-service | sort >"$dir/first.txt"
mapfile -t generated < <(ninja -C "$dir" -t targets all | sed -n 's/: CUSTOM_COMMAND$//p' |
  grep -E '^[^/].*\.(cpp|h)$' | grep -v '_autogen')
[ "${#generated[@]}" -gt 0 ] && ninja -C "$dir" -j2 "${generated[@]}" >/dev/null
"$cmake_bin" -S "$source_dir" -B "$dir" --preset release >/dev/null
ninja -C "$dir" -t commands Halvorn halvorn-fake-service | sort >"$dir/second.txt"
if ! diff -q "$dir/first.txt" "$dir/second.txt" >/dev/null; then
  echo "a second configure changes the commands that build the program:"
  diff "$dir/first.txt" "$dir/second.txt" | cut -c1-400 | head -20
  exit 1
fi
echo "$(wc -l <"$dir/first.txt") commands, the same after a second configure"
