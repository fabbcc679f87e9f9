#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3 lld
  # the ci preset's compiler, with its sanitizer runtimes (only recommended by clang)
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev qt6-multimedia-dev
  qt6-webengine-dev qt6-tools-dev qt6-l10n-tools libqt6opengl6-dev libgl-dev
  qcoro-qt6-dev qtkeychain-qt6-dev qt6-translations-l10n
  libsqlite3-dev libssl-dev nlohmann-json3-dev libhttp-parser-dev libpcre2-dev
  libwebp-dev libqrencode-dev libzxing-dev libmd4c-dev libmd4c-html0-dev libgumbo-dev libzip-dev libicu-dev
  libsource-highlight-dev fonts-jetbrains-mono
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libxcb1-dev
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick trayer
  libglib2.0-bin
  gnome-keyring libsecret-tools dbus dbus-x11
  # the accessibility bus and a reader for the test that reads the client as a screen reader does
  at-spi2-core python3-pyatspi
  fonts-noto-cjk fonts-dejavu-core
  # emoji in messages, the picker and the encryption marks (without it they show as empty boxes)
  fonts-noto-color-emoji
  nodejs
  # voice clips: Qt Multimedia's GStreamer back end (WAV/OGG, and MP4/AAC for "audio/mp4")
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)

# Some images ship a Node.js build that carries its own npm; Debian's npm package conflicts with it
# ("held broken packages"), so it is asked for only when no npm is on the machine.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
