#!/usr/bin/env bash
# Checks the Debian package of the last commit as a Debian packager would:
#   scripts/check_package.sh     # prints build-package/brldoor_<version>_<arch>.deb
# Two fresh clones at two different paths each make the package with
# scripts/package.sh; the two files must be the same byte for byte. Then
# lintian --pedantic must give no error, no warning and no hardening tag,
# hardening-check must find every protection in every program, and every
# program must use the shared C++ runtime. The checked package is left in
# build-package/ for installing. Needs git, lintian and devscripts
# (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
tmp=$(mktemp -d /tmp/brl-package-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

# The second path is longer, so that a path that leaks changes sizes too.
debs=()
for path in "$tmp/a/brldoor" "$tmp/second-build-path/src/brldoor"; do
  git clone -q --no-hardlinks "$src" "$path"
  debs+=("$path/$(cd "$path" && BRL_JOBS=${BRL_JOBS:-$(nproc)} scripts/package.sh)")
done
sha256sum "${debs[@]}" | sed "s|$tmp/||" >&2
cmp "${debs[@]}" >&2 || fail "the two builds differ"
deb=${debs[0]}

lintian --pedantic --display-info --allow-root "$deb" >"$tmp/lintian" 2>&1 || true
sed 's/^/lintian: /' "$tmp/lintian" >&2
if grep -E '^[EW]: |hardening' "$tmp/lintian" >/dev/null; then
  fail "lintian has an error, a warning or a hardening tag"
fi

dpkg-deb -x "$deb" "$tmp/root"
for program in "$tmp"/root/usr/bin/*; do
  # Control-flow protection is left out: Debian 12's own start files
  # (Scrt1.o, crti.o) lack the CET mark, so no program linked there has it.
  hardening-check --nocfprotection "$program" | sed "s|$tmp/root||" >&2 ||
    fail "$(basename "$program") lacks a protection"
  readelf -d "$program" | grep -q 'NEEDED.*\[libstdc++\.so\.6\]' ||
    fail "$(basename "$program") does not use the shared libstdc++.so.6"
done

mkdir -p build-package
rm -f build-package/brldoor_*.deb
cp "$deb" build-package/
echo "build-package/$(basename "$deb")"
