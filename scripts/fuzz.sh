#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz/ and runs each
# target for the given number of seconds, at most FUZZ_JOBS targets at a time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: the names of tests/fuzz/FuzzTargets.def
#                                             (default: all)
#
# New inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/artifacts/<target>/,
# the log of each run to build-fuzz/logs/<target>.log. Keep every crash as a regression:
# copy it to tests/fuzz/regressions/<target>/, where ctest replays it without the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
# name and longest input of every row of the targets' table
table=tests/fuzz/FuzzTargets.def
mapfile -t rows < <(sed -n 's/^TYX_FUZZ(\([a-z_0-9]*\), *[A-Za-z0-9]*, *\([0-9]*\)).*/\1 \2/p' "$table")
if [ ${#targets[@]} -eq 0 ]; then
  for row in "${rows[@]}"; do targets+=("${row%% *}"); done
fi
for t in "${targets[@]}"; do
  printf '%s\n' "${rows[@]}" | grep -q "^$t " || { echo "fuzz.sh: no target $t in $table" >&2; exit 2; }
done
jobs=${FUZZ_JOBS:-4}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTYX_FUZZ=ON -DTYX_SANITIZE=ON -DTYX_BUILD_GUI=OFF -DTYX_BUILD_BENCH=OFF >/dev/null
fuzzers=()
for t in "${targets[@]}"; do fuzzers+=("fuzz_$t"); done
cmake --build "$build" -j"${BUILD_JOBS:-8}" --target "${fuzzers[@]}"

# One input must stay small and fast; a forged head that asks for a large block is a finding.
max_len() {
  printf '%s\n' "${rows[@]}" | sed -n "s/^$1 //p"
}

run() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  local kept=()  # libFuzzer refuses a folder that is not there
  for d in "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t"; do [ -d "$d" ] && kept+=("$d"); done
  "$build/tests/fuzz/fuzz_$t" "$build/corpus/$t" "${kept[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    >"$build/logs/$t.log" 2>&1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
status=0
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  echo "fuzzing $t for ${seconds}s"
  run "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then result=clean; else result=FINDING; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
  echo "$t: $result, $runs executions (log: $build/logs/$t.log)"
  ls "$build/artifacts/$t" 2>/dev/null | sed "s|^|  $build/artifacts/$t/|"
done
exit $status
