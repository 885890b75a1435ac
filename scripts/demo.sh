#!/bin/sh
# Sets up the machine, builds the system and runs it: the database service on
# a fresh state directory, the parent device simulator with a few child
# devices on a pseudo-terminal, the agent in the foreground on that terminal
# inside its own PID namespace (its process 1 only records a reboot request,
# so that nothing can reach the machine's init), and `tessaro-sensorctl
# monitor` printing the readings as they arrive. Ctrl-C (or the end of
# --duration) stops them all, each by its own pid, in the reverse order.
#
#   ./scripts/demo.sh [OPTION...] [-- SIMULATOR-OPTION...]
#
#   --duration=SECONDS      stop after SECONDS (default: run until Ctrl-C)
#   --children=N            child devices of the simulator (default 4)
#   --speed=FACTOR          simulator speed-up (default 60: a reading every
#                           3 s per child instead of every 180 s)
#   --service-directory-path=DIRECTORY
#                           the sockets' directory (default /tmp/tessaro-sensor,
#                           the default of a development build's programs;
#                           the commands printed name it all the same)
#   --mqtt[=PORT]           also run a local Mosquitto broker on 127.0.0.1:PORT
#                           (default 1883) and tessaro-mqtt-bridge publishing
#                           every reading to it
#
# Each program runs in its own session, so Ctrl-C reaches only this script,
# which then stops the monitor, the agent (through the namespace's process 1,
# which forwards the signal), the simulator and the database service.
set -eu
cd "$(dirname "$0")/.."

duration=""
children=4
speed=60
service=/tmp/tessaro-sensor
mqtt_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --duration=*) duration=${1#*=} ;;
    --children=*) children=${1#*=} ;;
    --speed=*) speed=${1#*=} ;;
    --service-directory-path=*) service=${1#*=} ;;
    --mqtt) mqtt_port=1883 ;;
    --mqtt=*) mqtt_port=${1#*=} ;;
    --) shift; break ;;
    -h | --help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option '$1' (--help lists them)" >&2; exit 2 ;;
  esac
  shift
done
case "$duration" in
  "" | *[!0-9]*) [ -z "$duration" ] || { echo "demo.sh: --duration takes whole seconds" >&2; exit 2; } ;;
esac
case "$mqtt_port" in
  *[!0-9]*) echo "demo.sh: --mqtt takes a port number" >&2; exit 2 ;;
esac

./scripts/setup.sh
. ./scripts/compiler-cache.sh

echo "== building"
mkdir -p build
cmake -S . -B build >build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
cmake --build build -j "$(nproc)" --target tessaro-sensor-agent tessaro-pid-namespace-init \
  tessaro-database-service tessaro-parent-device-sim tessaro-sensorctl tessaro-mqtt-bridge

bin=$PWD/build
# The programs' default directory is the build's (/run/tessaro-sensor once
# scripts/package.sh configured build/ for the packages): always name it.
sensorctl="build/sensorctl/tessaro-sensorctl --service-directory-path=$service"
work=$(mktemp -d /tmp/tessaro-demo-XXXXXX)
mkdir -p "$service"
database_pid=""
simulator_pid=""
namespace_pid=""
monitor_pid=""
broker_pid=""
bridge_pid=""
status=0

# The namespace's process 1: the child of unshare. It forwards a signal from
# outside to the agent.
namespace_init() {
  ps -o pid= --ppid "$namespace_pid" 2>/dev/null | tr -d ' ' | head -n 1
}

running() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Sends SIGTERM to one process this script started and waits for it.
stop_process() {
  name=$1 pid=$2
  running "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  code=0
  wait "$pid" || code=$?
  echo "== $name stopped (status $code)"
}

stop_all() {
  trap '' INT TERM HUP  # a second Ctrl-C does not cut the stop short
  echo
  stop_process monitor "$monitor_pid"
  stop_process "MQTT bridge" "$bridge_pid"
  if running "$namespace_pid"; then
    echo "== stopping the agent (it gives the parent device 10 s to take the shutdown)"
    init=$(namespace_init)
    if [ -n "$init" ]; then kill -TERM "$init" 2>/dev/null || true; fi
    code=0
    wait "$namespace_pid" || code=$?
    echo "== agent stopped (status $code)"
    [ "$code" -eq 0 ] || status=1
  fi
  stop_process simulator "$simulator_pid"
  stop_process "database service" "$database_pid"
  stop_process "MQTT broker" "$broker_pid"
  if [ -s "$work/init-signals" ]; then
    echo "== the agent asked for a reboot (signals to its process 1):"
    cat "$work/init-signals"
    status=1
  fi
  echo "== logs and database kept in $work"
}
trap 'stop_all; exit $status' INT TERM HUP

# Waits up to 30 s for a socket file while `pid` runs; false otherwise.
wait_for_socket() {
  tries=0
  while [ ! -S "$1" ]; do
    running "$2" || return 1
    [ $tries -lt 300 ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}

echo "== database service: database and log in $work"
setsid "$bin/database_service/tessaro-database-service" --no-daemon \
  --service-directory-path="$service" --database-file-path="$work/database.sqlite3" \
  --log-file-path="$work/database.log" --log-level=info &
database_pid=$!
if ! wait_for_socket "$service/database-service/__SERVICE__" "$database_pid"; then
  echo "demo.sh: the database service did not start on $service (is another demo running?):" >&2
  cat "$work/database.log" >&2
  stop_all
  exit 1
fi

device="$work/ttySIM"
echo "== parent device simulator: $children child devices at speed $speed on $device"
setsid "$bin/parent_device_sim/tessaro-parent-device-sim" --link="$device" --speed="$speed" \
  --children="$children" --record="$work/readings.jsonl" "$@" \
  >/dev/null 2>"$work/simulator.log" &
simulator_pid=$!
tries=0
while [ ! -e "$device" ] && running "$simulator_pid" && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -e "$device" ]; then
  echo "demo.sh: the simulator did not start:" >&2
  cat "$work/simulator.log" >&2
  stop_all
  exit 1
fi

# A user other than root makes the PID namespace inside a user namespace of
# its own.
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="--map-root-user"
echo "== agent in its own PID namespace: log in $work/agent.log"
# shellcheck disable=SC2086  # $as_root is one word or none
setsid unshare $as_root --pid --fork --mount-proc "$bin/device_gateway/tessaro-pid-namespace-init" \
  "$work/init-signals" "$bin/device_gateway/tessaro-sensor-agent" --no-daemon \
  --use-dummy-device --device-file-path="$device" --service-directory-path="$service" \
  --pid-file-path="$work/agent.pid" --log-file-path="$work/agent.log" --log-level=info \
  </dev/null 2>"$work/agent-stderr" &
namespace_pid=$!
if ! wait_for_socket "$service/sensor-data-source/__SERVICE__" "$namespace_pid"; then
  echo "demo.sh: the agent did not start:" >&2
  cat "$work/agent-stderr" "$work/agent.log" >&2 2>/dev/null || true
  stop_all
  exit 1
fi

if [ -n "$mqtt_port" ]; then
  echo "== MQTT broker on 127.0.0.1:$mqtt_port: log in $work/mosquitto.log"
  printf 'listener %s 127.0.0.1\nallow_anonymous true\nlog_dest file %s\n' \
    "$mqtt_port" "$work/mosquitto.log" >"$work/mosquitto.conf"
  setsid mosquitto -c "$work/mosquitto.conf" </dev/null 2>"$work/mosquitto-stderr" &
  broker_pid=$!
  echo "== MQTT bridge: log in $work/bridge.log"
  setsid "$bin/mqtt_bridge/tessaro-mqtt-bridge" --no-daemon --service-directory-path="$service" \
    --broker-host=127.0.0.1 --broker-port="$mqtt_port" --log-file-path="$work/bridge.log" \
    --state-directory-path="$work/bridge-state" --log-level=info </dev/null 2>"$work/bridge-stderr" &
  bridge_pid=$!
  echo "== see what the gateway publishes: mosquitto_sub -h 127.0.0.1 -p $mqtt_port -t 'tessaro/#' -v"
fi

cat <<EOF
== service directory: $service
== try from a second terminal (in $PWD):
     $sensorctl devices
     $sensorctl status --watch
     $sensorctl config set 1 --interval=90
     $sensorctl correction set SIMCHILD000001 --sensor=si7021 --quantity=temperature --offset=-1.5
     $sensorctl history SIMCHILD000002 --limit=5
== live readings (Ctrl-C stops everything):
EOF
setsid "$bin/sensorctl/tessaro-sensorctl" --service-directory-path="$service" monitor \
  --features=logger-data,child-detection --retry-interval=1 </dev/null &
monitor_pid=$!

elapsed=0
while running "$namespace_pid" && running "$simulator_pid" && running "$database_pid"; do
  if [ -n "$duration" ] && [ "$elapsed" -ge "$duration" ]; then break; fi
  sleep 1
  elapsed=$((elapsed + 1))
done
if ! running "$namespace_pid"; then
  code=0
  wait "$namespace_pid" || code=$?
  echo "demo.sh: the agent ended by itself (status $code); see $work/agent.log" >&2
  status=1
fi
stop_all
exit $status
