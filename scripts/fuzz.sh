#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (preset "fuzz") and runs each for a while.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]    default 60 s, every target
# Each target starts from its seed corpus in fuzz/corpus/<name> and grows a working corpus in
# build/fuzz/corpus/<name>; a crashing input lands in build/fuzz/crashes/. Check a small
# crashing input into fuzz/corpus/<name> once it is mended, so every build reads it again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do
    name=$(basename "$f" .cpp)
    [[ $name == replay_main ]] || targets+=("$name")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_JOBS:-4}"

mkdir -p build/fuzz/crashes
status=0
for name in "${targets[@]}"; do
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  echo "== $name: $seconds s"
  # Qt's offscreen platform keeps the targets that start a Qt application off any display.
  if ! QT_QPA_PLATFORM=offscreen "build/fuzz/fuzz/fuzz_$name" "$work" "fuzz/corpus/$name" \
      -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="build/fuzz/crashes/$name-" -print_final_stats=1; then
    echo "!! $name found a failing input (see build/fuzz/crashes/)"
    status=1
  fi
done
exit $status
