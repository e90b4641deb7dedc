#!/usr/bin/env bash
# A thumbnail of a 12-megapixel colour file against WebP's, in one run: gdk-pixbuf-thumbnailer
# -s 256 on the installed loader (which decodes the adaptive code at an eighth of its size)
# against the same thumbnail of WebP (the thumbnailer, when webp-pixbuf-loader is installed;
# otherwise dwebp -scale), each the best of REPEAT runs pinned to one core, with peak memory,
# and the ratios. The picture is the bundled camera photograph tiled to 4000 x 3000 (tiles
# mirrored, no seams) with slow colour gradients over it, coded at each coder's default
# (tyx quality 75, cwebp -q 75). Then the decoder alone: `tyx decode` to BMP at an eighth, a
# quarter and its own size on that core, and at its own size on two cores (CORE and the next)
# beside `avifdec --jobs 2` to y4m of an AVIF file of at most the TYX file's size (avifenc -s 6,
# 4:2:0 as the TYX file, at the smallest quantizer of a ladder that fits). Writes bench/thumbnail-output.txt.
#
#   bench/thumbnail.sh [BUILD_DIR] [REPEAT] [CORE]     (default: build, 3, core 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
repeat=${2:-3}
core=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tyx-thumbnail-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - "$root/tests/data/camera512.bmp" <<'PY'
import sys
import numpy as np
from PIL import Image
tile = np.asarray(Image.open(sys.argv[1]).convert("L")).astype(np.float32)
W, H = 4000, 3000
rows = []
for ty in range((H + 511) // 512):
    row = []
    for tx in range((W + 511) // 512):
        t = tile[:, ::-1] if tx % 2 else tile
        row.append(t[::-1, :] if ty % 2 else t)
    rows.append(np.concatenate(row, axis=1))
grey = np.concatenate(rows, axis=0)[:H, :W]
y, x = np.mgrid[0:H, 0:W].astype(np.float32)
r = grey * (0.75 + 0.25 * np.sin(x / 610.0)) + 40 * np.cos(y / 900.0)
g = grey * (0.8 + 0.2 * np.cos((x + y) / 777.0))
b = grey * (0.7 + 0.3 * np.sin(y / 530.0 + 1)) + 30 * np.sin(x / 1300.0)
Image.fromarray(np.clip(np.stack([r, g, b], axis=2), 0, 255).astype(np.uint8)).save("photo.png")
PY
"$build/cli/tyx" encode photo.png photo.tyx --format adaptive --quality 75 >/dev/null 2>&1
cwebp -quiet -q 75 photo.png -o photo.webp
cmake --install "$build" --prefix "$work/prefix" >/dev/null
update-mime-database "$work/prefix/share/mime" 2>/dev/null
export XDG_DATA_DIRS=$work/prefix/share:/usr/share
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
system=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$query" "$system"/*.so "$(find "$work/prefix" -name libpixbufloader-tyx.so)" >loaders.cache 2>/dev/null
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
if grep -q 'image/webp' loaders.cache; then
  webp_label="gdk-pixbuf-thumbnailer -s 256 (webp-pixbuf-loader)"
  webp() { gdk-pixbuf-thumbnailer -s 256 photo.webp webp.png; }
else
  webp_label="dwebp -scale 256 192 (no webp-pixbuf-loader installed)"
  webp() { dwebp -quiet -scale 256 192 photo.webp -o webp.png; }
fi
tyx() { gdk-pixbuf-thumbnailer -s 256 photo.tyx tyx.png; }
measure() { # FUNCTION [CORES]: "seconds kilobytes" of one run on the core (or the cores)
  /usr/bin/time -f "%e %M" -o run.txt taskset -c "${2:-$core}" bash -c "$(declare -f "$1"); $1" \
    >/dev/null 2>&1
  cat run.txt
}
best_t=(9e9 9e9) best_m=(9e9 9e9)
for ((i = 0; i < repeat; i++)); do
  k=0
  for f in tyx webp; do # alternately
    read -r s m < <(measure $f)
    best_t[k]=$(awk -v a="${best_t[k]}" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
    best_m[k]=$(awk -v a="${best_m[k]}" -v b="$m" 'BEGIN { print (b < a) ? b : a }')
    k=$((k + 1))
  done
done
# The decoder alone, each case the best of REPEAT runs, the cases taken in turn.
tyx_size=$(stat -c %s photo.tyx)
for q in 4 6 8 10 12 14 16 18 20 24 28 32 36 40; do
  avifenc --min "$q" --max "$q" -s 6 -j 4 --yuv 420 photo.png photo.avif >/dev/null 2>&1
  [ "$(stat -c %s photo.avif)" -le "$tyx_size" ] && break
done
pair="$core,$((core + 1))"
decode_eighth() { "$TYX" decode photo.tyx out.bmp --size eighth --threads 1; }
decode_quarter() { "$TYX" decode photo.tyx out.bmp --size quarter --threads 1; }
decode_own() { "$TYX" decode photo.tyx out.bmp --threads 1; }
decode_own2() { "$TYX" decode photo.tyx out.bmp --threads 2; }
avif_own2() { avifdec --jobs 2 photo.avif out.y4m; }
export TYX="$build/cli/tyx"
cases=(decode_eighth decode_quarter decode_own decode_own2 avif_own2)
cores=("$core" "$core" "$core" "$pair" "$pair")
declare -a dt dm
for ((i = 0; i < repeat; i++)); do
  for k in "${!cases[@]}"; do
    read -r s m < <(measure "${cases[k]}" "${cores[k]}")
    dt[k]=$(awk -v a="${dt[k]:-9e9}" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
    dm[k]=$(awk -v a="${dm[k]:-9e9}" -v b="$m" 'BEGIN { print (b < a) ? b : a }')
  done
done
{
  echo "== a 256-pixel thumbnail of a 4000 x 3000 colour picture, best of $repeat, one core ($core)"
  echo "machine: $(nproc) processors, $(uptime | sed 's/.*load average/load average/')"
  echo "files: photo.tyx $(stat -c %s photo.tyx) bytes, photo.webp $(stat -c %s photo.webp) bytes"
  printf '%-62s %8s s %9s KB\n' "tyx: gdk-pixbuf-thumbnailer -s 256 (eighth-size decode)" \
    "${best_t[0]}" "${best_m[0]}"
  printf '%-62s %8s s %9s KB\n' "webp: $webp_label" "${best_t[1]}" "${best_m[1]}"
  awk -v t0="${best_t[0]}" -v t1="${best_t[1]}" -v m0="${best_m[0]}" -v m1="${best_m[1]}" \
    'BEGIN { printf "tyx / webp: time %.1f x, memory %.1f x\n", t0 / t1, m0 / m1 }'
  echo
  echo "== the decoders alone on the same picture, best of $repeat"
  echo "files: photo.tyx $tyx_size bytes, photo.avif $(stat -c %s photo.avif) bytes (quantizer $q)"
  labels=("tyx decode --size eighth --threads 1, core $core" \
    "tyx decode --size quarter --threads 1, core $core" \
    "tyx decode --threads 1 (own size), core $core" \
    "tyx decode --threads 2 (own size), cores $pair" \
    "avifdec --jobs 2 to y4m, cores $pair")
  for k in "${!cases[@]}"; do
    printf '%-62s %8s s %9s KB\n' "${labels[k]}" "${dt[k]}" "${dm[k]}"
  done
  awk -v t0="${dt[3]}" -v t1="${dt[4]}" \
    'BEGIN { printf "tyx / avifdec on two cores: time %.1f x\n", t0 / t1 }'
} | tee "$root/bench/thumbnail-output.txt"
