// The kind of a log line at warning level or above: the line's text with
// what changes from one line of the kind to the next (numbers, quoted
// values) left out, so that the soak's report counts lines by kind.
#pragma once

#include <string>
#include <utility>

namespace tessaro_sensor_agent::end_to_end::soak {

// `text` with every number (decimal, hexadecimal as "0x1A" or as a bare
// upper-case word such as "ADDA") replaced by N and every quoted value by
// '…' (or "…").
std::string StripValues(const std::string& text);

// The level ("EMERG", "ALERT", "CRIT", "ERR" or "WARNING") and the stripped
// message of a line "<time> LEVEL: <program>[<pid>]: <message>"; an empty
// level for a line below warning level or of another form.
std::pair<std::string, std::string> LogLineKind(const std::string& line);

}  // namespace tessaro_sensor_agent::end_to_end::soak
