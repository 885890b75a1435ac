#!/bin/sh
# Runs inside the package test's Debian root (scripts/package-test.sh), as
# systemd would on a gateway but without systemd: the installed database
# service, agent and MQTT bridge with the command lines of their installed
# units and the options of their files in /etc/default, each as its unit's
# User=, Group= and SupplementaryGroups= (setpriv, never root) with its
# UMask= and NoNewPrivileges=, in the runtime and state directories made as
# RuntimeDirectory= and StateDirectory= make them; the agent in its own PID
# namespace (its reboot request reaches only tessaro-pid-namespace-init) on
# the installed simulator's pseudo-terminal with four child devices. The
# simulator stands for the radio and runs as root. Passes when
# `tessaro-sensorctl devices`, run by an operator in the group tessaro
# without root, lists the four children online, the operator's
# `tessaro-sensorctl monitor` receives readings, a user outside the group is
# refused, the bridge (whose unit the package leaves disabled) registered
# with the agent, and every program stops with status 0. Prints the user
# and groups that each program ran as. Every wait has a deadline; each
# process is stopped by its own pid.
set -eu

work=/tmp/tessaro-smoke
service=/run/tessaro-sensor
state=/var/lib/tessaro-sensor
operator=tessaro-smoke-operator
rm -rf "$work"
mkdir -p "$work"

database_pid="" simulator_pid="" unshare_pid="" bridge_pid="" monitor_pid=""
fail() {
  echo "smoke test: $*" >&2
  for log in "$work"/*.log; do
    echo "--- $log" >&2
    tail -n 30 "$log" >&2
  done
  for pid in $monitor_pid $bridge_pid $unshare_pid $simulator_pid $database_pid; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  exit 1
}

# The value of a setting of the unit ($1), empty when it has none.
unit_setting() {
  sed -n "s/^$2=//p" "/lib/systemd/system/$1.service" | tail -n 1
}

# Sets `command` to the unit's ExecStart= and the variables of its
# environment file; `eval "set -- $command"` then expands them as systemd
# does ($NAME: split at blanks). Sets `as_unit` to the command that starts
# a program with the unit's user, groups and NoNewPrivileges=, and
# `unit_umask` to its UMask=. A unit without User= fails the test: no
# program of the gateway runs as root.
unit_command() {
  unit=/lib/systemd/system/$1.service
  [ -f "$unit" ] || fail "$unit is not installed"
  [ -f "/etc/default/$1" ] || fail "/etc/default/$1 is not installed"
  # shellcheck disable=SC1090
  . "/etc/default/$1"
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  echo "smoke test: $1: $command"
  user=$(unit_setting "$1" User) group=$(unit_setting "$1" Group)
  supplementary=$(unit_setting "$1" SupplementaryGroups)
  unit_umask=$(unit_setting "$1" UMask)
  if [ -z "$user" ] || [ "$user" = root ]; then fail "$unit runs as root"; fi
  [ -n "$group" ] || group=$(id -gn "$user")
  # systemd gives the user's own groups and SupplementaryGroups= besides.
  if [ -n "$supplementary" ]; then
    groups="--groups=$(id -Gn "$user" | tr ' ' ','),$(echo "$supplementary" | tr ' ' ',')"
  else
    groups=--init-groups
  fi
  # A full path: tessaro-pid-namespace-init starts its program with execv.
  as_unit="$(command -v setpriv) --reuid=$user --regid=$group $groups"
  [ "$(unit_setting "$1" NoNewPrivileges)" != yes ] || as_unit="$as_unit --no-new-privs"
  [ -n "$unit_umask" ] || unit_umask=0022
}

# Prints the user and groups of the process `pid` ($2) as "NAME: user ...",
# and fails when it is root.
print_credentials() {
  status=/proc/$2/status
  uid=$(sed -n 's/^Uid:[[:space:]]*\([0-9]*\).*/\1/p' "$status")
  gid=$(sed -n 's/^Gid:[[:space:]]*\([0-9]*\).*/\1/p' "$status")
  group_names=""
  for number in $(sed -n 's/^Groups:[[:space:]]*//p' "$status"); do
    group_names="$group_names $(getent group "$number" | cut -d: -f1)"
  done
  echo "smoke test: $1 runs as user $(getent passwd "$uid" | cut -d: -f1) ($uid)," \
    "group $(getent group "$gid" | cut -d: -f1) ($gid), groups:${group_names:- none}"
  if [ "$uid" -eq 0 ] || [ "$gid" -eq 0 ]; then fail "$1 runs as root"; fi
}

# Starts "$@" in the background as the unit's user (unit_command), with the
# unit's umask; sets `pid`.
start_as_unit() {
  output=$1
  shift
  # shellcheck disable=SC2086  # as_unit is separate words
  (umask "$unit_umask" && exec $as_unit "$@") >"$output" 2>&1 &
  pid=$!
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

# What RuntimeDirectory= and StateDirectory= make for the units' user.
unit_command tessaro-database-service
[ "$(unit_setting tessaro-database-service RuntimeDirectory)" = tessaro-sensor ] ||
  fail "the database service's unit has no RuntimeDirectory=tessaro-sensor"
install -d -o "$user" -g "$group" -m "$(unit_setting tessaro-database-service RuntimeDirectoryMode)" "$service"
install -d -o "$user" -g "$group" -m "$(unit_setting tessaro-database-service StateDirectoryMode)" "$state"
ls -ld "$service" "$state" | sed 's/^/smoke test: /'

eval "set -- $command"
start_as_unit "$work/database.log" "$@" --log-level=info
database_pid=$pid
wait_for "$service/database-service/__SERVICE__" "$database_pid"
print_credentials tessaro-database-service "$database_pid"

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
# The namespace's process 1 stands for the machine's init and stays root;
# the agent is its child, as the unit's user.
# shellcheck disable=SC2086  # as_unit is separate words
(umask "$unit_umask" && exec unshare --pid --fork --mount-proc tessaro-pid-namespace-init \
  "$work/init-signals" $as_unit "$@" --log-level=info) </dev/null >"$work/agent.log" 2>&1 &
unshare_pid=$!
wait_for "$service/sensor-data-source/__SERVICE__" "$unshare_pid"
init_pid=$(grep -l "^PPid:[[:space:]]*$unshare_pid\$" /proc/[0-9]*/status 2>/dev/null | cut -d/ -f3)
[ -n "$init_pid" ] || fail "no process 1 of the agent's PID namespace"
agent_pid=$(grep -l "^PPid:[[:space:]]*$init_pid\$" /proc/[0-9]*/status 2>/dev/null | cut -d/ -f3)
[ -n "$agent_pid" ] || fail "no agent in its PID namespace"
print_credentials tessaro-sensor-agent "$agent_pid"
ls -ld "$service"/* | sed 's/^/smoke test: /'

# An operator: a user in the group tessaro, not root.
useradd --no-create-home --shell /usr/sbin/nologin --groups tessaro "$operator"
as_operator="setpriv --reuid=$operator --regid=$operator --init-groups"

# Every child joins within a few simulated intervals.
tries=0
# shellcheck disable=SC2086  # as_operator is separate words
until [ "$($as_operator tessaro-sensorctl --service-directory-path="$service" devices 2>"$work/sensorctl.log" |
  tee "$work/devices" | grep -c ' online ')" -eq 4 ]; do
  [ $tries -lt 60 ] || fail "tessaro-sensorctl devices did not list 4 online children in 60 s: $(cat "$work/devices" "$work/sensorctl.log")"
  sleep 1
  tries=$((tries + 1))
done
cat "$work/devices"
echo "smoke test: tessaro-sensorctl ran as user $operator ($(id -u "$operator")), groups: $(id -Gn "$operator")"
# The operator's sink: its socket in the agent's sink directory (the
# group's, set-group-ID), which the agent connects to with the readings.
# shellcheck disable=SC2086  # as_operator is separate words
$as_operator tessaro-sensorctl --service-directory-path="$service" monitor --name=smoke-monitor \
  >"$work/monitor.out" 2>"$work/monitor.log" &
monitor_pid=$!
tries=0
until [ -s "$work/monitor.out" ]; do
  kill -0 "$monitor_pid" 2>/dev/null || fail "tessaro-sensorctl monitor ended: $(cat "$work/monitor.log")"
  [ $tries -lt 600 ] || fail "tessaro-sensorctl monitor printed no reading in 60 s"
  sleep 0.1
  tries=$((tries + 1))
done
ls -l "$service/sensor-data-source/smoke-monitor" | sed 's/^/smoke test: /'
stop "tessaro-sensorctl monitor (as $operator)" "$monitor_pid"
monitor_pid=""
echo "smoke test: the monitor received: $(head -n 1 "$work/monitor.out")"
# A user outside the group may not use the service directory.
# shellcheck disable=SC2086
if setpriv --reuid=nobody --regid=nogroup --init-groups \
  tessaro-sensorctl --service-directory-path="$service" devices >"$work/nobody.out" 2>&1; then
  fail "tessaro-sensorctl devices worked for the user nobody: $(cat "$work/nobody.out")"
fi
echo "smoke test: tessaro-sensorctl refused the user nobody: $(head -n 1 "$work/nobody.out")"

# The MQTT bridge's unit is installed but not enabled (it needs a broker the
# operator names); run with the unit's command line and the defaults of its
# file, it registers with the agent, and stops at once although no broker
# answers.
wants=/etc/systemd/system/multi-user.target.wants
[ -L "$wants/tessaro-sensor-agent.service" ] || fail "the agent's unit is not enabled"
[ ! -e "$wants/tessaro-mqtt-bridge.service" ] || fail "the MQTT bridge's unit is enabled"
unit_command tessaro-mqtt-bridge
eval "set -- $command"
start_as_unit "$work/bridge.log" "$@" --log-level=info
bridge_pid=$pid
tries=0
until grep -q "registered as sensor data sink 'mqtt-bridge'" "$work/bridge.log"; do
  kill -0 "$bridge_pid" 2>/dev/null || fail "the MQTT bridge ended"
  [ $tries -lt 300 ] || fail "the MQTT bridge did not register with the agent in 30 s"
  sleep 0.1
  tries=$((tries + 1))
done
print_credentials tessaro-mqtt-bridge "$bridge_pid"
stop "MQTT bridge" "$bridge_pid"

# A signal for the agent goes to the namespace's process 1, unshare's child,
# which forwards it.
stop agent "$unshare_pid" "$init_pid"
[ ! -s "$work/init-signals" ] || fail "the agent asked for a reboot: $(cat "$work/init-signals")"
stop simulator "$simulator_pid"
stop "database service" "$database_pid"
userdel "$operator"
