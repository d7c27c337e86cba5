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
# Made afresh on each run: a ./demo of an earlier run goes first (brltool makes
# no demo over files of a BBS).
if [ -f demo/demo.env ]; then rm -rf demo; fi
"$bin/tools/brltool" demo demo
cd demo
# shellcheck source=/dev/null
. ./demo.env   # BRL_DRIVE_C=<this directory, absolute>, SYSTEM='C:\BBS'

echo "== brlutil 1 1 (node 1, conference 1)"
"$bin/programs/brlutil/brlutil" 1 1

echo "== the bulletin BULLETIN.TXT, as a caller's ANSI terminal shows it"
"$bin/tools/brltool" ansi BULLETIN.TXT

# ---- door demo ------------------------------------------------------------
# The door in local mode on the same demo BBS, when there is a terminal: the
# status lines, the listing and the pause; try the sysop's keys (PgUp, PgDn,
# F10, F1 for the chat, Shift-F1 for a macro), Space ends the door.
# The local visit runs on a demo of its own, so that ./demo is left for a
# caller, as the README's telnet trial needs it.
if [ -t 0 ] && [ -t 1 ]; then
  local_demo=$(mktemp -d)
  trap 'rm -rf "$local_demo"' EXIT
  "$bin/tools/brltool" demo "$local_demo" --local >/dev/null
  echo
  echo "== brldoor 1 in local mode: press Enter to start it, Space in the door ends it"
  read -r _
  status=0
  # shellcheck source=/dev/null
  (cd "$local_demo" && . ./demo.env && "$bin/programs/brldoor/brldoor" 1) || status=$?
  echo "== brldoor ended with exit status $status"
fi
# ---------------------------------------------------------------------------
