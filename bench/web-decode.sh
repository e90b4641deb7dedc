#!/usr/bin/env bash
# The web viewer's decode time of a 12-megapixel colour photograph in headless Chromium
# against the native decoder's on one thread, with the ratios (bench/web_decode.py), after a
# Release build of BUILD_DIR (default build). Makes the photograph (skimage's coffee, 600 x 400,
# enlarged to 4242 x 2828 with Pillow) and codes it with `tyx encode --format adaptive`
# unless a FILE.tyx is given. Writes bench/web-decode-output.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
[ -x "$build/cli/tyx" ] && [ -e "$build/capi/libtyx.so.1" ] || {
  echo "$build: build the project first (tyx and libtyx)" >&2
  exit 1
}
bash "$root/scripts/build-web.sh" "$build/web" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="${2:-}"
if [ -z "$file" ]; then
  /usr/bin/python3 - "$work/photo.png" <<'PY'
import sys
from PIL import Image
photo = Image.open("/usr/lib/python3/dist-packages/skimage/data/coffee.png").convert("RGB")
photo.resize((4242, 2828), Image.LANCZOS).save(sys.argv[1])
PY
  "$build/cli/tyx" encode "$work/photo.png" "$work/coffee-12mp.tyx" --format adaptive \
    --threads 8 >/dev/null 2>"$work/encode.log" || {
    cat "$work/encode.log" >&2
    exit 1
  }
  file="$work/coffee-12mp.tyx"
fi
{
  echo "bench/web-decode.sh on $(date -u +%Y-%m-%d), $(nproc) cores" \
    "(shared with other work: load $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "$(chromium --version 2>/dev/null | head -1);" \
    "emcc $(emcc --version | head -1 | grep -o '[0-9][0-9.]*' | head -1)"
  python3 "$root/bench/web_decode.py" "$build" "$file" "${@:3}"
} | tee "$root/bench/web-decode-output.txt"
