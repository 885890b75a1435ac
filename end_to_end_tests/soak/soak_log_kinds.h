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

// How many readings the agent's log counts as lost for `sink_name` without
// naming them ("N more, not logged one by one": its log of losses is
// rate-limited), the queue's losses (which every sink misses) included.
std::size_t UnnamedLosses(const std::string& agent_log, const std::string& sink_name);

}  // namespace tessaro_sensor_agent::end_to_end::soak
