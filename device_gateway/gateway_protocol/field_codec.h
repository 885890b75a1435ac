// The codec of single fields of the serial protocol: integers of 8 to 64 bits
// (two hexadecimal digits per byte, high nibble first, least significant byte
// first), fixed-length strings, serial numbers and raw blocks of undecoded
// hexadecimal text. Readers walk a text with a position that they advance;
// writers append. Free functions without state; any thread may call them.
//
// Every reader checks that the whole field lies inside the text before it
// reads; a field that runs past the end throws Error "invalid message" and
// leaves the position unchanged. A bad digit throws Error
// "not hex character: '<c>'" with the position just behind that character.
// Writers produce upper-case digits; readers accept both cases.
#pragma once

#include <string>
#include <vector>

namespace tessaro_sensor_agent::gateway_protocol {

// Length in bytes of a serial number field (28 characters on the line).
inline constexpr unsigned int kSerialNumberSize = 14;

// Integer readers returning the value; the text is a message text.
unsigned char ReadUint8(const std::string& text, unsigned int& pos);
signed char ReadInt8(const std::string& text, unsigned int& pos);
unsigned short ReadUint16(const std::string& text, unsigned int& pos);
short ReadInt16(const std::string& text, unsigned int& pos);
unsigned int ReadUint32(const std::string& text, unsigned int& pos);
int ReadInt32(const std::string& text, unsigned int& pos);
unsigned long long ReadUint64(const std::string& text, unsigned int& pos);
long long ReadInt64(const std::string& text, unsigned int& pos);

// Integer readers storing into `value`; the width follows the value's type.
void ReadData(const std::string& text, unsigned int& pos, unsigned char& value);
void ReadData(const std::string& text, unsigned int& pos, signed char& value);
void ReadData(const std::string& text, unsigned int& pos, unsigned short& value);
void ReadData(const std::string& text, unsigned int& pos, short& value);
void ReadData(const std::string& text, unsigned int& pos, unsigned int& value);
void ReadData(const std::string& text, unsigned int& pos, int& value);
void ReadData(const std::string& text, unsigned int& pos, unsigned long long& value);
void ReadData(const std::string& text, unsigned int& pos, long long& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned char& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, signed char& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned short& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, short& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned int& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, int& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned long long& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, long long& value);

// String field of `count` bytes (2 * count characters), each byte becoming
// one char of the result, zero bytes included.
std::string ReadString(const std::string& text, unsigned int& pos, unsigned int count);
void ReadData(const std::string& text, unsigned int& pos, unsigned int count, std::string& value);
void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned int count,
              std::string& value);

// String field of kSerialNumberSize bytes.
std::string ReadSerialNumber(const std::string& text, unsigned int& pos);
void ReadSerialNumber(const std::string& text, unsigned int& pos, std::string& value);

// Raw block: copies `size` characters undecoded, replacing the contents of
// `block` (its capacity is reused).
void ReadData(const std::string& text, unsigned int& pos, unsigned int size,
              std::vector<char>& block);
void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned int size,
              std::vector<char>& block);

// Integer writers appending 2, 4, 8 or 16 upper-case digits.
void WriteUint8(std::string& text, unsigned char value);
void WriteInt8(std::string& text, signed char value);
void WriteUint16(std::string& text, unsigned short value);
void WriteInt16(std::string& text, short value);
void WriteUint32(std::string& text, unsigned int value);
void WriteInt32(std::string& text, int value);
void WriteUint64(std::string& text, unsigned long long value);
void WriteInt64(std::string& text, long long value);

void WriteData(std::string& text, unsigned char value);
void WriteData(std::string& text, signed char value);
void WriteData(std::string& text, unsigned short value);
void WriteData(std::string& text, short value);
void WriteData(std::string& text, unsigned int value);
void WriteData(std::string& text, int value);
void WriteData(std::string& text, unsigned long long value);
void WriteData(std::string& text, long long value);
void WriteData(std::vector<char>& text, unsigned char value);
void WriteData(std::vector<char>& text, signed char value);
void WriteData(std::vector<char>& text, unsigned short value);
void WriteData(std::vector<char>& text, short value);
void WriteData(std::vector<char>& text, unsigned int value);
void WriteData(std::vector<char>& text, int value);
void WriteData(std::vector<char>& text, unsigned long long value);
void WriteData(std::vector<char>& text, long long value);

// String field: each character of `value` becomes one byte (two digits).
void WriteString(std::string& text, const std::string& value);
void WriteData(std::string& text, const std::string& value);
// Appends `size` bytes as two digits each.
void WriteBytes(std::string& text, const unsigned char* data, unsigned int size);

// Raw blocks: append the characters without change.
void WriteData(std::string& text, const std::vector<char>& block);
void WriteData(std::vector<char>& text, const std::string& block);
void WriteData(std::vector<char>& text, const std::vector<char>& block);

}  // namespace tessaro_sensor_agent::gateway_protocol
