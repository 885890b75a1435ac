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
service_clients                | service_clients sensor_data_json gateway_protocol platform  |
database_service               | database_service companion gateway_protocol platform        | testing
sensorctl                      | sensorctl service_clients sensor_data_json gateway_protocol platform | testing devices database_service
mqtt_bridge                    | mqtt_bridge companion service_clients sensor_data_json platform toml | testing database_service
parent_device_sim              | parent_device_sim gateway_protocol platform                 | testing devices
end_to_end_tests               | end_to_end_tests platform testing mqtt_bridge                         |
'

# Every quoted include of a header in a folder, as FILE:HEADER, in one pass.
includes=$(echo "$table" | awk -F'|' 'NF > 1 { gsub(/ /, "", $1); print $1 }' |
  xargs -I{} find {} \( -name '*.cc' -o -name '*.h' \) |
  xargs grep -H -o '^#include "[^"]*/[^"]*"' | sed 's/#include "//; s/"$//')

# A file belongs to the longest folder of the table that holds it; files
# directly in the folder are its code, those in a subfolder (tests, bench,
# fuzz, testing) its test code.
report=$(echo "$includes" | awk -v table="$table" '
  BEGIN {
    n = split(table, lines, "\n")
    for (i = 1; i <= n; i++) {
      if (split(lines[i], f, "|") < 2) continue
      folder = f[1]; gsub(/ /, "", folder)
      code[folder] = " " f[2] " "
      tests[folder] = " " f[2] " testing " f[3] " "
    }
  }
  {
    split($0, pair, ":"); file = pair[1]; header = pair[2]
    best = ""
    for (folder in code)
      if (index(file, folder "/") == 1 && length(folder) > length(best)) best = folder
    if (best == "") next
    rest = substr(file, length(best) + 2)
    allowed = (index(rest, "/") == 0) ? code[best] : tests[best]
    if (header ~ /^device_gateway\/[^\/]+\//) { part = header; sub(/^device_gateway\//, "", part) }
    else part = header
    sub(/\/.*/, "", part)
    if (index(allowed, " " part " ") == 0)
      print "check-layout: " file " includes " header ": " best " may not use " part
  }')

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
