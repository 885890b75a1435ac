#!/bin/sh
# Checks that the folders' includes run one way, as the README's Layout
# draws them: each folder's code includes headers only of the folders that
# its line below names, and its tests, benchmarks and fuzz targets those and
# the shared test helpers (device_gateway/testing) and the line's test
# extras. Prints every include that breaks the table and fails; a build
# would catch most of them only at link time, and none in a header-only part.
#
#   ./scripts/check-layout.sh
set -eu
cd "$(dirname "$0")/.."

# folder | folders its code may include | extra folders its tests may include
table='
device_gateway/platform        | platform                                                    |
device_gateway/toml            | toml                                                        |
device_gateway/gateway_protocol| gateway_protocol platform toml                              |
device_gateway/health          | health gateway_protocol                                     |
device_gateway/process         | process platform                                            |
device_gateway/devices         | devices gateway_protocol platform                           |
device_gateway/database_client | database_client devices health gateway_protocol platform    |
device_gateway/sinks           | sinks database_client devices health gateway_protocol platform |
device_gateway/handler         | handler sinks devices process health gateway_protocol platform |
device_gateway/agent           | agent handler sinks database_client devices process health gateway_protocol platform toml |
device_gateway/testing         | testing sinks devices gateway_protocol platform             |
companion                      | companion platform                                          |
sensor_data_json               | sensor_data_json                                            |
database_service               | database_service companion gateway_protocol platform        | testing
sensorctl                      | sensorctl sensor_data_json gateway_protocol platform        | testing devices database_service
mqtt_bridge                    | mqtt_bridge companion sensorctl sensor_data_json platform toml | testing
parent_device_sim              | parent_device_sim gateway_protocol platform                 | testing devices
end_to_end_tests               | end_to_end_tests platform testing                           |
'

failures=0
# check FOLDER ALLOWED FILE...: every quoted include of the files must name
# a folder of ALLOWED (the schema headers, generated at the build's root,
# name none).
check() {
  folder=$1 allowed=$2
  shift 2
  for file in "$@"; do
    grep -o '^#include "[^"]*/[^"]*"' "$file" | sed 's/^#include "//; s/"$//' |
      while read -r header; do
        case $header in
          device_gateway/*/*) part=${header#device_gateway/}; part=${part%%/*} ;;
          *) part=${header%%/*} ;;
        esac
        case " $allowed " in
          *" $part "*) ;;
          *) echo "check-layout: $file includes $header: $folder may not use $part" ;;
        esac
      done
  done
}

report=$(echo "$table" | while IFS='|' read -r folder code tests; do
  folder=$(echo $folder)
  [ -n "$folder" ] || continue
  code=$(echo $code) tests=$(echo $tests)
  # The folder's own code, not that of the folders nested in it.
  own=$(find "$folder" -maxdepth 1 -name '*.cc' -o -maxdepth 1 -name '*.h')
  [ -z "$own" ] || check "$folder" "$code" $own
  for sub in tests bench fuzz testing pid_namespace_init; do
    [ -d "$folder/$sub" ] || continue
    files=$(find "$folder/$sub" -name '*.cc' -o -name '*.h')
    [ -z "$files" ] || check "$folder" "$code testing $tests" $files
  done
done)

# Every folder with code is in the table.
for dir in device_gateway/* *; do
  [ -d "$dir" ] || continue
  case $dir in build*|packages|debian|scripts|cmake|packaging|device_gateway) continue ;; esac
  if [ -n "$(find "$dir" -maxdepth 1 -name '*.cc' -o -maxdepth 1 -name '*.h')" ] &&
    ! echo "$table" | grep -q "^$dir *|"; then
    report="$report
check-layout: $dir has code but no line in the table"
  fi
done

if [ -n "$(echo "$report" | sed '/^$/d')" ]; then
  echo "$report" | sed '/^$/d'
  exit 1
fi
echo "check-layout: every include runs the way the table draws"
