#!/bin/sh
# The full search with its bound ("after") against without it ("before", the internal switch
# of the benchmark), at 256, 512, 1024 and 2048 pixels a side, on one thread and on all the
# threads of a set of cores, as ratios. Before and after alternate, and each series is pinned
# with taskset: the 1-thread series on one core, the all-threads series on the others, both
# at once (the machine is shared; say so when quoting). The pictures: camera256 and camera512
# of tests/data, and the 1024 and 2048 photographs that bench/make-photo.py tiles from
# scikit-image's photographs.
#   bench/full-bound.sh [BUILD_DIR]   (default: build)
#   ONE_CORE=6 ALL_CORES=7-14 bench/full-bound.sh ...   (the cores used; these are the defaults)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/tyx_search_bench
one=${ONE_CORE:-6}
all=${ALL_CORES:-7-14}
python=${PYTHON:-/usr/bin/python3}
if [ ! -x "$bench" ]; then
    echo "build first: cmake -S $root -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build" >&2
    exit 1
fi
if [ ! -d /usr/lib/python3/dist-packages/skimage/data ]; then
    echo "no photographs to tile: apt-get install python3-skimage python3-pil" >&2
    exit 1
fi
pictures=$build/bench/pictures
mkdir -p "$pictures"
[ -f "$pictures/photo2048.bmp" ] || "$python" "$root/bench/make-photo.py" "$pictures"
threads=$(taskset -c "$all" nproc)
data=$root/tests/data
echo "== full search, bits 5/7: before = without the bound, after = with it (same results)"
echo "== machine: $(nproc) hardware threads shared with other developers, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "== 1 thread pinned to core $one; $threads threads pinned to cores $all; the two series ran at the same time"
echo "== before and after alternate; the best of 3 runs each at 256 and 512, of 2 at 1024 on $threads threads, 1 otherwise"
series() {
    cores=$1
    count=$2
    big=$3
    taskset -c "$cores" "$bench" --bound-ratio --only-threads "$count" --repeat 3 \
        "$data/camera256.bmp" "$data/camera512.bmp" | grep -v '^search engine'
    taskset -c "$cores" "$bench" --bound-ratio --only-threads "$count" --repeat "$big" \
        "$pictures/photo1024.bmp" | grep -v '^search engine'
    taskset -c "$cores" "$bench" --bound-ratio --only-threads "$count" --repeat 1 \
        "$pictures/photo2048.bmp" | grep -v '^search engine'
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
series "$one" 1 1 > "$tmp/one" &
series "$all" "$threads" 2 > "$tmp/all"
wait
echo
echo "== on 1 thread"
cat "$tmp/one"
echo
echo "== on $threads threads"
cat "$tmp/all"
echo
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
