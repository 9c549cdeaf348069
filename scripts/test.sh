#!/usr/bin/env bash
# Installs dependencies, builds, and runs the whole test suite (fxlive's window tests
# start their own virtual X display with xvfb-run): a normal Release
# build, then the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# then a minute of fuzzing per fuzz target, then the threaded parts under
# ThreadSanitizer, then the Windows DLL under Wine. Prints each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stage() { echo "== $1 ($(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s so far)"; }
scripts/deps.sh
# Warnings are errors in the Release build; the sanitizer builds' instrumented,
# differently inlined code draws false positives, so there they stay warnings.
stage "release build"
scripts/build.sh build -DFX_WERROR=ON
stage "release tests"
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 900)
# The engine and the threaded parts (analysers, plugin) once more on each
# narrower instruction-set level the engine has (the run above used the widest
# this CPU runs; a level the CPU lacks falls back with a note on stderr, or in the
# plugin's log).
for isa in sse2 avx2; do
  (cd build && FX_NN_ISA=$isa ctest --output-on-failure -j "$(nproc)" --timeout 900 -L 'nn|threaded')
done
# The runtime's own defaults for this project are compiled into every executable
# (cmake/asan-defaults.c); these add what a test run wants. print_suppressions=0:
# what a test reads of a tool's terminal is only what the tool wrote, not the
# leak checker's list of the suppressions it used at exit.
stage "address sanitizer build"
scripts/build.sh build-asan -DFX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_BUILD_BENCH=OFF
stage "address sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/../scripts/lsan.supp:print_suppressions=0" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" --timeout 1800)
# Each fuzz target searches for new crashes for a minute, under the same sanitizers.
stage "fuzzing"
scripts/fuzz.sh
# The threaded parts (analysers, plugin: the tests labelled "threaded") once more
# under ThreadSanitizer; only their executables are built.
stage "thread sanitizer build"
FX_BUILD_TARGET=threaded_tests scripts/build.sh build-tsan -DFX_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFX_BUILD_BENCH=OFF
stage "thread sanitizer tests"
(cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../scripts/tsan.supp detect_deadlocks=0 halt_on_error=1" \
  ctest --output-on-failure -j "$(nproc)" --timeout 1800 -L threaded)
# The Windows DLL: cross-built with MinGW-w64 and run under Wine. The model
# converter and the reference outputs come from the Release build above.
stage "windows"
FX_NATIVE_BUILD=build scripts/windows-check.sh
stage "done"
