#!/usr/bin/env bash
# Checks that every tracked C++ source file is as clang-format (the root .clang-format) would
# write it; lists the files that are not. Fix them with: clang-format -i FILE...
# The fuzz corpora and regression files are data, not sources.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:tests/fuzz/corpus/**' \
    ':!:tests/fuzz/regressions/**')
else
  mapfile -t files < <(find . -path ./build\* -prune -o -path ./tests/fuzz/corpus -prune -o \
    -path ./tests/fuzz/regressions -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
echo "clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1) over ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"
echo "every source file is formatted"
