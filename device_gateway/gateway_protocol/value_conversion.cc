/*
 * Turns raw numbers into values fit for the log: a byte into a LogLevel, and seconds since 1970
 * into local time text. The two functions share no state; the time conversion reports each failed
 * step by an exception.
 */
#include "device_gateway/gateway_protocol/value_conversion.h"

#include <cerrno>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "device_gateway/platform/error.h"

namespace tessaro_sensor_agent::gateway_protocol {

LogLevel ConvertValueToLogLevel(unsigned char value) {
  // Checked before the cast, so no number above kDebug becomes a LogLevel.
  if (value > static_cast<unsigned char>(LogLevel::kDebug)) {
    return LogLevel::kWarning;
  }
  return static_cast<LogLevel>(value);
}

std::string ConvertUnixTimeToLocalTimeString(long long unix_time) {
  if (unix_time < 0) {
    throw std::invalid_argument("negative unix time");
  }
  static constexpr char kConversionFailed[] = "failed to convert unix time to localt time";
  // With a 32-bit time_t the value would wrap silently into another date.
  if constexpr (sizeof(std::time_t) < sizeof(long long)) {
    if (unix_time > static_cast<long long>(std::numeric_limits<std::time_t>::max())) {
      ThrowSystemError(EOVERFLOW, kConversionFailed);
    }
  }
  const std::time_t time = static_cast<std::time_t>(unix_time);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) {
    ThrowSystemError(errno, kConversionFailed);
  }
  // A four-digit year needs 19 characters and the terminator. strftime returns 0 when the text
  // does not fit.
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof(buffer), "%F %T", &local);
  if (length == 0) {
    throw std::runtime_error("local time string is empty");
  }
  return std::string(buffer, length);
}

}  // namespace tessaro_sensor_agent::gateway_protocol
