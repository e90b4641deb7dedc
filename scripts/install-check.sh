#!/usr/bin/env bash
# Installs the core and the C library from a finished build into a temporary prefix and builds
# the example programs against the installed package alone, not the build tree: through
# find_package(TYX) and through pkg-config. Every installed header must compile on its own,
# tyx.h also as C99; libtyx.so.1 must export exactly the names of capi/tyx.symbols. The
# examples then encode and decode the bundled sample.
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
echo '#include <tyx/tyx.h>' | cc -std=c99 -fsyntax-only -Wall -Wextra -Werror -pedantic \
  -I"$prefix/include" -x c -
echo "tyx/tyx.h compiles as C99"

# What the shared library exports: the C interface's names, nothing of the core.
lib=$prefix/lib/libtyx.so.1
[ "$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = libtyx.so.1 ]
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/tyx.pc")
[ -L "$prefix/lib/libtyx.so" ] && [ -f "$prefix/lib/libtyx.so.$version" ] || {
  echo "libtyx.so -> libtyx.so.1 -> libtyx.so.$version is not installed as such" >&2
  exit 1
}
if ! nm -D --defined-only "$lib" | awk '{print $2, $3}' | sort | diff -u "$root/capi/tyx.symbols" -; then
  echo "libtyx.so.1 exports other symbols than capi/tyx.symbols lists" >&2
  exit 1
fi
echo "libtyx.so.1 exports exactly the names of capi/tyx.symbols"
# The installed tool holds the core itself: it runs from the prefix with nothing to find.
env -u LD_LIBRARY_PATH "$prefix/bin/tyx" --version >/dev/null

cmake -S "$root/examples" -B example -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build example -j"$jobs" >/dev/null
./example/tyx-roundtrip "$root/samples/camera.bmp" camera.tyx camera.bmp

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -o roundtrip-pc "$root/examples/roundtrip.cpp" $(pkg-config --cflags --libs tyxcore)
./roundtrip-pc "$root/samples/camera.bmp" camera-pc.tyx camera-pc.bmp
cmp camera.bmp camera-pc.bmp
./example/c-roundtrip "$root/samples/camera.bmp" >c-cmake.txt
# The programs find libtyx.so.1 by their RUNPATH, never by LD_LIBRARY_PATH.
runpath=$(readelf -d example/c-roundtrip | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "$prefix/lib" ] || {
  echo "the CMake build of the C example has no RUNPATH to $prefix/lib" >&2
  exit 1
}

# The C program with the C compiler against the installed library: shared, then static.
# shellcheck disable=SC2046
libdir=$(cd "$(pkg-config --variable=libdir tyx)" && pwd)
cc -std=c99 -O2 -Wall -Wextra -Werror -pedantic -o c-roundtrip "$root/examples/c-roundtrip.c" \
  $(pkg-config --cflags --libs tyx) -Wl,-rpath,"$libdir" -lm
env -u LD_LIBRARY_PATH ldd ./c-roundtrip | grep "$prefix/lib/libtyx.so.1" >/dev/null
env -u LD_LIBRARY_PATH ./c-roundtrip "$root/samples/camera.bmp" | tee c-shared.txt
# shellcheck disable=SC2046
cc -std=c99 -O2 -o c-roundtrip-static "$root/examples/c-roundtrip.c" $(pkg-config --cflags tyx) \
  $(pkg-config --static --libs tyx | sed "s|-ltyx\b|$prefix/lib/libtyx.a|") -lm
if ldd ./c-roundtrip-static | grep -q libtyx; then
  echo "the static build of the C example still loads libtyx.so" >&2
  exit 1
fi
./c-roundtrip-static "$root/samples/camera.bmp" >c-static.txt
cmp c-shared.txt c-static.txt
cmp c-shared.txt c-cmake.txt
echo "the examples build and run against the installed package (CMake and pkg-config, C and C++)"
