#!/usr/bin/env bash
# Builds the web viewer into DIR: index.html, its scripts and style, and the C API over the
# core compiled with Debian's emscripten to WebAssembly three times: tyx.js and tyx.wasm with
# SIMD, tyx-nosimd.* for browsers without SIMD, tyx-threads.* (and tyx-threads.worker.js) with
# SIMD and threads for a page served cross-origin isolated. The objects go to DIR/obj.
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

# Each build of the module in its own folder under DIR/obj: the page takes the one the
# browser can run (viewer-worker.js).
build() {  # NAME FLAGS CMAKE-OPTIONS...
  local name="$1" flags="$2" objects="$out/obj/$1"
  shift 2
  mkdir -p "$objects"
  if ! emcmake cmake -S "$root" -B "$objects" -DCMAKE_BUILD_TYPE=Release -DTYX_BUILD_GUI=OFF \
    -DTYX_BUILD_TESTS=OFF -DTYX_BUILD_BENCH=OFF -DTYX_WEB_NAME="$name" \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "$@" >"$objects/configure.log" 2>&1; then
    cat "$objects/configure.log" >&2
    exit 1
  fi
  cmake --build "$objects" --target tyx_web -j"${TYX_JOBS:-$(nproc 2>/dev/null || echo 2)}"
  cp "$objects/web/$name".* "$out/"
}
# -msse2 with -msimd128: emscripten's SSE2 headers, which carry the core's SSE2 loops over to
# WebAssembly SIMD.
build tyx "-msimd128 -msse2"
build tyx-nosimd ""
build tyx-threads "-msimd128 -msse2 -pthread" -DTYX_WEB_THREADS=ON
cp "$root"/web/index.html "$root"/web/viewer.css "$root"/web/viewer.js \
  "$root"/web/viewer-worker.js "$root"/web/icc.js "$root"/web/warm-up.tyx "$out/"
echo "The viewer is in $out (index.html; serve the folder over http)."
