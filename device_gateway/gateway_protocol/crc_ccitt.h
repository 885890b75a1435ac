// CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, no reflection,
// no final XOR) over the characters of a message text, as the serial protocol
// protects every line. Pure function over a constant table; any thread may
// call it.
#pragma once

namespace tessaro_sensor_agent {

// Initial value of a running CRC.
inline constexpr unsigned short kCrcCcittInitialValue = 0xFFFF;

// Feeds `size` bytes of `data` into the running CRC `crc` and returns it.
// Start with kCrcCcittInitialValue; "123456789" gives 0x29B1.
unsigned short CalculateCrcCcitt(const unsigned char* data, unsigned int size, unsigned short crc);

}  // namespace tessaro_sensor_agent
