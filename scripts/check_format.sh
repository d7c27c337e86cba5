#!/usr/bin/env bash
# Fails, naming each file and line, when a tracked C or C++ source (.cpp, .h,
# .c) is not as clang-format leaves it with the tree's .clang-format. The
# check needs Debian 12's clang-format (version 14), which scripts/deps.sh
# installs: another version formats some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format
command -v clang-format-14 >/dev/null && format=clang-format-14
if ! command -v "$format" >/dev/null; then
  echo "check_format: clang-format is missing (Debian: clang-format; scripts/deps.sh)" >&2
  exit 1
fi
version=$("$format" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "check_format: $format is version ${version:-unknown}; the tree is formatted with" \
    "version 14 (Debian 12's clang-format)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sort)
fi
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
files=("${existing[@]}")
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "check_format: the files above are not formatted; clang-format -i them" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
