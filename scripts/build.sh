#!/usr/bin/env bash
# Builds one configuration, with warnings as errors:
#   scripts/build.sh [normal|sanitize|release [gcc|clang]]
# normal: build/ (RelWithDebInfo), sanitize: build-asan/ (Debug, ASan + UBSan),
# release: build-release-<compiler>/ (Release; scripts/package.sh builds the
# package its own way, with the distribution's flags). BRL_JOBS=N limits the
# parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-normal}
flags=(-DBRL_WERROR=ON)
case "$kind" in
  normal) dir=build ;;
  sanitize) dir=build-asan; flags+=(-DBRL_SANITIZE=ON -DBRL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  release)
    compiler=${2:-gcc}
    case "$compiler" in
      gcc) export CC=gcc CXX=g++ ;;
      clang) export CC=clang CXX=clang++ ;;
      *) echo "usage: $0 release [gcc|clang]" >&2; exit 2 ;;
    esac
    dir=build-release-$compiler
    flags+=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr) ;;
  *) echo "usage: $0 [normal|sanitize|release [gcc|clang]]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "${BRL_JOBS:-$(nproc)}"
