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
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    /usr/bin/python3 -c "
import sys
sys.path.insert(0, '$root/bench')
import zoom
from PIL import Image
photos = [zoom.load_photo(*p) for p in {**zoom.TUNE, **zoom.TEST}.values()]
mosaic = Image.new('RGB', (4416, 2944))
for k in range(64):
    tile = photos[k % len(photos)].resize((552, 368), Image.LANCZOS)
    mosaic.paste(tile, ((k % 8) * 552, (k // 8) * 368))
mosaic.save('$work/mosaic.png')
"
    "$build/cli/tyx" encode --format adaptive --bpp 1 "$work/mosaic.png" "$work/mosaic.tyx" \
        >/dev/null 2>&1
    core=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
    echo "13-megapixel decode (4416 x 2944, $(stat -c %s "$work/mosaic.tyx") bytes), one core ($core):"
    for round in 1 2; do
        for size in original double; do
            /usr/bin/time -f "$size %e %M" -o "$work/time" taskset -c "$core" \
                "$build/cli/tyx" decode "$work/mosaic.tyx" "$work/out.bmp" --size "$size"
            cat "$work/time" >>"$work/times"
        done
    done
    awk '{t[$1] += $2; m[$1] = m[$1] > $3 ? m[$1] : $3; n[$1]++}
        END {printf "  own size    %.2f s, %.0f MB\n  double size %.2f s, %.0f MB\n" \
                    "  ratio       %.2f times the time, %.2f times the memory\n",
                t["original"] / n["original"], m["original"] / 1024,
                t["double"] / n["double"], m["double"] / 1024,
                t["double"] / n["double"] / (t["original"] / n["original"]),
                m["double"] / m["original"]}' "$work/times"
} | tee "$root/bench/zoom-output.txt"
