#include "parent_device_sim/fault_injector.h"

#include <cstring>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
// Printable junk without ":" (a line start for the agent).
constexpr char kJunk[] = "abcdefghijklmnopqrstuvwxyzXYZ!#$%&*+-./;<=>?@[]^_{|}~ 0123456789";
constexpr std::size_t kCrcFieldLength = 4;

}  // namespace

bool FaultInjector::MaybeDamageCrc(std::string& line) {
  if (line.size() < kCrcFieldLength || !random_.Chance(rates_.crc_error_rate)) return false;
  const std::size_t at = line.size() - kCrcFieldLength +
                         static_cast<std::size_t>(random_.Range(0, kCrcFieldLength - 1));
  // The line holds upper-case digits only (our own encoder wrote it); a
  // shift by 1 to 15 places always gives another value.
  const char* found = std::strchr(kDigits, line[at]);
  const std::size_t index = found != nullptr ? static_cast<std::size_t>(found - kDigits) : 0;
  const char replacement = kDigits[(index + static_cast<std::size_t>(random_.Range(1, 15))) % 16];
  line[at] = replacement;
  ++damaged_lines_;
  return true;
}

std::string FaultInjector::MaybeNoise() {
  if (!random_.Chance(rates_.noise_rate)) return std::string();
  const std::size_t length = static_cast<std::size_t>(random_.Range(1, 24));
  std::string junk;
  for (std::size_t i = 0; i < length; ++i) {
    junk.push_back(kJunk[random_.Range(0, std::strlen(kJunk) - 1)]);
  }
  if (random_.Chance(0.5)) junk.push_back('\r');
  ++noise_bursts_;
  return junk;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
