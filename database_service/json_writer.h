// Appends JSON values to a text: strings (escaped, always valid UTF-8),
// numbers and null. Used to build the result of client SQL; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaro_sensor_agent {

// Appends `size` bytes of `text` as a JSON string. Invalid UTF-8 sequences
// become U+FFFD, so the result can travel in a protocol-buffer string field.
void AppendJsonString(std::string& out, const char* text, std::size_t size);
void AppendJsonString(std::string& out, const std::string& text);

void AppendJsonInteger(std::string& out, std::int64_t value);

// The shortest text that reads back as the same double; null for NaN and
// the infinities, which JSON cannot carry.
void AppendJsonDouble(std::string& out, double value);

// A JSON string of upper-case hexadecimal digits, two per byte.
void AppendJsonHexString(std::string& out, const unsigned char* data, std::size_t size);

}  // namespace tessaro_sensor_agent
