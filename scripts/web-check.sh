#!/usr/bin/env bash
# Builds the web viewer into BUILD_DIR/web and checks it in headless Chromium against the
# pictures of BUILD_DIR's `tyx decode`: stored fixed-grid files, and adaptive files encoded
# now (grey, and colour where the tool codes colour). Extra .tyx files named after BUILD_DIR
# are checked too.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [FILE.tyx...]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
tyx="$build/cli/tyx"
[ -x "$tyx" ] || {
  echo "$tyx not found: build the project first" >&2
  exit 1
}
start=$(date +%s)
bash "$root/scripts/build-web.sh" "$build/web"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# camera256 at the default quality has the restoration filter on in most of its regions; the
# wide colour file (4100 x 260) is larger than the window and large enough for the decoder to
# share its rows and blocks among threads.
files=("$root/tests/data/golden/camera131x97-fast-6-8.tyx"
  "$root/tests/data/golden/camera128-full-5-7.tyx" "$work/camera128-adaptive.tyx"
  "$work/camera256-adaptive.tyx" "$root/tests/data/conformance-v3/c-wide4100x260-444-q15.tyx")
"$tyx" encode "$root/tests/data/camera128.bmp" "$work/camera128-adaptive.tyx" \
  --format adaptive --quality 60 >/dev/null
"$tyx" encode "$root/tests/data/camera256.bmp" "$work/camera256-adaptive.tyx" \
  --format adaptive --quality 75 >/dev/null
# A colour picture (37 x 21), which the adaptive code writes in colour (TYX version 3, the
# fourth byte, with 3 planes, the tenth).
"$tyx" encode "$root/tests/data/import/png-rgb8.png" "$work/colour37x21.tyx" \
  --format adaptive >/dev/null
if [ "$(od -An -tu1 -j3 -N7 "$work/colour37x21.tyx" | awk '{print $1, $7}')" != "3 3" ]; then
  echo "web check: the colour picture was not coded in colour (TYX version 3, 3 planes)" >&2
  exit 1
fi
files+=("$work/colour37x21.tyx")
python3 "$root/tests/web/web_check.py" "$build/web" "$tyx" "${files[@]}" "$@"
echo "web check: $(($(date +%s) - start)) s"
