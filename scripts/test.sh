#!/bin/sh
# Sets up the machine, builds the whole system and runs the test suite twice:
# a normal build (build/) and an AddressSanitizer + UndefinedBehaviorSanitizer
# build (build-asan/).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
. ./scripts/compiler-cache.sh

jobs=$(nproc)

configure_and_build() {
  dir=$1
  shift
  cmake -S . -B "$dir" -DTESSARO_WERROR=ON "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    exit 1
  }
  cmake --build "$dir" -j "$jobs"
}

echo "== normal build"
configure_and_build build
# The normal suite spends most of its time waiting on the programs it runs
# (a simulator's pace, a broker away for a minute, a grace period): it uses
# a third of a core per test, so it runs two tests per core.
(cd build && ctest --output-on-failure -j "$((jobs * 2))")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build build-asan -DTESSARO_SANITIZE=ON -DTESSARO_BUILD_BENCHMARKS=OFF
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")
