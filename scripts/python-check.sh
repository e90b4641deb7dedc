#!/usr/bin/env bash
# Installs a finished build into a temporary prefix and runs the Python package's tests
# (tests/python) with pytest against the installed package alone: its module, libtyx found
# through the module's RUNPATH, and the tyx tool beside them. No test run is a failure.
#
#   scripts/python-check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tyx-python-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# Debian's interpreter: the one python3-numpy, python3-pil and python3-distributed are for.
python=${TYX_PYTHON:-/usr/bin/python3}

cmake --install "$build" --prefix "$prefix" >/dev/null
packages=$prefix/lib/python3/dist-packages
[ -d "$packages/tyx" ] || { echo "python-check: no tyx package in $packages (TYX_BUILD_PYTHON off?)" >&2; exit 1; }
export PYTHONPATH=$packages
unset TYX_TOOL
cd "$work"
"$python" -c "import sys, tyx; assert tyx.__file__.startswith('$packages/'), tyx.__file__; print('== tyx', tyx.__version__, 'from', tyx.__file__)"
status=0
"$python" -m pytest -q -rs -p no:cacheprovider "$root/tests/python" || status=$?
if [ "$status" -eq 5 ]; then
  echo "python-check: pytest collected no tests" >&2
  exit 1
fi
exit "$status"
