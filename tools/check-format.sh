#!/usr/bin/env bash
# Fails when a C or C++ file is not as clang-format (.clang-format at the root) leaves it.
# With a revision, checks only the files changed since it; without one, every tracked file.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$1" -- '*.cpp' '*.h' '*.c')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
fi
((${#files[@]})) || { echo "check-format: nothing to check"; exit 0; }
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
