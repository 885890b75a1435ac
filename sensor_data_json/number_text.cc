/*
 * Reads numbers in two stages: each character is checked against a permitted set, and only then
 * does the C library convert the text. Failures of either stage throw with the offending text
 * quoted.
 */
#include "sensor_data_json/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tessaro_sensor_agent::sensorctl {

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t min, std::uint64_t max,
                            const char* what) {
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so strtoull cannot overflow.
  // Leading zeros count towards the 19.
  bool digits = !text.empty() && text.size() <= 19;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    throw std::invalid_argument(std::string(what) + " '" + text + "' is not a whole number");
  }
  const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
  if (value < min || value > max) {
    throw std::invalid_argument(std::string(what) + " '" + text + "' is out of range " +
                                std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

double ParseFiniteDouble(const std::string& text, const char* what) {
  // strtod also takes blanks, hexadecimal, "inf" and "nan": allow only what
  // a decimal number is made of.
  bool plain = !text.empty();
  for (char c : text) {
    plain = plain &&
            ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E');
  }
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success.
  errno = 0;
  const double value = plain ? std::strtod(text.c_str(), &end) : 0.0;
  // "1e" and "1-2" pass the character check, but strtod stops early and leaves end before the
  // terminator.
  if (!plain || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    throw std::invalid_argument(std::string(what) + " '" + text + "' is not a number");
  }
  return value;
}

}  // namespace tessaro_sensor_agent::sensorctl
