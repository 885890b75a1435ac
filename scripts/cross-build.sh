#!/bin/sh
# Cross-compiles everything for the gateway (ARMv7 hard-float) with Debian's
# armhf multiarch libraries; the host's protoc and grpc_cpp_plugin generate
# the code. 32-bit long, size_t and time_t catch mistakes that x86_64 hides.
# The tree's install prefix is /usr, so that scripts/package.sh armhf makes
# the packages from it. The benchmarks are left out: nothing runs them on
# this build but scripts/armv7-figures.sh, which builds the one it runs. The
# manual pages come from the armhf programs' --help run under qemu-arm.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh armhf qemu
. ./scripts/compiler-cache.sh

cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
  -DTESSARO_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr -DTESSARO_BUILD_BENCHMARKS=OFF \
  >build-armhf.configure.log 2>&1 || {
  cat build-armhf.configure.log
  exit 1
}
cmake --build build-armhf -j "$(nproc)"
echo "cross-build: armhf build finished"
