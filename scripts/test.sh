#!/usr/bin/env bash
# The whole test suite on a fresh machine: install what is missing, build, run every test:
# the ctest suites (core, command line, desktop program, fuzz corpora), then the checks that
# run on the installed files (the C library and its examples, the Python package, the
# desktop integrations) and the web viewer in a headless browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
(
  cd build
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900
)
bash scripts/install-check.sh build
bash scripts/python-check.sh build
bash scripts/integration-check.sh build
echo "== the web viewer in headless Chromium"
bash scripts/web-check.sh build
