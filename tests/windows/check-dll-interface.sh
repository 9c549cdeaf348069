#!/usr/bin/env bash
# Checks a Windows plugin DLL from the outside: it exports exactly plugMain and
# SetLogCallback under their plain names, and imports only DLLs that every
# Windows has (no MinGW runtime DLLs such as libwinpthread-1.dll).
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
headers=$("$objdump" -p "$dll")

exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $NF; next } on { on = 0 }' \
  <<<"$headers" | sort | tr '\n' ' ')
if [ "$exports" != "SetLogCallback plugMain " ]; then
  echo "$dll: exports are '$exports', expected exactly 'SetLogCallback plugMain'" >&2
  exit 1
fi

imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers" | sort -u)
status=0
for name in $imports; do
  case "${name,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | opengl32.dll) ;;
    *) echo "$dll: imports $name, which is not a system DLL" >&2; status=1 ;;
  esac
done
[ -n "$imports" ] || { echo "$dll: no import table found" >&2; status=1; }
exit $status
