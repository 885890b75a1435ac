#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs each for TESSARO_FUZZ_SECONDS (default
# 30) from its committed seed corpus. A crash, a hang (one input running
# longer than 10 s), a leak, running out of memory or any sanitizer report
# fails the run; the input that caused it is kept in build-fuzz/findings/.
# Inputs that found new coverage collect in build-fuzz/corpus/ and are
# reused by the next run on the same machine.
set -eu
cd "$(dirname "$0")/.."
# With --build-only it builds and stops (CI builds ahead, beside the tests).
build_only=false
if [ "${1:-}" = "--build-only" ]; then build_only=true; fi
./scripts/setup.sh

seconds=${TESSARO_FUZZ_SECONDS:-30}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTESSARO_FUZZ=ON -DTESSARO_WERROR=ON \
  -DTESSARO_BUILD_TESTS=OFF -DTESSARO_BUILD_BENCHMARKS=OFF >build-fuzz.configure.log 2>&1 || {
  cat build-fuzz.configure.log
  exit 1
}
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
if $build_only; then exit 0; fi

failed=""
while read -r name program seeds dictionary; do
  corpus=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  log=build-fuzz/$name.log
  mkdir -p "$corpus" "$findings"
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/"
  if [ "$dictionary" != "-" ]; then set -- "$@" -dict="$dictionary"; fi
  if "$program" "$@" "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $name: ${runs:-?} runs in $seconds s, no findings"
  else
    echo "fuzz: $name: FINDING (input in $findings/), log $log:"
    tail -n 60 "$log"
    failed="$failed $name"
  fi
done <build-fuzz/fuzz_targets.txt

if [ -n "$failed" ]; then
  echo "fuzz: findings in:$failed"
  exit 1
fi
