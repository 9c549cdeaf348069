#!/usr/bin/env bash
# Configures and builds everything into build/ (or the folder given as $1; extra
# args go to cmake): the plugins, the tools, the tests and the benchmarks; only
# the target FX_BUILD_TARGET when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between checkouts in different folders (CI clones anew).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
dir=${1:-build}
shift || true
# The parts scripts/demo.sh leaves out are switched back on here, since the cache keeps them.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DFX_BUILD_TESTS=ON -DFX_BUILD_BENCH=ON -DFX_BUILD_LIVE=ON "$@" \
  --log-level=WARNING
cmake --build "$dir" -j "$(nproc)" ${FX_BUILD_TARGET:+--target "$FX_BUILD_TARGET"}
