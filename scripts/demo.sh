#!/bin/sh
# Sets up the machine, builds the system and runs it for a while: the
# database service on a fresh service directory, the parent device simulator
# on a pseudo-terminal, and the agent in the foreground on that terminal,
# inside its own PID namespace (its process 1 only records a reboot request,
# so that nothing can reach the machine's init). Then it stops them all.
#
#   ./scripts/demo.sh [SECONDS]     (default 30; Ctrl-C stops earlier)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
./scripts/setup.sh

echo "== building"
mkdir -p build
cmake -S . -B build >build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
targets="tessaro-sensor-agent tessaro-database-service tessaro-pid-namespace-init"
if [ -f parent_device_sim/CMakeLists.txt ]; then
  targets="$targets tessaro-parent-device-sim"
fi
# shellcheck disable=SC2086  # the targets are words
cmake --build build -j "$(nproc)" --target $targets

work=$(mktemp -d /tmp/tessaro-demo-XXXXXX)
service="$work/service"
mkdir -p "$service"
database_pid=""
simulator_pid=""
namespace_pid=""

# The namespace's process 1: the child of unshare.
namespace_init() {
  ps -o pid= --ppid "$namespace_pid" 2>/dev/null | tr -d ' ' | head -n 1
}

stop_all() {
  trap - INT TERM
  if [ -n "$namespace_pid" ] && kill -0 "$namespace_pid" 2>/dev/null; then
    echo "== stopping the agent (it gives the parent device 10 s to take the shutdown)"
    init=$(namespace_init)
    [ -n "$init" ] && kill -TERM "$init" 2>/dev/null || true
    status=0
    wait "$namespace_pid" || status=$?
    echo "== agent ended with status $status"
  fi
  for pid in $simulator_pid $database_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -s "$work/init-signals" ]; then
    echo "== requests to process 1 (a reboot would have happened):"
    cat "$work/init-signals"
  fi
  echo "== logs and database kept in $work"
}
trap 'stop_all; exit 0' INT TERM

echo "== database service on $service"
build/database_service/tessaro-database-service --no-daemon \
  --service-directory-path="$service" --database-file-path="$work/database.sqlite3" \
  --log-file-path="$work/database.log" --log-level=info &
database_pid=$!

device="$work/ttySIM"
if [ -x build/parent_device_sim/tessaro-parent-device-sim ]; then
  echo "== parent device simulator on $device"
  build/parent_device_sim/tessaro-parent-device-sim --link "$device" --speed 60 \
    --children 4 2>"$work/simulator.log" >/dev/null &
  simulator_pid=$!
  tries=0
  while [ ! -e "$device" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
else
  # Without the simulator the agent waits on a silent file.
  : >"$device"
fi

echo "== agent for $seconds s (log on standard error)"
unshare --pid --fork --mount-proc build/device_gateway/tessaro-pid-namespace-init \
  "$work/init-signals" build/device_gateway/tessaro-sensor-agent --no-daemon \
  --use-dummy-device --device-file-path="$device" --service-directory-path="$service" \
  --pid-file-path="$work/agent.pid" --log-level=info &
namespace_pid=$!

elapsed=0
while [ $elapsed -lt "$seconds" ] && kill -0 "$namespace_pid" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
done
stop_all
