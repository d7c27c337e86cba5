#!/usr/bin/env bash
# Installs on Debian 12 (as root, or through sudo) what is needed:
#   scripts/deps.sh          building, running and testing everything
#   scripts/deps.sh build    only building the package (scripts/package.sh)
# Packages already present are left alone.
set -euo pipefail
build=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev libtelnet-dev libseccomp-dev
)
packages=(
  "${build[@]}"
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  git tmux socat faketime python3 python3-pyte inetutils-telnet asciinema
  file man-db groff-base systemd ser2net python3-serial strace aha gdb
)
# The package's checks: lintian, and hardening-check (in devscripts), without
# the mail and upload tools devscripts recommends.
checkers=(lintian devscripts)

case "${1:-all}" in
  build) packages=("${build[@]}"); checkers=() ;;
  all) ;;
  *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t need < <(missing "${packages[@]}")
mapfile -t need_checkers < <(missing "${checkers[@]}")
if [ ${#need[@]} -gt 0 ] || [ ${#need_checkers[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  apt=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y)
  [ ${#need[@]} -eq 0 ] || "${apt[@]}" "${need[@]}"
  [ ${#need_checkers[@]} -eq 0 ] || "${apt[@]}" --no-install-recommends "${need_checkers[@]}"
fi
