/*
 * Converts integers, strings and raw blocks to and from the hexadecimal text of messages. Readers
 * check that the whole field fits and then advance the caller's position as they consume
 * characters, so consecutive calls decode consecutive fields; writers append at the end. The
 * public readers for string and vector texts pass data pointer and size to shared helpers in the
 * unnamed namespace, which hold the bounds checks and the byte order. No state outlives a call
 * except the position and buffers that the caller owns.
 */
#include "device_gateway/gateway_protocol/field_codec.h"

#include <cstddef>
#include <type_traits>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/hex_digit.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

[[noreturn]] void ThrowInvalidMessage() { throw Error("invalid message"); }

// Throws unless `width` characters remain from `pos`. Computed without
// overflow, whatever `pos` and `width` are, on 32-bit targets too.
inline void CheckRemaining(std::size_t size, unsigned int pos, unsigned long long width) {
  // Testing `pos > size` first keeps the subtraction from wrapping: with size 4 and pos 6, size -
  // pos would be huge and pass. A position equal to size leaves room only for a field of width 0.
  if (pos > size || size - pos < width) {
    ThrowInvalidMessage();
  }
}

// Decodes the byte at `pos`; the caller has checked the bounds. The position
// moves before each digit is converted, so that after a bad digit it stands
// just behind it.
inline unsigned char ReadByteUnchecked(const char* data, unsigned int& pos) {
  const char high = data[pos++];
  const unsigned char high_nibble = ConvertHexCharToNibble(high);
  const char low = data[pos++];
  const unsigned char low_nibble = ConvertHexCharToNibble(low);
  return static_cast<unsigned char>((high_nibble << 4) | low_nibble);
}

// Two bytes read from "3412" give 0x34 | (0x12 << 8) = 0x1234. One check covers the whole field
// before any digit is consumed, so a truncated integer is never half read.
template <typename Unsigned>
Unsigned ReadLittleEndian(const char* data, std::size_t size, unsigned int& pos) {
  CheckRemaining(size, pos, 2 * sizeof(Unsigned));
  unsigned long long value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // The cast must precede the shift: an unsigned char would be promoted to int, too narrow for
    // the shift by 56 that the last byte of a 64-bit value needs.
    value |= static_cast<unsigned long long>(ReadByteUnchecked(data, pos)) << (8 * i);
  }
  return static_cast<Unsigned>(value);
}

// Same bytes as the unsigned counterpart, taken as two's complement.
template <typename Value>
Value ReadInteger(const char* data, std::size_t size, unsigned int& pos) {
  using Unsigned = std::make_unsigned_t<Value>;
  return static_cast<Value>(ReadLittleEndian<Unsigned>(data, size, pos));
}

template <typename Container, typename Value>
void AppendInteger(Container& text, Value signed_value) {
  using Unsigned = std::make_unsigned_t<Value>;
  // Through the unsigned type of the same width, a short of -2 becomes 0xFFFE and is appended as
  // "FEFF", which ReadInteger turns back into -2.
  const unsigned long long value = static_cast<Unsigned>(signed_value);
  char digits[2 * sizeof(Unsigned)];
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    const unsigned int byte = static_cast<unsigned int>(value >> (8 * i)) & 0xFF;
    digits[2 * i] = hex_digit_internal::kUpperDigits[byte >> 4];
    digits[2 * i + 1] = hex_digit_internal::kUpperDigits[byte & 0x0F];
  }
  text.insert(text.end(), digits, digits + sizeof(digits));
}

void ReadStringField(const char* data, std::size_t size, unsigned int& pos, unsigned int count,
                     std::string& value) {
  // The product is computed in 64 bits, since in 32 bits a count of 0x80000000 would double to 0
  // and pass. Checking before the resize also keeps an oversized count from allocating memory or
  // touching `value`.
  CheckRemaining(size, pos, 2ULL * count);
  value.resize(count);
  for (unsigned int i = 0; i < count; ++i) {
    // A bad digit throws from here with `value` already resized and partly overwritten, so its
    // contents are not usable after an Error.
    value[i] = static_cast<char>(ReadByteUnchecked(data, pos));
  }
}

void ReadRawBlock(const char* data, std::size_t size, unsigned int& pos, unsigned int count,
                  std::vector<char>& block) {
  CheckRemaining(size, pos, count);
  // The characters are not checked for being hexadecimal digits. `block` must not be the vector
  // being read, because assign may not take a range of its own container.
  block.assign(data + pos, data + pos + count);
  pos += count;
}

}  // namespace

// The one-line forms below all go through the templates above; the macro
// keeps the twenty-four readers and twenty-four writers from drifting apart.
#define TESSARO_FIELD_CODEC_INTEGER(Type, ReadName, WriteName)                   \
  Type ReadName(const std::string& text, unsigned int& pos) {                    \
    return ReadInteger<Type>(text.data(), text.size(), pos);                     \
  }                                                                              \
  void ReadData(const std::string& text, unsigned int& pos, Type& value) {       \
    value = ReadInteger<Type>(text.data(), text.size(), pos);                    \
  }                                                                              \
  void ReadData(const std::vector<char>& text, unsigned int& pos, Type& value) { \
    value = ReadInteger<Type>(text.data(), text.size(), pos);                    \
  }                                                                              \
  void WriteName(std::string& text, Type value) { AppendInteger(text, value); }  \
  void WriteData(std::string& text, Type value) { AppendInteger(text, value); }  \
  void WriteData(std::vector<char>& text, Type value) { AppendInteger(text, value); }

// Each row defines six functions. Their ReadData assigns only after a successful decode, so an
// Error leaves `value` as it was. Plain char and long have no row: a char given to WriteData
// promotes to int and appends eight digits, while a long is ambiguous and does not compile.
TESSARO_FIELD_CODEC_INTEGER(unsigned char, ReadUint8, WriteUint8)
TESSARO_FIELD_CODEC_INTEGER(signed char, ReadInt8, WriteInt8)
TESSARO_FIELD_CODEC_INTEGER(unsigned short, ReadUint16, WriteUint16)
TESSARO_FIELD_CODEC_INTEGER(short, ReadInt16, WriteInt16)
TESSARO_FIELD_CODEC_INTEGER(unsigned int, ReadUint32, WriteUint32)
TESSARO_FIELD_CODEC_INTEGER(int, ReadInt32, WriteInt32)
TESSARO_FIELD_CODEC_INTEGER(unsigned long long, ReadUint64, WriteUint64)
TESSARO_FIELD_CODEC_INTEGER(long long, ReadInt64, WriteInt64)

#undef TESSARO_FIELD_CODEC_INTEGER

std::string ReadString(const std::string& text, unsigned int& pos, unsigned int count) {
  std::string value;
  ReadStringField(text.data(), text.size(), pos, count, value);
  return value;
}

void ReadData(const std::string& text, unsigned int& pos, unsigned int count, std::string& value) {
  ReadStringField(text.data(), text.size(), pos, count, value);
}

void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned int count,
              std::string& value) {
  ReadStringField(text.data(), text.size(), pos, count, value);
}

std::string ReadSerialNumber(const std::string& text, unsigned int& pos) {
  return ReadString(text, pos, kSerialNumberSize);
}

void ReadSerialNumber(const std::string& text, unsigned int& pos, std::string& value) {
  ReadStringField(text.data(), text.size(), pos, kSerialNumberSize, value);
}

// Here `size` counts characters, whereas the string overloads count bytes: 4 advances the position
// by 4 here and by 8 there.
void ReadData(const std::string& text, unsigned int& pos, unsigned int size,
              std::vector<char>& block) {
  ReadRawBlock(text.data(), text.size(), pos, size, block);
}

void ReadData(const std::vector<char>& text, unsigned int& pos, unsigned int size,
              std::vector<char>& block) {
  ReadRawBlock(text.data(), text.size(), pos, size, block);
}

void WriteString(std::string& text, const std::string& value) {
  WriteBytes(text, reinterpret_cast<const unsigned char*>(value.data()),
             static_cast<unsigned int>(value.size()));
}

void WriteData(std::string& text, const std::string& value) { WriteString(text, value); }

// Unsigned bytes keep the table index within 0 to 15; a negative char shifted right would index
// before the table. `data` must not point into `text`, whose growth can move its characters.
void WriteBytes(std::string& text, const unsigned char* data, unsigned int size) {
  for (unsigned int i = 0; i < size; ++i) {
    text += hex_digit_internal::kUpperDigits[data[i] >> 4];
    text += hex_digit_internal::kUpperDigits[data[i] & 0x0F];
  }
}

void WriteData(std::string& text, const std::vector<char>& block) {
  text.append(block.begin(), block.end());
}

// With a vector as target a string is copied raw, while the overload with a string target encodes
// it: "AB" adds "AB" here but "4142" there.
void WriteData(std::vector<char>& text, const std::string& block) {
  text.insert(text.end(), block.begin(), block.end());
}

// `block` must be a different vector from `text`, as insert may not take a range of its own
// container.
void WriteData(std::vector<char>& text, const std::vector<char>& block) {
  text.insert(text.end(), block.begin(), block.end());
}

}  // namespace tessaro_sensor_agent::gateway_protocol
