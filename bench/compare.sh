#!/bin/bash
# Runs the door and utility benchmarks against two builds side by side, in one
# run, so their figures can be compared on a machine whose load changes:
#
#   bench/compare.sh OLD_BUILD_DIR NEW_BUILD_DIR [rows...]
#
# Rows: logo record idle doors pss paced stall scan start filter (default: all).
# The benchmark programs are those of NEW_BUILD_DIR; the door, brltool and
# brlutil they run come from each build in turn (the filter row runs each
# build's own bench_filter, which confines itself as that build does). The
# scan row also counts system calls with strace when it is installed; the pss
# row gives the PSS of a node's whole process tree among BRL_BENCH_DOORS (255). BRL_BENCH_ROUNDS sets the paced and recorded
# rounds (5). The record row gives the door's CPU for a 4 MB logo recorded
# (BRL_RECORD) against the same logo not recorded.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR [logo|record|idle|doors|pss|paced|stall|scan|start|filter ...]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(logo record idle doors pss paced stall scan start filter)
bench="$new/bench/door/bench_door"
brlutil_bench="$new/bench/listing/bench_brlutil"
doors=${BRL_BENCH_DOORS:-255}
rounds=${BRL_BENCH_ROUNDS:-5}

run() {  # label, then the command for each build with BUILD in place of the directory
    local label=$1
    shift
    for build in "$old" "$new"; do
        local args=("${@//BUILD/$build}")
        echo "== $label: $build"
        "${args[@]}"
    done
}

# brlutil over a log of 100 000 records inside the window: system calls by
# name.
scan_calls() {
    local build=$1 dir
    command -v strace > /dev/null || return 0
    dir=$(mktemp -d /tmp/brl-scan-XXXXXX)
    "$build/tools/brltool" demo "$dir" > /dev/null
    python3 - "$dir/BBS/DATA/UPLOAD.DAT" <<'EOF'
import sys
path = sys.argv[1]
data = open(path, "rb").read()
first, newest = data[:151], data[-151:]
open(path, "wb").write(first + newest * 100000)
EOF
    (cd "$dir" && BRL_DRIVE_C="$dir" SYSTEM='C:\BBS' BRL_LOG=off \
        strace -f -c -e trace=fstat,newfstatat,lseek,pread64,read,write -o "$dir/strace.txt" \
        "$build/programs/brlutil/brlutil" 1 1 > /dev/null)
    awk '$NF ~ /^(fstat|newfstatat|lseek|pread64|read|write)$/ {print "  " $NF ": " $4 " calls"}' \
        "$dir/strace.txt"
    rm -rf "$dir"
}

for row in "${rows[@]}"; do
    case $row in
        logo) run "coded logo to a socket caller" "$bench" --bin BUILD --seconds 1 --logo 3000 ;;
        record) run "a 4 MB coded logo recorded and not" "$bench" --bin BUILD --record --logo 4000 \
            --rounds "$rounds" ;;
        idle) run "one door at the pause" "$bench" --bin BUILD --seconds 30 --logo 1 ;;
        doors) run "$doors doors at the pause, 2 cores" "$bench" --bin BUILD --doors "$doors" \
            --cpus 2 --seconds 30 ;;
        pss) run "PSS of a node among $doors at the pause" "$bench" --bin BUILD --pss "$doors" ;;
        paced) run "paced lines at 38400 and 115200" "$bench" --bin BUILD --paced 38400,115200 \
            --rounds "$rounds" ;;
        stall) run "a caller who stops reading" "$bench" --bin BUILD --stall --seconds 10 ;;
        scan)
            for build in "$old" "$new"; do
                echo "== brlutil, 10^5 records in the window, against the floor and cat: $build"
                "$brlutil_bench" --bin "$build"
                scan_calls "$build"
            done
            ;;
        start) run "process start to the first byte" "$bench" --bin BUILD --starts 50 ;;
        filter)
            for build in "$old" "$new"; do
                echo "== the system-call filter, per call and at the confinement: $build"
                "$build/bench/sandbox/bench_filter" 1000000
            done
            ;;
        *)
            echo "unknown row: $row" >&2
            exit 2
            ;;
    esac
done
