#!/bin/sh
# Cross-compiles everything for the gateway (ARMv7 hard-float) with Debian's
# armhf multiarch libraries; the host's protoc and grpc_cpp_plugin generate
# the code. 32-bit long, size_t and time_t catch mistakes that x86_64 hides.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

ARMHF_PACKAGES="crossbuild-essential-armhf libgrpc++-dev:armhf libprotobuf-dev:armhf \
  libsqlite3-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf"
missing=""
for p in $ARMHF_PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "cross-build: installing:$missing"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
  -DTESSARO_WERROR=ON >build-armhf.configure.log 2>&1 || {
  cat build-armhf.configure.log
  exit 1
}
cmake --build build-armhf -j "$(nproc)"
echo "cross-build: armhf build finished"
