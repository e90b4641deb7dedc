#!/usr/bin/env bash
# The main job on a fresh machine: install what is missing, build, and encode and decode the
# bundled sample image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
./build/cli/tyx demo --out tyx-demo
