#!/usr/bin/env bash
# TYX's speed against avifenc, cwebp and cjxl in one run (bench/speed.py): the speed curve of
# every effort on grey and colour photographs at 0.5 bpp (CPU seconds against PSNR, and
# SSIMULACRA 2 when TYX_METRICS names the metric tools), the decoders side by side, the thread
# scaling and peak memory; then the browser's decode time (bench/web-decode.sh). Writes
# bench/speed-output.txt and the plot bench/speed.png (gnuplot). After a Release build of
# BUILD_DIR (default build); needs libavif-bin, webp, libjxl-tools, gnuplot-nox and, for the
# browser, emscripten and chromium. The machine's other work is said in the output: run it on
# a quiet machine for figures to compare.
#
#   bench/speed.sh [BUILD_DIR] [--jobs N] [--photos N] [--skip curve,decode,threads,memory,web]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
skip=""
for ((i = 1; i <= $#; ++i)); do
  if [ "${!i}" = "--skip" ]; then
    j=$((i + 1))
    skip="${!j}"
  fi
done
# The web build's compiles (bench/web-decode.sh) on 4 jobs, as every build on the shared machine.
export TYX_JOBS="${TYX_JOBS:-4}"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
{
  echo "# bench/speed.sh on $(date -u +%Y-%m-%d), $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
  /usr/bin/python3 "$root/bench/speed.py" --tyx "$build/cli/tyx" --plot "$data/curve" "$@"
  if [[ ",$skip," != *,web,* ]]; then
    echo
    echo "== 5. the browser (bench/web-decode.sh)"
    bash "$root/bench/web-decode.sh" "$build"
  fi
} | tee "$root/bench/speed-output.txt"

[ -e "$data/curve-grey-tyx.dat" ] || exit 0
metric=false
if grep -qv ' NaN ' "$data/curve-grey-tyx.dat"; then metric=true; fi
{
  rows=1
  $metric && rows=2
  echo "set terminal pngcairo size 1400,$((520 * rows)) font ',10'"
  echo "set output '$root/bench/speed.png'"
  echo "set multiplot layout $rows,2"
  echo "set logscale x; set grid; set key bottom right"
  echo "set xlabel 'CPU seconds an encode (user + sys, one thread; log scale)'"
  for column in 2 3; do
    [ $column = 3 ] && ! $metric && continue
    for mode in grey colour; do
      name="PSNR (dB)"
      [ $mode = colour ] && name="PSNR 6:1:1 of Y, Cb, Cr (dB)"
      [ $column = 3 ] && name="SSIMULACRA 2"
      echo "set title '$mode photographs of 768 x 512 at 0.5 bpp: $name against time'"
      echo "set ylabel '$name'"
      echo "plot '$data/curve-$mode-tyx.dat' using 1:$column with linespoints lw 2 title 'TYX --effort 1..9', \\"
      echo "     '' using 1:$column:4 with labels offset 0,0.8 notitle, \\"
      echo "     '$data/curve-$mode-avif.dat' using 1:$column with linespoints title 'avifenc --speed 10..2', \\"
      echo "     '$data/curve-$mode-webp.dat' using 1:$column with linespoints title 'cwebp -m 0..6', \\"
      echo "     '$data/curve-$mode-jxl.dat' using 1:$column with linespoints title 'cjxl -e 1..9'"
    done
  done
  echo "unset multiplot"
} | gnuplot
echo "plot: bench/speed.png"
