// Fuzz helper: turns a fuzzer's bytes into request lines as the port
// returns them (without the start character and CR). Lines are separated
// by '\n'; with `add_crc` each gets its correct CRC field, so that the
// fuzzer reaches the decoders behind the CRC check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol::fuzz {

// The four hexadecimal digits of the CRC of `text`.
inline std::string CrcField(const std::string& text) {
  std::string field;
  WriteUint16(field,
              CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size()), kCrcCcittInitialValue));
  return field;
}

inline std::vector<std::string> SplitLines(const std::uint8_t* data, std::size_t size,
                                           bool add_crc) {
  std::vector<std::string> lines;
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  while (begin <= end) {
    const char* stop = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    if (stop == nullptr) stop = end;
    std::string line(begin, stop);
    if (add_crc) line += CrcField(line);
    lines.push_back(std::move(line));
    begin = stop + 1;
  }
  return lines;
}

}  // namespace tessaro_sensor_agent::gateway_protocol::fuzz
