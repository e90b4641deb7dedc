#!/usr/bin/env bash
# The sanitizer runs of CI, lean builds without the desktop program and the benchmarks:
#  1. AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/): the core and CLI tests,
#     which include the replay of every fuzz corpus and regression file. A low allocation
#     limit turns any reader that asks for memory its file cannot back into a failure.
#  2. ThreadSanitizer (build-tsan/): the tests of worker threads and stop requests, chosen by
#     name (TYX_TSAN_TESTS, default "Stop|Thread").
# Tests labelled "slow", and those whose names match TYX_SANITIZE_EXCLUDE, are left out of both.
#
#   scripts/sanitize.sh [asan|tsan]      (default: both; TYX_JOBS caps the parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TYX_JOBS:-$(nproc 2>/dev/null || echo 2)}
what=${1:-all}
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYX_BUILD_GUI=OFF -DTYX_BUILD_BENCH=OFF)
exclude=()
[ -n "${TYX_SANITIZE_EXCLUDE:-}" ] && exclude=(-E "$TYX_SANITIZE_EXCLUDE")

if [ "$what" = all ] || [ "$what" = asan ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan "${common[@]}" -DTYX_SANITIZE=ON -DTYX_TSAN=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  (
    cd build-asan
    export ASAN_OPTIONS=detect_leaks=1:max_allocation_size_mb=1024:detect_stack_use_after_return=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest -L 'core|cli' -LE slow "${exclude[@]}" --output-on-failure -j"$jobs" --timeout 900
  )
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  echo "== ThreadSanitizer"
  cmake -S . -B build-tsan "${common[@]}" -DTYX_TSAN=ON -DTYX_SANITIZE=OFF >/dev/null
  cmake --build build-tsan -j"$jobs"
  (
    cd build-tsan
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    pattern=${TYX_TSAN_TESTS:-Stop|Thread}
    if [ -z "$(ctest -N -R "$pattern" -LE slow "${exclude[@]}" | grep -E '^ *Test +#')" ]; then
      echo "No tests match '$pattern' yet: nothing to run under ThreadSanitizer."
    else
      ctest -R "$pattern" -LE slow "${exclude[@]}" --output-on-failure -j"$jobs" --timeout 900
    fi
  )
fi
