#!/usr/bin/env bash
# The lossless code against PNG (Pillow, optimize), WebP lossless (-z 9) and JPEG XL lossless
# (-d 0 -e 7) on photographs, alpha planes, synthetic and 16-bit pictures, then its speed on a
# 12-megapixel mosaic of photographs on one core and on four. Writes bench/lossless-output.txt.
#
#   bash bench/lossless.sh [BUILD] [FIRST-CORE]   (default build/ and core 0; needs python3-pil,
#                                                  python3-numpy, webp and libjxl-tools)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
core=${2:-0}
bench=$build/bench/tyx_lossless_bench
if [ ! -d /usr/lib/python3/dist-packages/skimage/data ] || ! command -v cwebp >/dev/null ||
  ! command -v cjxl >/dev/null; then
  echo "needs the photographs and the peers: apt-get install python3-skimage python3-pil webp libjxl-tools" >&2
  exit 1
fi
cmake --build "$build" --target tyx_lossless_bench >/dev/null
out=bench/lossless-output.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo "# bash bench/lossless.sh, $(date -u +%Y-%m-%d), on a machine of $(nproc) cores shared"
  echo "# with other work: the times are indicative, the sizes exact"
  /usr/bin/python3 bench/lossless.py "$bench"
  echo
  /usr/bin/python3 bench/lossless.py "$bench" --mosaic "$work/mosaic.pam"
  echo "12-megapixel mosaic of photographs (4000 x 3000, RGB), best of 3:"
  for threads in 1 4; do
    # shellcheck disable=SC2046
    set -- $(taskset -c "$core-$((core + threads - 1))" "$bench" --threads "$threads" --repeat 3 \
      "$work/mosaic.pam")
    echo "  $threads thread(s): $6 bytes, $7 bpp, encode $8 ms, decode $9 ms"
  done
} | tee "$out"
