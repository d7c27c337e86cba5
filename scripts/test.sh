#!/usr/bin/env bash
# Installs what is missing, checks that every tracked source is formatted
# (scripts/check_format.sh), builds the normal and the sanitizer configuration
# and runs every test in both, then runs each fuzz harness for a short time
# (BRL_FUZZ_SECONDS each, default 15) so that a regression shows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${BRL_JOBS:-$(nproc)}
status=0
echo "== formatting"
scripts/check_format.sh || status=1
for kind in normal sanitize; do
  scripts/build.sh "$kind"
  dir=build; [ "$kind" = sanitize ] && dir=build-asan
  echo "== tests ($kind build)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done
echo "== fuzzing"
scripts/fuzz.sh "${BRL_FUZZ_SECONDS:-15}" || status=1
exit $status
