/*
 * Turns the text of command-line values into checked numbers, versions, serial numbers and log
 * levels. The numeric parsers share one scheme: reject text that the C library would wrongly let
 * through, convert, demand that the whole text was used, then check the range. Rates and version
 * parts are built on these parsers, so they inherit the same strictness. Null text is handled like
 * any other bad value and ends in the exception.
 */
#include "parent_device_sim/option_values.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::parent_device_sim {

uint64_t ParseWholeNumber(const char* text, uint64_t low, uint64_t high) {
  // strtoull skips leading blanks and accepts signs, and it would wrap "-1" to the largest 64-bit
  // value, so these are refused beforehand.
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') {
    throw std::invalid_argument("not a whole number");
  }
  // The library sets errno on overflow but does not clear it on success; an old value would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') throw std::invalid_argument("not a whole number");
  if (value < low || value > high) {
    throw std::invalid_argument("out of range " + std::to_string(low) + " to " +
                                std::to_string(high));
  }
  return value;
}

double ParseDecimal(const char* text, double low, double high) {
  if (text == nullptr || *text == '\0' || *text == ' ') {
    throw std::invalid_argument("not a number");
  }
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // strtod also reads "inf" and "nan". NaN would slip through the range check below, because both
  // comparisons with it are false.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value)) {
    throw std::invalid_argument("not a number");
  }
  if (value < low || value > high) throw std::invalid_argument("out of range");
  return value;
}

double ParseRate(const char* text) { return ParseDecimal(text, 0.0, 1.0); }

void ParseFirmwareVersion(const char* text, unsigned char& major, unsigned char& minor) {
  const std::string version = text == nullptr ? "" : text;
  const std::size_t dot = version.find('.');
  // The split is at the first dot: "2.10" gives 2 and 10, while "1.2.3" fails because "2.3" is not
  // a whole number.
  if (dot == std::string::npos) throw std::invalid_argument("not MAJOR.MINOR");
  const std::string major_text = version.substr(0, dot);
  const std::string minor_text = version.substr(dot + 1);
  major = static_cast<unsigned char>(ParseWholeNumber(major_text.c_str(), 0, 255));
  minor = static_cast<unsigned char>(ParseWholeNumber(minor_text.c_str(), 0, 255));
}

std::string ParseSerialNumber(const char* text) {
  const std::string serial = text == nullptr ? "" : text;
  if (serial.size() != gateway_protocol::kSerialNumberSize) {
    throw std::invalid_argument("a serial number has exactly 14 characters");
  }
  for (const char c : serial) {
    // Bytes above 0x7E fail whether char is signed (negative, so below 0x20) or unsigned.
    if (c < 0x20 || c > 0x7E) throw std::invalid_argument("not a printable character");
  }
  return serial;
}

LogLevel ParseLogLevel(const char* text) {
  static const struct {
    const char* name;
    LogLevel level;
  } kNames[] = {
      {"emerg", LogLevel::kEmerg},     {"emergency", LogLevel::kEmerg},
      {"alert", LogLevel::kAlert},     {"crit", LogLevel::kCrit},
      {"critical", LogLevel::kCrit},   {"err", LogLevel::kErr},
      {"error", LogLevel::kErr},       {"warn", LogLevel::kWarning},
      {"warning", LogLevel::kWarning}, {"notice", LogLevel::kNotice},
      {"info", LogLevel::kInfo},       {"information", LogLevel::kInfo},
      {"debug", LogLevel::kDebug},
  };
  for (const auto& entry : kNames) {
    if (text != nullptr && strcasecmp(text, entry.name) == 0) return entry.level;
  }
  throw std::invalid_argument("unknown log level");
}

}  // namespace tessaro_sensor_agent::parent_device_sim
