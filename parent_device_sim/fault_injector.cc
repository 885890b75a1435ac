#include "parent_device_sim/fault_injector.h"

#include <cstring>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
// Printable junk without ":" (a line start for the agent).
constexpr char kJunk[] = "abcdefghijklmnopqrstuvwxyzXYZ!#$%&*+-./;<=>?@[]^_{|}~ 0123456789";
// Junk without ":" and without a hexadecimal digit: put within a line, it
// makes the line malformed whatever the rest holds.
constexpr char kNonHexJunk[] = "ghijklmnopqrstuvwxyzXYZ!#$%&*+-./;<=>?@[]^_{|}~ ";
constexpr std::size_t kCrcFieldLength = 4;

std::string Junk(RandomSource& random, const char* characters, std::size_t length) {
  std::string junk;
  for (std::size_t i = 0; i < length; ++i) {
    junk.push_back(characters[random.Range(0, std::strlen(characters) - 1)]);
  }
  return junk;
}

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

std::string FaultInjector::MaybeNoise(std::string& line, bool& garbled) {
  garbled = false;
  if (!random_.Chance(rates_.noise_rate)) return std::string();
  const auto kind = random_.Range(0, 2);
  if (kind == 2) {
    const std::size_t at =
        static_cast<std::size_t>(random_.Range(0, static_cast<int64_t>(line.size())));
    line.insert(at, Junk(random_, kNonHexJunk, static_cast<std::size_t>(random_.Range(1, 8))));
    garbled = true;
    ++garbled_lines_;
    return std::string();
  }
  std::string junk = Junk(random_, kJunk, static_cast<std::size_t>(random_.Range(1, 24)));
  if (kind == 1) junk.push_back('\r');
  ++noise_bursts_;
  return junk;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
