#!/usr/bin/env bash
# Installs dependencies, builds, and renders the bundled sample picture through
# the plugin with its default parameters. Prints where the result went.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
mkdir -p out
build/host/fxrender --warmup 2s testdata/astronaut.png out/astronaut-tesselune.png "$@"
echo "rendered: $(pwd)/out/astronaut-tesselune.png"
