#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs each for TESSARO_FUZZ_SECONDS (default
# 30) from its committed seed corpus. A crash, a hang (one input running
# longer than 10 s), a leak, running out of memory or any sanitizer report
# fails the run; the input that caused it is kept in build-fuzz/findings/.
# Inputs that found new coverage collect in build-fuzz/corpus/ and are
# reused by the next run on the same machine.
#
# --grow SECONDS fuzzes each target for SECONDS from its seed corpus and then
# merges back into the seed corpus (fuzz/corpus/<target>/ in the source
# tree) only the inputs that add coverage (libFuzzer -merge=1), and prints
# per target the executions, the edges covered and the seed corpus's size.
# The grown seeds are then for review and commit.
set -eu
cd "$(dirname "$0")/.."
# With --build-only it builds and stops (CI builds ahead, beside the tests).
build_only=false
grow=false
seconds=${TESSARO_FUZZ_SECONDS:-30}
case "${1:-}" in
  --build-only) build_only=true ;;
  --grow)
    grow=true
    seconds=${2:-}
    case "$seconds" in
      '' | *[!0-9]*)
        echo "usage: $0 [--build-only | --grow SECONDS]" >&2
        exit 2
        ;;
    esac
    ;;
esac
./scripts/setup.sh
. ./scripts/compiler-cache.sh

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTESSARO_FUZZ=ON -DTESSARO_WERROR=ON \
  -DTESSARO_BUILD_TESTS=OFF -DTESSARO_BUILD_BENCHMARKS=OFF >build-fuzz.configure.log 2>&1 || {
  cat build-fuzz.configure.log
  exit 1
}
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
if $build_only; then exit 0; fi

# run_target NAME PROGRAM SEEDS DICTIONARY: one target for its time; its
# outcome goes to build-fuzz/NAME.status.
run_target() {
  name=$1 program=$2 seeds=$3 dictionary=$4
  corpus=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/"
  if [ "$dictionary" != "-" ]; then set -- "$@" -dict="$dictionary"; fi
  if $grow; then
    # New inputs of this run only, for the merge into the seeds.
    corpus=build-fuzz/grow/$name
    rm -rf "$corpus"
    mkdir -p "$corpus"
  fi
  if "$program" "$@" "$corpus" "$seeds" >"build-fuzz/$name.log" 2>&1; then
    echo ok >"build-fuzz/$name.status"
  else
    echo finding >"build-fuzz/$name.status"
  fi
}

# Each target runs on one core: as many run at once as there are cores.
running=0
while read -r name program seeds dictionary; do
  rm -f "build-fuzz/$name.status"
  run_target "$name" "$program" "$seeds" "$dictionary" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait
    running=0
  fi
done <build-fuzz/fuzz_targets.txt
wait

failed=""
while read -r name program seeds dictionary; do
  log=build-fuzz/$name.log
  if [ "$(cat "build-fuzz/$name.status" 2>/dev/null)" = ok ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $name: ${runs:-?} runs in $seconds s, no findings"
  else
    echo "fuzz: $name: FINDING (input in build-fuzz/findings/$name/), log $log:"
    tail -n 60 "$log"
    failed="$failed $name"
  fi
done <build-fuzz/fuzz_targets.txt

if [ -n "$failed" ]; then
  echo "fuzz: findings in:$failed"
  exit 1
fi

# grow_target NAME PROGRAM SEEDS: merges the run's new inputs that add
# coverage into the seeds and prints the figures.
grow_target() {
  name=$1 program=$2 seeds=$3
  mkdir -p "$seeds"
  before=$(find "$seeds" -type f | wc -l)
  "$program" -merge=1 -use_counters=0 -rss_limit_mb=2048 "$seeds" "build-fuzz/grow/$name" \
    >"build-fuzz/$name.merge.log" 2>&1
  after=$(find "$seeds" -type f | wc -l)
  bytes=$(du -sb "$seeds" | cut -f1)
  log=build-fuzz/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  echo "grow: $name: ${runs:-?} executions, ${edges:-?} edges, seeds $before -> $after files ($bytes bytes)"
}

if $grow; then
  while read -r name program seeds dictionary; do
    grow_target "$name" "$program" "$seeds"
  done <build-fuzz/fuzz_targets.txt
fi
