#!/usr/bin/env bash
# The colour code against WebP on colour photographs that are not the tuning pictures: the
# 6:1:1 PSNR of each at 0.25, 0.5, 1 and 2 bits per pixel (every byte counted), WebP at
# `cwebp -m 6` with the quality bisected to the largest file within the rate.
#
#   bench/color-rd.sh [BUILD_DIR] PICTURE...    (default build; needs Debian's webp package
#                                               for the WebP column: apt-get install webp)
set -euo pipefail
build=${1:-build}
shift
rd="$build/bench/tyx_color_rd"
"$rd" --threads 0 --no-grey "$@"
if ! command -v cwebp >/dev/null || ! command -v dwebp >/dev/null; then
  echo "(no cwebp/dwebp: the WebP column is left out; apt-get install webp)"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tyx-webp-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%-24s %6s %8s %8s %8s\n' picture target bpp psnr611 quality
for picture in "$@"; do
  read -r width height < <("$build/cli/tyx" info "$picture" | sed -n 's/.* \([0-9]*\) x \([0-9]*\) pixels.*/\1 \2/p')
  for rate in 0.25 0.5 1 2; do
    budget=$(awk -v r="$rate" -v w="$width" -v h="$height" 'BEGIN { printf "%d", r * w * h / 8 }')
    size() { cwebp -quiet -m 6 -q "$1" "$picture" -o "$work/$1.webp" 2>/dev/null && stat -c %s "$work/$1.webp"; }
    lo=0 hi=100 best=0
    if [ "$(size 100)" -le "$budget" ]; then
      best=100
    else
      for _ in 1 2 3 4 5 6 7 8 9; do  # to a quarter of a quality step
        mid=$(awk -v a="$lo" -v b="$hi" 'BEGIN { printf "%g", int((a + b) * 2) / 4 }')
        [ "$mid" = "$lo" ] && break
        if [ "$(size "$mid")" -le "$budget" ]; then lo=$mid best=$mid; else hi=$mid; fi
      done
    fi
    bytes=$(size "$best")
    dwebp -quiet "$work/$best.webp" -ppm -o "$work/back.ppm"
    psnr=$("$rd" --psnr "$picture" "$work/back.ppm")
    printf '%-24s %6s %8.4f %8.3f %8s\n' "$(basename "$picture")" "$rate" \
      "$(awk -v b="$bytes" -v w="$width" -v h="$height" 'BEGIN { print b * 8 / (w * h) }')" "$psnr" "$best"
  done
done
