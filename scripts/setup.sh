#!/bin/sh
# Installs every Debian package that the build, the tests, the fuzz targets
# (clang and its libFuzzer runtime), the manual pages (help2man makes them,
# groff and man check them) and the companion programs need, and those of the
# named groups:
#
#   ./scripts/setup.sh [armhf] [packaging] [package-test] [qemu]
#
#   armhf         the cross toolchain and the armhf multiarch libraries
#                 (adds the armhf architecture to dpkg)
#   packaging     debhelper, lintian and systemd-analyze (scripts/package.sh)
#   package-test  mmdebstrap (scripts/package-test.sh)
#   qemu          qemu-user, to run the armhf build here (its tests, and its
#                 programs' --help for their manual pages)
#
# Idempotent: quiet and quick when all is there.
set -eu

PACKAGES="g++ cmake make pkg-config git \
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler \
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libsystemd-dev \
  nlohmann-json3-dev \
  libmosquitto-dev libssl-dev mosquitto mosquitto-clients openssl \
  util-linux procps ccache \
  help2man groff-base man-db \
  clang libclang-rt-14-dev llvm"
ARMHF_PACKAGES="crossbuild-essential-armhf libgrpc++-dev:armhf libprotobuf-dev:armhf \
  libsqlite3-dev:armhf libsystemd-dev:armhf libmosquitto-dev:armhf libssl-dev:armhf libgtest-dev:armhf \
  libgmock-dev:armhf libbenchmark-dev:armhf"
PACKAGING_PACKAGES="debhelper dpkg-dev lintian systemd"
PACKAGE_TEST_PACKAGES="mmdebstrap dpkg-dev"
QEMU_PACKAGES="qemu-user"

for group in "$@"; do
  case "$group" in
    armhf) PACKAGES="$PACKAGES $ARMHF_PACKAGES" ;;
    packaging) PACKAGES="$PACKAGES $PACKAGING_PACKAGES" ;;
    package-test) PACKAGES="$PACKAGES $PACKAGE_TEST_PACKAGES" ;;
    qemu) PACKAGES="$PACKAGES $QEMU_PACKAGES" ;;
    *) echo "setup: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing:$missing"
  case "$missing" in
    *:armhf*)
      if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        $SUDO dpkg --add-architecture armhf
      fi
      ;;
  esac
  # Another set-up may be installing at the same time: wait for its lock.
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends $missing >/dev/null
fi

# promtool checks the Prometheus text that `tessaro-sensorctl status
# --prometheus` prints. Debian ships it only inside the `prometheus` package,
# whose installation also brings the Prometheus server, its web assets and a
# service that starts; the tests need the one checker program, so it is taken
# out of the downloaded package without installing the package.
if ! command -v promtool >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing promtool from the prometheus package"
  work=$(mktemp -d)
  (cd "$work" && apt-get download prometheus >/dev/null 2>&1) || {
    $SUDO apt-get update -qq
    (cd "$work" && apt-get download prometheus >/dev/null)
  }
  dpkg-deb -x "$work"/prometheus_*.deb "$work/root"
  $SUDO install -m 0755 "$work/root/usr/bin/promtool" /usr/local/bin/promtool
  rm -rf "$work"
fi
