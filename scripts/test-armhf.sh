#!/bin/sh
# Runs the tests of the ARMv7 build here, under Debian's qemu-user: the
# cross-build (scripts/cross-build.sh, into build-armhf/; only what is
# missing is compiled) and then CTest on it. CTest runs every test program
# under qemu-arm (the toolchain file's emulator), and the test fixtures start
# the programs of the build the same way (TESSARO_PROGRAM_RUNNER), with the
# armhf multiarch libraries of this machine.
#
# The tests that cannot run under the emulator are left out by name below,
# each with its reason; the README lists them too.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh armhf qemu
./scripts/cross-build.sh

excluded=""
# exclude NAME-REGEX REASON: leaves the tests out and says why.
exclude() {
  excluded="${excluded:+$excluded|}$1"
  echo "test-armhf: not run under qemu-arm: $1: $2"
}
# (none known yet: see the README for what the first runs showed)

set -- --test-dir build-armhf --output-on-failure -j "$(nproc)"
if [ -n "$excluded" ]; then set -- "$@" -E "$excluded"; fi
ctest "$@"
