#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh [normal|sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-normal}
case "$kind" in
  normal) dir=build; flags=() ;;
  sanitize) dir=build-asan; flags=(-DBRL_SANITIZE=ON -DBRL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "usage: $0 [normal|sanitize]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
