#!/usr/bin/env bash
# The sanitizer runs of CI:
#  1. AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, without the benchmarks): the
#     core, CLI and desktop program tests, which include the replay of every fuzz corpus and
#     regression file. A low allocation limit turns any reader that asks for memory its file
#     cannot back into a failure.
#  2. ThreadSanitizer (build-tsan/, with the desktop program): the tests of worker threads and
#     stop requests, chosen by name (TYX_TSAN_TESTS, default "Stop|Thread"), and the desktop
#     program's tests that run its workers: the source view's encoder, the decoded view's
#     passes, the partition and difference pictures (TYX_TSAN_APP_TESTS, default
#     "tst_sourceview tst_mainframe tst_decodedview tst_seeingcode tst_colour"). Only those programs are
#     built. Debian's Qt is not built with ThreadSanitizer: scripts/tsan-qt.supp says why its
#     own calls are ignored.
# Tests labelled "slow", and those whose names match TYX_SANITIZE_EXCLUDE, are left out of both.
#
#   scripts/sanitize.sh [asan|tsan]      (default: both; TYX_JOBS caps the parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${TYX_JOBS:-$(nproc 2>/dev/null || echo 2)}
what=${1:-all}
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYX_BUILD_BENCH=OFF)
exclude=()
[ -n "${TYX_SANITIZE_EXCLUDE:-}" ] && exclude=(-E "$TYX_SANITIZE_EXCLUDE")

if [ "$what" = all ] || [ "$what" = asan ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan "${common[@]}" -DTYX_BUILD_GUI=ON -DTYX_SANITIZE=ON -DTYX_TSAN=OFF \
    >/dev/null
  cmake --build build-asan -j"$jobs"
  (
    cd build-asan
    export ASAN_OPTIONS=detect_leaks=1:max_allocation_size_mb=1024:detect_stack_use_after_return=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    QT_QPA_PLATFORM=offscreen ctest -L 'core|cli|app' -LE slow "${exclude[@]}" --output-on-failure -j"$jobs" --timeout 900
  )
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  echo "== ThreadSanitizer"
  read -r -a apps <<<"${TYX_TSAN_APP_TESTS:-tst_sourceview tst_mainframe tst_decodedview tst_seeingcode tst_colour}"
  cmake -S . -B build-tsan "${common[@]}" -DTYX_BUILD_GUI=ON -DTYX_TSAN=ON -DTYX_SANITIZE=OFF \
    >/dev/null
  cmake --build build-tsan -j"$jobs" --target tyx_gtests tyx-gui "${apps[@]}"
  (
    cd build-tsan
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-qt.supp"
    export QT_QPA_PLATFORM=offscreen
    pattern=${TYX_TSAN_TESTS:-Stop|Thread}
    for app in "${apps[@]}"; do pattern="$pattern|^app\.$app\$"; done
    ctest -R "$pattern" -LE slow "${exclude[@]}" --output-on-failure -j"$jobs" --timeout 900
  )
fi
