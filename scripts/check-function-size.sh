#!/usr/bin/env bash
# Fails when a function in the given source folders is longer than 80 lines, as
# clang-tidy's readability-function-size counts them (headers included), over
# every file those folders have in the build's compile commands (so only what
# this platform compiles; GlContextWgl.cpp is Windows-only).
# Usage: check-function-size.sh CLANG_TIDY BUILD_DIR FOLDER...   (FOLDER relative to the source tree)
set -euo pipefail
tidy=$1 build=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
files=()
for folder in "$@"; do
  while IFS= read -r file; do files+=("$file"); done < <(
    grep -o "\"file\": \"$source_dir/$folder/[^\"]*\"" "$build/compile_commands.json" | cut -d'"' -f4 | sort -u)
done
if ((${#files[@]} == 0)); then
  echo "no files of $* in $build/compile_commands.json" >&2
  exit 1
fi
headers=$(IFS='|'; echo "$*")
config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}'
# Compiler warnings are the build's business, not this check's (-w); clang-tidy's
# count of the diagnostics it left out is noise here.
status=0
output=$(printf '%s\n' "${files[@]}" | xargs -P 4 -n 8 "$tidy" -p "$build" --quiet --extra-arg=-w \
  --checks='-*,readability-function-size' --warnings-as-errors='readability-function-size' \
  --header-filter="^$source_dir/($headers)/" --config="$config" 2>&1) || status=$?
grep -v 'warnings\? generated\.$' <<<"$output" || true
if ((status != 0)); then
  echo "a function in $* is longer than 80 lines (or a file did not parse): split it into named steps" >&2
  exit 1
fi
echo "${#files[@]} files of $* checked: no function over 80 lines"
