#!/bin/sh
# Installs every Debian package that the build, the tests, the fuzz targets
# (clang and its libFuzzer runtime), the cross-build and the companion
# programs need. Idempotent: quiet and quick when all is there.
set -eu

PACKAGES="g++ cmake make pkg-config git \
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler \
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev \
  util-linux procps \
  clang libclang-rt-14-dev llvm"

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
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
