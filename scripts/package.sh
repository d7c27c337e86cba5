#!/usr/bin/env bash
# Makes the Debian package of the three programs, their man pages and the
# examples: a Release build (as scripts/build.sh release gcc makes it), then
# CPack. Prints the path of the .deb; install it with
#   apt-get install ./build-release-gcc/brldoor_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release gcc >/dev/null
dir=build-release-gcc
rm -f "$dir"/brldoor_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/brldoor_*.deb
