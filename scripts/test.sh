#!/usr/bin/env bash
# The whole test suite on a fresh machine: install what is missing, build, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900
