#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (as root, or
# through sudo). Packages already present are left alone.
set -euo pipefail
packages=(
  build-essential clang cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev libtelnet-dev
  tmux socat faketime python3 python3-pyte inetutils-telnet
  file man-db groff-base systemd ser2net
  clang libclang-rt-14-dev strace aha
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
