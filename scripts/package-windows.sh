#!/usr/bin/env bash
# Builds the Windows plugin and packs the release zip: the DLL, the user README
# and the licences of the code (LICENSE at the top of the tree), of the embedded
# networks and of GLEW.
# Usage: scripts/package-windows.sh [build folder, default build-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build-windows}")
name=qov-fx-tesselune

for file in LICENSE models/NOTICE.md models/LICENSE-Apache-2.0.txt; do
  [ -f "$file" ] || { echo "package-windows: $file is missing" >&2; exit 1; }
done
scripts/windows-deps.sh
scripts/windows-build.sh "$dir"
dll="$dir/win/plugin/$name.dll"
tests/windows/check-dll-interface.sh "$dll"

stage="$dir/package/$name"
rm -rf "$dir/package"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/$name.dll" "$dll"
# Text files get Windows line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
crlf packaging/README.txt "$stage/README.txt"
crlf LICENSE "$stage/LICENSE.txt"
crlf models/NOTICE.md "$stage/MODELS-NOTICE.txt"
crlf models/LICENSE-Apache-2.0.txt "$stage/MODELS-LICENSE-Apache-2.0.txt"
crlf "$dir/glew/glew-2.2.0/LICENSE.txt" "$stage/GLEW-LICENSE.txt"

zip_file="$dir/$name-win64.zip"
rm -f "$zip_file"
(cd "$dir/package" && TZ=UTC zip -q -X -r "$zip_file" "$name")
echo "$zip_file"
unzip -l "$zip_file"
