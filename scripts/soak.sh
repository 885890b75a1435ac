#!/bin/sh
# Builds what the soak needs and runs it: the whole gateway (database
# service, parent device simulator with 64 child devices, agent in its own
# PID namespace, MQTT bridge with a Mosquitto broker, two monitors) for
# DURATION, with a fault every few minutes in a seeded random order; then
# the table of where the readings went, the memory of every program and the
# log lines at warning level and above. Exits with the soak's status: 0 when
# no reading was lost where none may be, 1 when one was, 2 when the run
# could not be made.
#
#   ./scripts/soak.sh DURATION [--seed=N] [--speed=FACTOR]
#                     [--fault-interval=DURATION] [--keep]
#
#   DURATION and --fault-interval: seconds, or with an s, m or h suffix
#   (the interval is 180 s unless given); --speed is the simulator's
#   (default 60: a reading every 3 s per child, about 21 a second);
#   --keep leaves the work directory (logs, records, database) in /tmp.
set -eu
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  echo "usage: $0 DURATION [--seed=N] [--speed=FACTOR] [--fault-interval=DURATION] [--keep]" >&2
  exit 2
fi

. ./scripts/compiler-cache.sh
mkdir -p build
{ cmake -S . -B build &&
  cmake --build build -j2 --target tessaro-soak tessaro-sensor-agent tessaro-pid-namespace-init \
    tessaro-database-service tessaro-parent-device-sim tessaro-sensorctl tessaro-mqtt-bridge
} >build/soak-build.log 2>&1 || { cat build/soak-build.log; exit 2; }

TESSARO_BINARY_DIR=$(pwd)/build
export TESSARO_BINARY_DIR
exec ./build/end_to_end_tests/tessaro-soak "$@"
