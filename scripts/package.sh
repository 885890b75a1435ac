#!/bin/sh
# Builds the Debian packages of the gateway into packages/:
#
#   ./scripts/package.sh amd64|armhf
#
# tessaro-sensor-gateway (agent, database service, tessaro-sensorctl, the
# systemd units and their files in /etc/default, the schemas) and
# tessaro-sensor-tools (simulator, PID namespace init), with their -dbgsym
# packages of debug symbols. The programs come from the build tree that the
# tests use, build/ for amd64 and the cross-build's build-armhf/ for armhf:
# only what is missing there is compiled. debian/rules installs each
# package's CMake install component; the dependencies come from the shared
# libraries the programs link (dpkg-shlibdeps). Then lintian checks every
# package (an error or a warning without an override fails the run), and
# systemd-analyze verify the units as the gateway package installs them,
# and systemd-analyze security scores each at most 2.0.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

usage() { echo "usage: $0 amd64|armhf" >&2; exit 2; }
[ $# -eq 1 ] || usage
architecture=$1
case "$architecture" in
  amd64) build=build setup_groups="packaging" toolchain="" ;;
  armhf)
    # qemu-arm runs the armhf programs for their manual pages.
    build=build-armhf setup_groups="packaging armhf qemu"
    toolchain="-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake"
    ;;
  *) usage ;;
esac
# shellcheck disable=SC2086  # the groups are separate words
./scripts/setup.sh $setup_groups
. ./scripts/compiler-cache.sh

# The packages' version is the project's.
project_version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$project_version" != "$package_version" ]; then
  echo "package: debian/changelog says $package_version, CMakeLists.txt $project_version" >&2
  exit 1
fi

programs="tessaro-sensor-agent tessaro-database-service tessaro-sensorctl tessaro-mqtt-bridge \
  tessaro-parent-device-sim tessaro-pid-namespace-init"
# shellcheck disable=SC2086  # $toolchain is one word or none
cmake -S . -B "$build" $toolchain -DTESSARO_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  exit 1
}
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $programs man_pages

# debhelper works on a copy of debian/, so the tree stays clean.
stage=$root/$build/debian-package
rm -rf "$stage"
mkdir -p "$stage" packages
cp -r debian "$stage/"
rm -f packages/tessaro-sensor-*_"$architecture".deb packages/tessaro-sensor-*_"$architecture".ddeb
(
  cd "$stage"
  export TESSARO_BUILD_DIRECTORY="$root/$build" TESSARO_PACKAGE_DIRECTORY="$root/packages"
  if [ "$architecture" = armhf ]; then
    CC=arm-linux-gnueabihf-gcc dpkg-architecture -aarmhf -c debian/rules binary
  else
    debian/rules binary
  fi
) >"$build/debian-package.log" 2>&1 || {
  cat "$build/debian-package.log"
  exit 1
}

for deb in packages/*_"$package_version"_"$architecture".deb; do
  echo "package: $deb"
  dpkg-deb --field "$deb" Depends | sed 's/^/  Depends: /'
done
# The overrides in debian/*.lintian-overrides say why a warning stays (and
# lintian fails a run that shows them: --show-overrides is left out).
lintian --fail-on error,warning packages/tessaro-sensor-gateway_"$package_version"_"$architecture".deb \
  packages/tessaro-sensor-tools_"$package_version"_"$architecture".deb
overrides=$(cat debian/*.lintian-overrides 2>/dev/null | grep -v '^#' || true)
if [ -n "$overrides" ]; then
  echo "package: lintian passed for $architecture; overridden warnings:"
  echo "$overrides" | sed 's/^/  /'
else
  echo "package: lintian passed for $architecture, without overrides"
fi

# The units, verified in a root that holds the gateway package's files (the
# programs their ExecStart= names) and this machine's own units (the targets
# they refer to).
units_root=$root/$build/units-root
rm -rf "$units_root"
mkdir -p "$units_root/lib/systemd/system"
cp -r /lib/systemd/system/. "$units_root/lib/systemd/system/"
dpkg-deb -x "packages/tessaro-sensor-gateway_${package_version}_$architecture.deb" "$units_root"
units=$(cd "$units_root" && ls lib/systemd/system/tessaro-*.service)
[ -n "$units" ] || { echo "package: no unit in the gateway package" >&2; exit 1; }
# shellcheck disable=SC2086  # one word per unit
(cd / && systemd-analyze --root="$units_root" verify $(printf '/%s ' $units))
echo "package: systemd-analyze verify passed:" $units
# Each unit's exposure in systemd's security review stays at most 2.0 (the
# threshold is in tenths); above it the run fails.
for unit in $units; do
  (cd "$units_root/lib/systemd/system" &&
    systemd-analyze security --offline=yes --threshold=20 "$(basename "$unit")" >"$root/$build/security-$(basename "$unit").log" 2>&1) || {
    cat "$root/$build/security-$(basename "$unit").log"
    echo "package: $unit scores above 2.0 in systemd-analyze security" >&2
    exit 1
  }
  echo "package: $(tail -n 1 "$root/$build/security-$(basename "$unit").log" | sed 's/^→ //')"
done
