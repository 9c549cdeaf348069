#!/usr/bin/env bash
# Regenerates the example pictures of the README with fxrender and fxlive (needs a build).
set -euo pipefail
cd "$(dirname "$0")/.."
render="${FXRENDER:-build/bin/fxrender} --warmup 3s"
mkdir -p docs
$render --size 512x512 testdata/astronaut.png docs/example-default.png
$render --size 512x512 --set Direction=Right --set "Bright Area=White" --set "Streak Length=80%" \
  testdata/astronaut.png docs/example-right-white.png
$render --size 512x512 --set Person="Whole Frame" testdata/astronaut.png docs/example-whole-frame.png
# fxlive's window, input beside output, on a virtual X display.
xvfb-run -a -s "-screen 0 1920x1080x24" "${FXLIVE:-build/bin/fxlive}" --show-input \
  --screenshot docs/fxlive.png --frames 60 testdata/astronaut.png
