// Conversion between one hexadecimal digit and its nibble, the smallest unit
// of the serial protocol's text. Inline because every character of every line
// passes through it. Pure functions; any thread may call them.
#pragma once

namespace tessaro_sensor_agent::gateway_protocol {

namespace hex_digit_internal {

inline constexpr unsigned char kNotHex = 0xFF;

struct NibbleTable {
  unsigned char nibble[256];
};

constexpr NibbleTable MakeNibbleTable() {
  NibbleTable table{};
  for (int c = 0; c < 256; ++c) {
    table.nibble[c] = kNotHex;
  }
  for (int c = '0'; c <= '9'; ++c) {
    table.nibble[c] = static_cast<unsigned char>(c - '0');
  }
  for (int c = 'A'; c <= 'F'; ++c) {
    table.nibble[c] = static_cast<unsigned char>(c - 'A' + 10);
    table.nibble[c - 'A' + 'a'] = static_cast<unsigned char>(c - 'A' + 10);
  }
  return table;
}

// Nibble of each character, kNotHex for a character that is not a digit.
inline constexpr NibbleTable kNibbleTable = MakeNibbleTable();

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Throws Error "not hex character: '<c>'".
[[noreturn]] void ThrowNotHexCharacter(char c);
// Throws Error "not nibble: <value>".
[[noreturn]] void ThrowNotNibble(unsigned char value);

}  // namespace hex_digit_internal

// True for "0"-"9", "A"-"F" and "a"-"f".
inline bool IsHexChar(char c) {
  return hex_digit_internal::kNibbleTable.nibble[static_cast<unsigned char>(c)] !=
         hex_digit_internal::kNotHex;
}

// "0"-"9" give 0-9, "A"-"F" and "a"-"f" give 10-15; any other character
// throws Error "not hex character: '<c>'".
inline unsigned char ConvertHexCharToNibble(char c) {
  const unsigned char nibble =
      hex_digit_internal::kNibbleTable.nibble[static_cast<unsigned char>(c)];
  if (nibble == hex_digit_internal::kNotHex) {
    hex_digit_internal::ThrowNotHexCharacter(c);
  }
  return nibble;
}

// 0-9 give "0"-"9", 10-15 give "A"-"F"; a value above 15 throws Error
// "not nibble: <value in decimal>".
inline char ConvertNibbleToHexChar(unsigned char nibble) {
  if (nibble > 15) {
    hex_digit_internal::ThrowNotNibble(nibble);
  }
  return hex_digit_internal::kUpperDigits[nibble];
}

}  // namespace tessaro_sensor_agent::gateway_protocol
