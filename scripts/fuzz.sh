#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) in build-fuzz/ and runs
# each for a while: scripts/fuzz.sh [seconds per harness, default 60] [name...]
# Each harness starts from its seeds in fuzz/corpus/<name> and keeps what it
# learns in build-fuzz/corpus/<name>; a finding is left as
# build-fuzz/findings/<name>/crash-*, and the script then fails.
# BRL_JOBS=N limits the build's parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=$PWD/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DBRL_FUZZ=ON -DBRL_TESTS=OFF -DBRL_BENCH=OFF \
  -DBRL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${BRL_JOBS:-$(nproc)}"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); names+=("$n"); done
fi
# Larger inputs where a file of many records is the point.
max_len() {
  case "$1" in
    upload_log) echo 65536 ;;
    node_records) echo 20000 ;;
    console_watcher) echo 20000 ;;  # a few whole pages
    ansi_feed | colour_codes) echo 1024 ;;
    rfc2217) echo 1024 ;;  # every cut of a stream, not its length, is the point
    *) echo 4096 ;;
  esac
}
status=0
for n in "${names[@]}"; do
  corpus=$dir/corpus/$n findings=$dir/findings/$n
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$n for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$dir/fuzz/fuzz_$n" -max_total_time="$seconds" -max_len="$(max_len "$n")" -timeout=10 \
      -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$PWD/fuzz/corpus/$n" 2>"$dir/fuzz_$n.log"; then
    echo "fuzz_$n found a fault: see $dir/fuzz_$n.log and $findings/" >&2
    tail -40 "$dir/fuzz_$n.log" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$dir/fuzz_$n.log" || true
done
exit $status
