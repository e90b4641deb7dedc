#!/usr/bin/env bash
# Builds the web viewer into DIR: index.html, its scripts and style, tyx.js and tyx.wasm (the
# C API over the core, compiled with Debian's emscripten). The objects go to DIR/obj.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"

command -v emcmake >/dev/null || {
  echo "emcmake not found: install Debian's emscripten (bash scripts/install-deps.sh)" >&2
  exit 1
}
# Debian's emscripten runs its optimiser on Node.js with Debian's acorn module, which Node
# finds only through NODE_PATH.
acorn="$(dpkg -L node-acorn 2>/dev/null | grep -m1 '/acorn/package.json$' || true)"
if [ -n "$acorn" ]; then
  export NODE_PATH="$(dirname "$(dirname "$acorn")")${NODE_PATH:+:$NODE_PATH}"
fi

mkdir -p "$out/obj"
if ! emcmake cmake -S "$root" -B "$out/obj" -DCMAKE_BUILD_TYPE=Release -DTYX_BUILD_GUI=OFF \
  -DTYX_BUILD_TESTS=OFF -DTYX_BUILD_BENCH=OFF >"$out/obj/configure.log" 2>&1; then
  cat "$out/obj/configure.log" >&2
  exit 1
fi
cmake --build "$out/obj" --target tyx_web -j"${TYX_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cp "$out/obj/web/tyx.js" "$out/obj/web/tyx.wasm" "$out/"
cp "$root"/web/index.html "$root"/web/viewer.css "$root"/web/viewer.js \
  "$root"/web/viewer-worker.js "$out/"
echo "The viewer is in $out (index.html; serve the folder over http)."
