#!/usr/bin/env bash
# Decoding at double and quadruple size against enlarging the own-size decode (Lanczos and
# bicubic, Pillow), on colour photographs shrunk to half (or a quarter) with Lanczos and coded
# at 0.5, 1 and 2 bits per pixel; 6:1:1 PSNR and SSIMULACRA 2 against the full-size photograph
# (bench/zoom.py says how). Writes bench/zoom-output.txt and the side-by-side crops
# bench/zoom-crop-*.png (source, TYX double size, Lanczos, each 128 x 128 shown twice as large).
#
#   bench/zoom.sh [BUILD_DIR] [--set test|tune|all] [more bench/zoom.py options]
#
# SSIMULACRA 2 is found in $SSIMULACRA2, else in /work/shared/tools/metrics; without it the
# table has PSNR only. The photographs are those Debian's python3-skimage and
# python3-matplotlib ship (see bench/zoom.py: the decoder was tuned on its TUNE set only).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)
metric=${SSIMULACRA2:-/work/shared/tools/metrics/ssimulacra2}
metric_args=()
[ -x "$metric" ] && metric_args=(--ssimulacra2 "$metric")
{
    echo "== machine: $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/python3 "$root/bench/zoom.py" --tyx "$build/cli/tyx" "${metric_args[@]}" \
        --crops "$root/bench" "$@"
} | tee "$root/bench/zoom-output.txt"
