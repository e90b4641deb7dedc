#!/usr/bin/env bash
# Installs the core from a finished build into a temporary prefix and builds the example
# program against the installed package alone, not the build tree: through find_package(TYX)
# and through pkg-config. Every installed header must compile on its own. The example then
# encodes and decodes the bundled sample.
#
#   scripts/install-check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tyx-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=$(nproc 2>/dev/null || echo 2)

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "== installed into a temporary prefix"
find "$prefix" -path "$prefix/include" -prune -o -type f -print | sed "s|^$prefix/|  |" | sort

# From the scratch folder, so that no include can come from the source tree.
cd "$work"
for header in $(cd "$prefix/include/tyx" && find . -name '*.h' | sed 's|^\./||' | sort); do
  echo "#include \"$header\"" | g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
    -I"$prefix/include/tyx" -x c++ -
done
echo "every installed header compiles on its own"

cmake -S "$root/examples" -B example -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build example -j"$jobs" >/dev/null
./example/tyx-roundtrip "$root/samples/camera.bmp" camera.tyx camera.bmp

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -o roundtrip-pc "$root/examples/roundtrip.cpp" $(pkg-config --cflags --libs tyxcore)
./roundtrip-pc "$root/samples/camera.bmp" camera-pc.tyx camera-pc.bmp
cmp camera.bmp camera-pc.bmp
echo "the example builds and runs against the installed package (CMake and pkg-config)"
