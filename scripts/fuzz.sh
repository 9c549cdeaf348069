#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and fuzzes each one for
# FUZZ_SECONDS (default 60) from its seed corpus in tests/fuzz/corpus/. Targets
# may be named as arguments (default: all). A crash fails the run; the input
# that caused it is kept in build-fuzz/crashes/<target>/ and belongs in the
# target's corpus together with its fix. The search starts from a fixed seed
# (FUZZ_SEED, default 1; 0 picks a new one each run): a run in CI walks much the
# same inputs each time, so that it fails on a change rather than a lucky draw.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds=${FUZZ_SECONDS:-60}
seed=${FUZZ_SEED:-1}
targets=("$@")
((${#targets[@]})) || targets=(tflite model_tables picture plugin_calls)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_FUZZ=ON \
  -DFX_SANITIZE=address,undefined -DFX_BUILD_BENCH=OFF --log-level=WARNING
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for target in "${targets[@]}"; do
  work=build-fuzz/corpus/$target crashes=build-fuzz/crashes/$target
  mkdir -p "$work" "$crashes"
  log=build-fuzz/fuzz-$target.log
  echo "fuzzing $target for ${seconds}s"
  if build-fuzz/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -seed="$seed" -timeout=60 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" tests/fuzz/corpus/"$target" >"$log" 2>&1; then
    grep -E 'stat::number_of_executed_units' "$log" | sed "s/^/  $target: /"
  else
    status=1
    echo "  $target found a crash (see $log, input in $crashes/):"
    grep -E 'ERROR|SUMMARY|runtime error|after plugin call' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit $status
