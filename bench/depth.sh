#!/usr/bin/env bash
# The adaptive code on 16-bit pictures at 8, 10 and 12 bits a sample (bench/DepthBench.cpp): the
# PSNR on 16-bit values of the decoded picture at 1, 2 and 3 bits per pixel, beside the PSNR of
# the source's exact rounding to 8 bits, the ceiling of every 8-bit code. The pictures (skies and
# gradients, smooth and with a little noise) are made by the program. Writes
# bench/depth-output.txt.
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
} | tee "$root/bench/depth-output.txt"
