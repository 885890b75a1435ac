#!/bin/sh
# Runs inside the package test's Debian root (scripts/package-test.sh), as
# systemd would on a gateway but without systemd: the installed database
# service, agent and MQTT bridge with the command lines of their installed
# units and the options of their files in /etc/default, the agent in its
# own PID namespace (its reboot request reaches only
# tessaro-pid-namespace-init) on the installed simulator's pseudo-terminal
# with four child devices. Passes when `tessaro-sensorctl devices` lists the
# four children online, the bridge (whose unit the package leaves disabled)
# registered with the agent, and every program stops with status 0. Every
# wait has a deadline; each process is stopped by its own pid.
set -eu

work=/tmp/tessaro-smoke
service=/run/tessaro-sensor
rm -rf "$work"
mkdir -p "$work"
mkdir -p -m 0700 "$service"  # what RuntimeDirectory= makes

database_pid="" simulator_pid="" unshare_pid="" bridge_pid=""
fail() {
  echo "smoke test: $*" >&2
  for log in "$work"/*.log; do
    echo "--- $log" >&2
    tail -n 30 "$log" >&2
  done
  for pid in $bridge_pid $unshare_pid $simulator_pid $database_pid; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  exit 1
}

# Sets `command` to the unit's ExecStart= and the variables of its
# environment file; `eval "set -- $command"` then expands them as systemd
# does ($NAME: split at blanks).
unit_command() {
  unit=/lib/systemd/system/$1.service
  [ -f "$unit" ] || fail "$unit is not installed"
  [ -f "/etc/default/$1" ] || fail "/etc/default/$1 is not installed"
  # shellcheck disable=SC1090
  . "/etc/default/$1"
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  echo "smoke test: $1: $command"
}

# Waits up to 30 s for a file to exist while the process `pid` runs.
wait_for() {
  tries=0
  while [ ! -e "$1" ]; do
    kill -0 "$2" 2>/dev/null || fail "the process for $1 ended"
    [ $tries -lt 300 ] || fail "no $1 after 30 s"
    sleep 0.1
    tries=$((tries + 1))
  done
}

# Sends SIGTERM to `signalled` and checks that `pid` (the same process, or
# the one that forwards the signal to it) ends with status 0 within 60 s.
stop() {
  name=$1 pid=$2 signalled=${3:-$2}
  kill -TERM "$signalled"
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ $tries -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "$name stopped with status $code"
  echo "smoke test: $name stopped (status 0)"
}

unit_command tessaro-database-service
eval "set -- $command"
"$@" --log-level=info >"$work/database.log" 2>&1 &
database_pid=$!
wait_for "$service/database-service/__SERVICE__" "$database_pid"

tessaro-parent-device-sim --link="$work/ttySIM" --children=4 --speed=60 \
  >"$work/simulator.out" 2>"$work/simulator.log" &
simulator_pid=$!
wait_for "$work/ttySIM" "$simulator_pid"

# The operator's change in the agent's environment file: the simulator's
# terminal instead of the radio's serial device (each value is checked when
# read, so the default device cannot stay in front).
sed -i "s|--device-file-path=/dev/ttymxc0|--device-file-path=$work/ttySIM --use-dummy-device|" \
  /etc/default/tessaro-sensor-agent
unit_command tessaro-sensor-agent
eval "set -- $command"
unshare --pid --fork --mount-proc tessaro-pid-namespace-init "$work/init-signals" \
  "$@" --log-level=info </dev/null >"$work/agent.log" 2>&1 &
unshare_pid=$!
wait_for "$service/sensor-data-source/__SERVICE__" "$unshare_pid"

# Every child joins within a few simulated intervals.
tries=0
until [ "$(tessaro-sensorctl --service-directory-path="$service" devices 2>"$work/sensorctl.log" |
  tee "$work/devices" | grep -c ' online ')" -eq 4 ]; do
  [ $tries -lt 60 ] || fail "tessaro-sensorctl devices did not list 4 online children in 60 s: $(cat "$work/devices")"
  sleep 1
  tries=$((tries + 1))
done
cat "$work/devices"

# The MQTT bridge's unit is installed but not enabled (it needs a broker the
# operator names); run with the unit's command line and the defaults of its
# file, it registers with the agent, and stops at once although no broker
# answers.
wants=/etc/systemd/system/multi-user.target.wants
[ -L "$wants/tessaro-sensor-agent.service" ] || fail "the agent's unit is not enabled"
[ ! -e "$wants/tessaro-mqtt-bridge.service" ] || fail "the MQTT bridge's unit is enabled"
unit_command tessaro-mqtt-bridge
eval "set -- $command"
"$@" --log-level=info >"$work/bridge.log" 2>&1 &
bridge_pid=$!
tries=0
until grep -q "registered as sensor data sink 'mqtt-bridge'" "$work/bridge.log"; do
  kill -0 "$bridge_pid" 2>/dev/null || fail "the MQTT bridge ended"
  [ $tries -lt 300 ] || fail "the MQTT bridge did not register with the agent in 30 s"
  sleep 0.1
  tries=$((tries + 1))
done
stop "MQTT bridge" "$bridge_pid"

# A signal for the agent goes to the namespace's process 1, unshare's child,
# which forwards it.
init_pid=$(grep -l "^PPid:[[:space:]]*$unshare_pid\$" /proc/[0-9]*/status 2>/dev/null | cut -d/ -f3)
[ -n "$init_pid" ] || fail "no process 1 of the agent's PID namespace"
stop agent "$unshare_pid" "$init_pid"
[ ! -s "$work/init-signals" ] || fail "the agent asked for a reboot: $(cat "$work/init-signals")"
stop simulator "$simulator_pid"
stop "database service" "$database_pid"
