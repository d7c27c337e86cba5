#!/usr/bin/env bash
# Makes the Debian package of the three programs, their man pages, the
# examples, the copyright file and the changelog, and prints its path:
#   scripts/package.sh        # build-package/brldoor_<version>_<arch>.deb
#   apt-get install ./build-package/brldoor_<version>_<arch>.deb
#
# The build is a packager's, not a developer's: the distribution's compiler
# and linker flags (dpkg-buildflags with every hardening feature, plus stack
# clash protection and control-flow protection where this dpkg does not yet
# know them), then any CPPFLAGS, CFLAGS, CXXFLAGS and LDFLAGS given here,
# which therefore win where they disagree. DEB_BUILD_MAINT_OPTIONS,
# DEB_CXXFLAGS_APPEND and the like work as dpkg-buildflags documents;
# DEB_BUILD_OPTIONS takes noopt, nostrip and parallel=N. Warnings stay
# warnings. CC and CXX choose the compiler (default gcc and g++).
#
# The package's bytes depend only on the source: SOURCE_DATE_EPOCH (the time
# of the last commit when unset, the changelog's date outside a git checkout)
# dates every file, the build's path is mapped away in the objects, and the
# archive has root as owner and its files in a fixed order.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
export LC_ALL=C.UTF-8 TZ=UTC
src=$PWD
dir=build-package
# The package's tree where the Debian tools look for it.
work=$dir/deb
stage=$work/debian/brldoor
export CC=${CC:-gcc} CXX=${CXX:-g++}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH

# The distribution's flags, taken here so that the source's path is the one
# -ffile-prefix-map takes off.
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
buildflag() { dpkg-buildflags --get "$1"; }
hardening=()
known=$(dpkg-buildflags --query-features hardening)
accepts() { "$CXX" -Werror "$1" -x c++ -c -o /dev/null /dev/null 2>/dev/null; }
if ! grep -q '^Feature: stackclash' <<<"$known"; then
  accepts -fstack-clash-protection && hardening+=(-fstack-clash-protection)
fi
if ! grep -q '^Feature: branch' <<<"$known"; then
  for f in -fcf-protection -mbranch-protection=standard; do
    if accepts "$f"; then hardening+=("$f"); break; fi
  done
fi
cflags="$(buildflag CPPFLAGS) $(buildflag CFLAGS) ${hardening[*]} ${CPPFLAGS:-} ${CFLAGS:-}"
cxxflags="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS) ${hardening[*]} ${CPPFLAGS:-} ${CXXFLAGS:-}"
ldflags="$(buildflag LDFLAGS) ${LDFLAGS:-}"

jobs=${BRL_JOBS:-$(nproc)}
for option in ${DEB_BUILD_OPTIONS:-}; do
  case "$option" in parallel=*) jobs=${option#parallel=} ;; esac
done

# Release, with the optimisation the flags above ask for (-O2, or -O0 with
# noopt) rather than CMake's own.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DBRL_TESTS=OFF -DBRL_BENCH=OFF -DBRL_WERROR=OFF >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
logged=$(dpkg-parsechangelog -l packaging/changelog -SVersion)
if [ "$version" != "$logged" ]; then
  echo "packaging/changelog: its newest entry is $logged, the project is $version" >&2
  exit 1
fi

rm -rf "$work"
DESTDIR=$src/$stage cmake --install "$dir" >/dev/null
install -D -m 0644 packaging/lintian-overrides "$stage/usr/share/lintian/overrides/brldoor"
programs=("$stage"/usr/bin/*)
if [[ " ${DEB_BUILD_OPTIONS:-} " != *" nostrip "* ]]; then
  strip --remove-section=.comment --remove-section=.note "${programs[@]}"
fi

# The control file, as dpkg-gencontrol writes it from packaging/control: the
# shared libraries the programs link give the dependencies.
mkdir -p "$stage/DEBIAN"
cp packaging/control packaging/changelog "$work/debian/"
cp "$dir/packaging/substvars" "$work/debian/substvars"
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars "${programs[@]#$work/}" &&
  dpkg-gencontrol -Pdebian/brldoor -Tdebian/substvars)
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)

# Modes and times as the source gave them, not as this machine's umask and
# clock would.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -perm /111 -exec chmod 0755 {} +
find "$stage" -type f ! -perm /111 -exec chmod 0644 {} +
find "$stage" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

arch=$(dpkg --print-architecture)
deb=$dir/brldoor_${version}_${arch}.deb
rm -f "$dir"/brldoor_*.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
