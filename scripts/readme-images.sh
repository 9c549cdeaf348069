#!/usr/bin/env bash
# Regenerates the example pictures of the README with fxrender (needs a build).
set -euo pipefail
cd "$(dirname "$0")/.."
render="${FXRENDER:-build/host/fxrender} --warmup 3s"
mkdir -p docs
$render --size 512x512 testdata/astronaut.png docs/example-default.png
$render --size 512x512 --set Direction=Right --set "Bright Area=White" --set "Streak Length=0.8" \
  testdata/astronaut.png docs/example-right-white.png
$render --size 512x512 --set Person="Whole Frame" testdata/astronaut.png docs/example-whole-frame.png
