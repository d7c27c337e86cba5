#!/usr/bin/env bash
# The first command of the README: installs what is missing, builds, creates a
# demo BBS in ./demo (uploads dated relative to now), writes its bulletin with
# brlutil and shows the bulletin with its colour codes as terminal colours.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh normal
root=$(pwd)
bin=$root/build

echo "== creating the demo BBS in ./demo"
"$bin/tools/brltool" demo demo
cd demo
# shellcheck source=/dev/null
. ./demo.env   # BRL_DRIVE_C=<this directory>, SYSTEM='C:\BBS'

echo "== brlutil 1 1 (node 1, conference 1)"
"$bin/programs/brlutil/brlutil" 1 1

echo "== the bulletin BULLETIN.TXT, as a caller's ANSI terminal shows it"
"$bin/tools/brltool" ansi BULLETIN.TXT

# ---- door demo ------------------------------------------------------------
# Place for the door's step: start brldoor in local mode on this demo BBS when
# there is a terminal (the demo's drop file gets local mode with
# `brltool demo demo --local`).
# ---------------------------------------------------------------------------
