#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, plus any
# packages named as arguments (idempotent). With --demo first, only what the
# plugins, fxrender and the model converter need.
set -euo pipefail
# The plugins, fxrender and the model converter.
packages=(
  cmake g++ make ccache pkg-config
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libstb-dev
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev libavdevice-dev
  libsnappy-dev
  libjpeg-dev liblcms2-dev libexif-dev zlib1g-dev
)
if [ "${1:-}" = --demo ]; then
  shift
else
  # fxlive, the tests, the benchmarks and the fuzzers.
  packages+=(
    libglfw3-dev libimgui-dev xvfb xauth libx11-dev libxrandr-dev libxtst-dev
    libgtest-dev libgmock-dev libbenchmark-dev libxnnpack-dev libpthreadpool-dev
    libpng-dev
    clang libfuzzer-14-dev libclang-rt-14-dev clang-tidy
  )
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
