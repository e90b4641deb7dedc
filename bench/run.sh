#!/bin/sh
# Speed of the search engine against the plain reference path, in one run:
#  - full search of camera256 (reference path, about 20-30 s) and camera512 (engine only; the
#    reference path would take several minutes), default settings (5 contrast, 7 brightness
#    bits), engine on 1 thread and on every hardware thread, with ratios, candidate pairs per
#    second and the Srd kernel's share of the 16-bit multiply-add peak;
#  - the full search without its bound ("before") and with it, alternately, on camera256 and
#    camera512 (bench/full-bound.sh does it up to 2048 x 2048, pinned to cores);
#  - the same for the fast and the Monte-Carlo (100 %) searches on camera256;
#  - the inner loop alone (Google Benchmark);
#  - importing a 24-megapixel JPEG: time and peak memory (Google Benchmark).
# A ratio is printed only when the engine's code, image error and progress equal the
# reference path's. Usage: bench/run.sh [BUILD_DIR]   (default: build)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/tyx_search_bench
data=$root/tests/data
if [ ! -x "$bench" ]; then
    echo "build first: cmake -S $root -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build" >&2
    exit 1
fi
echo "== machine: $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== full search, bits 5/7"
"$bench" --method full --repeat 3 "$data/camera256.bmp:ref" "$data/camera512.bmp"
echo
echo "== full search without its bound (before) and with it (after), bits 5/7"
"$bench" --bound-ratio --repeat 3 "$data/camera256.bmp" "$data/camera512.bmp"
echo
echo "== fast search, bits 5/7"
"$bench" --method fast --repeat 3 "$data/camera256.bmp:ref"
echo
echo "== Monte-Carlo search, 100 %, seed 1, bits 5/7"
"$bench" --method mc --percent 100 --seed 1 --repeat 3 "$data/camera256.bmp:ref"
if [ -x "$build/bench/tyx_kernel_bench" ]; then
    echo
    echo "== inner loop alone (one core; 'peak' is the share of 86 G MAC/s)"
    "$build/bench/tyx_kernel_bench" --benchmark_min_time=0.5
fi
if [ -x "$build/bench/tyx_import_bench" ]; then
    echo
    echo "== importing a 24-megapixel colour JPEG (one core)"
    "$build/bench/tyx_import_bench"
fi
