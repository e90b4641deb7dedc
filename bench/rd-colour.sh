#!/usr/bin/env bash
# Colour rate and distortion in one run: TYX's colour code against JPEG (cjpeg 4:2:0), WebP
# (cwebp -m 6), AVIF (avifenc 4:2:0, speeds 6 and 2) and JPEG XL (cjxl) at 0.25, 0.5, 1 and 2
# bits per pixel on colour photographs, each coder at the largest file at or below the rate, the
# distortion (6:1:1 PSNR and RGB PSNR; SSIMULACRA 2 and the Butteraugli 3-norm when
# $TYX_METRICS names the directory of libjxl's ssimulacra2 and butteraugli_main) measured from
# the decoded files by bench/peers.py; TYX at its default, at --effort 9, at --tune psnr and
# without its fractal maps, with its encode and decode times beside the encode of the same
# pictures' luma.
#
#   bench/rd-colour.sh [BUILD_DIR]      (default: build)
#
# The photographs are the colour ones that Debian's python3-skimage ships and matplotlib's Grace
# Hopper (their halves were the perceptual tuning's set; the bundled camera images are grey).
# TYX_BENCH_JOBS: pictures measured at once (default: every core). Writes
# bench/rd-colour-output.txt and bench/rd-colour.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
photos=/usr/lib/python3/dist-packages/skimage/data
images=(astronaut chelsea coffee hubble_deep_field ihc motorcycle_left motorcycle_right retina
    rocket)
# And matplotlib's photograph of Grace Hopper (public domain; python3-matplotlib).
hopper=/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg
paths=()
for image in "${images[@]}"; do
    for ext in png jpg; do
        [ -f "$photos/$image.$ext" ] && paths+=("$photos/$image.$ext")
    done
done
[ -f "$hopper" ] && paths+=("$hopper")
if [ ${#paths[@]} -eq 0 ]; then
    echo "no photographs in $photos: apt-get install python3-skimage" >&2
    exit 1
fi
echo "== machine: $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$root/bench/peers.py" --mode colour --tyx "$build/cli/tyx" \
    --output "$root/bench/rd-colour" --rates 0.25,0.5,1,2 --peers jpeg,webp,avif6,avif2,jxl \
    --tyx-args "--threads 1" --variant e9="--effort 9" --variant psnr="--tune psnr" \
    --flat-tool "$build/bench/tyx_color_rd" \
    --jobs "${TYX_BENCH_JOBS:-$(nproc)}" "${paths[@]}"
mv "$root/bench/rd-colour.txt" "$root/bench/rd-colour-output.txt"
echo "== curves drawn into bench/rd-colour.png"
