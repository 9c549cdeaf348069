#!/usr/bin/env bash
# Cross-builds the Windows plugin DLL and the Windows test programs into $1
# (default build-windows): GLEW sources in $1/glew, the build machine's model
# converter in $1/native (or the build that FX_NATIVE_BUILD names), the MinGW-w64
# build in $1/win. Extra args go to the cross configure.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between checkouts in different folders (CI clones anew).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
dir=$(realpath -m "${1:-build-windows}")
shift || true
jobs=$(nproc)

scripts/windows-glew.sh "$dir/glew"

# The models are converted at build time, so the converter has to run here; the
# native networks' outputs are what the Windows tests compare with. Both come
# from the native build in FX_NATIVE_BUILD when it names one (scripts/test.sh
# passes its Release build), else from one made here.
native=${FX_NATIVE_BUILD:+$(realpath "$FX_NATIVE_BUILD")}
if [ -z "$native" ]; then
  native=$dir/native
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DFX_BUILD_TESTS=ON -DFX_BUILD_BENCH=OFF --log-level=WARNING
fi
cmake --build "$native" -j "$jobs" --target fxmodelgen nn_write_outputs
mkdir -p "$dir"
"$native/tests/nn/nn_write_outputs" "$dir/nn-outputs.bin"

cmake -S . -B "$dir/win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DFX_BUILD_BENCH=OFF -DFX_GLEW_SOURCE_DIR="$dir/glew/glew-2.2.0" \
  -DFX_MODEL_TOOL="$native/tools/fxmodelgen" -DFX_LINUX_NN_OUTPUTS="$dir/nn-outputs.bin" "$@" --log-level=WARNING
cmake --build "$dir/win" -j "$jobs"
