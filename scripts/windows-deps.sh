#!/usr/bin/env bash
# Installs the Debian 12 packages that the Windows cross build, its Wine test run
# and the release package need, on top of the native build's (idempotent).
set -euo pipefail
"$(dirname "$0")/deps.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine64 xvfb xauth googletest zip xz-utils
