#!/usr/bin/env bash
# Encode and decode speed against the peers, in one run (bench/speed.py): a 512 x 512 and a
# 4224 x 3168 grey photograph, TYX at its default and at every other effort on 1 and 2 threads
# against avifenc (speed 6), cwebp (-m 6) and cjxl, as ratios, with peak memory; then tyx
# decode against avifdec, dwebp and djxl. Writes bench/speed-output.txt.
#
#   bench/speed.sh [BUILD_DIR] [REPEAT]     (default: build, best of 1 run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
/usr/bin/python3 "$root/bench/speed.py" --tyx "$build/cli/tyx" --repeat "${2:-1}" \
    --effort 1,2,3,4,6,7,8,9 | tee "$root/bench/speed-output.txt"
