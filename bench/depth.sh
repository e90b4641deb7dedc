#!/usr/bin/env bash
# The adaptive code on 16-bit pictures at 8, 10 and 12 bits a sample (bench/DepthBench.cpp): the
# PSNR on 16-bit values of the decoded picture at 1, 2 and 3 bits per pixel, beside the PSNR of
# the source's exact rounding to 8 bits, the ceiling of every 8-bit code. The pictures (skies and
# gradients, smooth and with a little noise) are made by the program; then the bundled grey
# photograph camera512 as 16 bits at 0.25 to 2 bpp. Writes bench/depth-output.txt.
#
#   bench/depth.sh [BUILD_DIR] [more tyx_depth_bench options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build=$1
    shift
fi
{
    echo "== machine: $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "$build/bench/tyx_depth_bench" --threads 4 --size 384x256 --bpp 1,2,3 "$@"
    echo
    echo "An 8-bit photograph as 16 bits (v * 257): the wide code where 8 bits were enough"
    "$build/bench/tyx_depth_bench" --threads 4 --bpp 0.25,0.5,1,2 \
        --photo "$root/tests/data/camera512.bmp" "$@" | tail -n +2
} | tee "$root/bench/depth-output.txt"
