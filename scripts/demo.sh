#!/usr/bin/env bash
# Installs what the plugins and fxrender need, builds just those, and renders
# the bundled sample picture through the plugin with its default parameters.
# Prints where the result went; extra arguments go to fxrender.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --demo
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFX_BUILD_TESTS=OFF -DFX_BUILD_BENCH=OFF -DFX_BUILD_LIVE=OFF \
  --log-level=WARNING
cmake --build build -j "$(nproc)" --target fxrender
mkdir -p out
build/bin/fxrender --warmup 2s testdata/astronaut.png out/astronaut-tesselune.png "$@"
echo "rendered: $(pwd)/out/astronaut-tesselune.png"
