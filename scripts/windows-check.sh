#!/usr/bin/env bash
# Cross-builds the Windows DLL and test programs, then runs the Windows tests
# under Wine: the DLL's export and import tables, the WGL context, and the smoke
# host that drives the DLL the way a VJ host does. Wine gets a prefix of its own
# and a virtual X display; Mesa's llvmpipe serves its WGL. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build-windows}")

scripts/windows-deps.sh
start=$SECONDS
scripts/windows-build.sh "$dir"
echo "windows build: $((SECONDS - start)) s"

export WINEPREFIX="$dir/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export FX_WIN_BUILD="$dir/win"
start=$SECONDS
# One X server for the whole session: wineboot, the tests, and waiting for the
# Wine server to end all run inside it.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
  status=0
  (cd "$FX_WIN_BUILD" && ctest --output-on-failure --timeout 600) || status=$?
  /usr/lib/wine/wineserver -w
  exit $status
'
echo "windows tests under wine: $((SECONDS - start)) s"
