#include "device_gateway/gateway_protocol/crc_ccitt.h"

namespace tessaro_sensor_agent {
namespace {

struct CrcTable {
  unsigned short entry[256];
};

// Entry i is the CRC register after shifting i << 8 through eight steps of
// the polynomial; built at compile time, so the table is constant data.
constexpr CrcTable MakeCrcTable() {
  CrcTable table{};
  for (unsigned int i = 0; i < 256; ++i) {
    unsigned int crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    table.entry[i] = static_cast<unsigned short>(crc & 0xFFFF);
  }
  return table;
}

constexpr CrcTable kCrcTable = MakeCrcTable();
static_assert(kCrcTable.entry[1] == 0x1021);
static_assert(kCrcTable.entry[255] == 0x1EF0);

}  // namespace

unsigned short CalculateCrcCcitt(const unsigned char* data, unsigned int size, unsigned short crc) {
  for (unsigned int i = 0; i < size; ++i) {
    crc = static_cast<unsigned short>(kCrcTable.entry[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

}  // namespace tessaro_sensor_agent
