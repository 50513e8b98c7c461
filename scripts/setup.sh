#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (run as root on a
# fresh machine; packages already present are left alone).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3 clang-format
  libgtest-dev googletest libbenchmark-dev ffmpeg
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  libusb-1.0-0-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev python3-pil
  dpkg-dev xz-utils
  clang libclang-rt-14-dev
  libx11-dev xvfb imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
