// Appends JSON values to a text: strings, numbers, booleans and null. Used
// by the tool's JSON lines; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro_sensor_agent::sensorctl {

// `text` as a JSON string; quotes, backslashes and control characters are
// escaped. The texts come from protocol-buffer strings, which are UTF-8.
void AppendJsonString(std::string& out, const std::string& text);
void AppendJsonInteger(std::string& out, std::int64_t value);
void AppendJsonUnsigned(std::string& out, std::uint64_t value);
// The shortest text that reads back as the same double; null for NaN and
// the infinities, which JSON cannot carry.
void AppendJsonDouble(std::string& out, double value);
void AppendJsonBool(std::string& out, bool value);

// Appends `"name":`, after a comma unless `out` ends an opening brace.
void AppendJsonKey(std::string& out, const char* name);

}  // namespace tessaro_sensor_agent::sensorctl
