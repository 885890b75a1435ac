#!/bin/sh
# Measures the agent on ARMv7 under qemu-arm, with agent_process_bench: its
# resident memory idle (serving, 64 child devices joined) and after 1,000
# readings, and its CPU time per reading under the emulator. Instructions
# per reading are counted with valgrind's callgrind on the x86_64 build
# (valgrind cannot count the instructions of a program that qemu-arm runs,
# and this machine's perf has no hardware counters), beside the sizes of
# the armhf programs. Needs build/ and build-armhf/ (scripts/test.sh and
# scripts/cross-build.sh); takes a few minutes.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh armhf qemu
. ./scripts/compiler-cache.sh
command -v valgrind >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind
cmake --build build -j "$(nproc)" --target agent_process_bench >/dev/null
# CI's cross-build leaves the benchmarks out: this one is built here.
cmake -S . -B build-armhf -DTESSARO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-armhf -j "$(nproc)" --target agent_process_bench >/dev/null

echo "== ARMv7 (armhf build under qemu-arm): 1000 readings of 64 children"
TESSARO_BINARY_DIR=$PWD/build-armhf TESSARO_PROGRAM_RUNNER=/usr/bin/qemu-arm \
  /usr/bin/qemu-arm build-armhf/device_gateway/agent/agent_process_bench --readings=1000 --children=64

echo "== x86_64 (build/): 1000 readings of 64 children"
TESSARO_BINARY_DIR=$PWD/build build/device_gateway/agent/agent_process_bench --readings=1000 --children=64

# Instructions: the difference of two whole runs of the agent, with 200 and
# with 400 readings, per reading (start-up and joins cancel out).
work=$(mktemp -d /tmp/tessaro-figures-XXXXXX)
trap 'rm -rf "$work"' EXIT
instructions() {
  rm -f "$work"/callgrind.*
  TESSARO_BINARY_DIR=$PWD/build \
    TESSARO_AGENT_RUNNER="/usr/bin/valgrind --tool=callgrind --callgrind-out-file=$work/callgrind.%p" \
    build/device_gateway/agent/agent_process_bench --readings="$1" --children=64 >/dev/null
  sed -n 's/^totals: *//p' "$work"/callgrind.* | awk '{ sum += $1 } END { print sum }'
}
fewer=$(instructions 200)
more=$(instructions 400)
echo "== x86_64 instructions (callgrind): $fewer with 200 readings, $more with 400;" \
  "$(( (more - fewer) / 200 )) per reading"

echo "== armhf programs (text data bss; file size stripped)"
for program in device_gateway/tessaro-sensor-agent database_service/tessaro-database-service \
  sensorctl/tessaro-sensorctl; do
  arm-linux-gnueabihf-strip -o "$work/stripped" "build-armhf/$program"
  echo "$(arm-linux-gnueabihf-size "build-armhf/$program" | tail -n 1 | awk '{ print $1, $2, $3 }')" \
    "$(stat -c %s "$work/stripped") $program"
done
