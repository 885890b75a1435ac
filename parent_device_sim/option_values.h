// Checks and conversions of single command-line values of the simulator.
// Each throws std::invalid_argument with a short text naming what is wrong;
// the option parser reports it with the option's name. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::parent_device_sim {

// A whole number from `low` to `high`: decimal, or hexadecimal with "0x".
uint64_t ParseWholeNumber(const char* text, uint64_t low, uint64_t high);
// A finite decimal number from `low` to `high`.
double ParseDecimal(const char* text, double low, double high);
// A share from 0 to 1.
double ParseRate(const char* text);
// "MAJOR.MINOR", each 0 to 255.
void ParseFirmwareVersion(const char* text, unsigned char& major, unsigned char& minor);
// Exactly 14 printable ASCII characters.
std::string ParseSerialNumber(const char* text);
// "emerg" ... "debug", also the long forms ("emergency", "critical",
// "error", "warning", "information"), in any case.
LogLevel ParseLogLevel(const char* text);

}  // namespace tessaro_sensor_agent::parent_device_sim
