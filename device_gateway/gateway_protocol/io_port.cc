/*
 * Puts a CRC around message text on its way through a subclass's raw line operations. On writing,
 * the CRC is appended, the whole line is checked for hexadecimal digits and then passed to
 * WriteLine. On reading, the line from ReadLine goes through the digit, length and CRC checks in
 * that order before the CRC field is cut off. Both directions count into the shared LinkCounters,
 * a line read before its checks and a line written only after WriteLine has returned.
 */
#include "device_gateway/gateway_protocol/io_port.h"

#include <utility>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/hex_digit.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr unsigned char kStartOfLine = 0x3A;  // ':'
constexpr unsigned char kEndOfLine = 0x0D;    // CR
// The CRC travels as a 16-bit field: four digits.
constexpr std::size_t kCrcFieldLength = 4;

// Runs over the characters as sent, not the bytes they encode, so "0a" and "0A" have different
// CRCs though they decode alike.
unsigned short CrcOf(const char* text, std::size_t size) {
  return CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text),
                           static_cast<unsigned int>(size), kCrcCcittInitialValue);
}

bool IsHexText(const std::string& line) {
  for (const char c : line) {
    if (!IsHexChar(c)) return false;
  }
  return true;
}

// `direction` is "read" or "write"; a bad received line was damaged on the
// way, a bad line to send is the caller's mistake.
std::string FormatErrorText(const std::string& line, const char* direction) {
  return std::string("invalid format: ") + direction + " data='" + line + "'";
}

}  // namespace

IOPort::IOPort() : counters_(std::make_shared<LinkCounters>()) {}

IOPort::~IOPort() = default;

// A null pointer is ignored and the current set stays, because reading and writing dereference
// counters_ without a test.
void IOPort::set_counters(std::shared_ptr<LinkCounters> counters) {
  if (counters != nullptr) counters_ = std::move(counters);
}

void IOPort::WriteLineCrc(const std::string& text) {
  std::string line;
  line.reserve(text.size() + kCrcFieldLength);
  line = text;
  WriteUint16(line, CrcOf(text.data(), text.size()));
  if (verbose_) {
    WriteLog(LogLevel::kNotice, "WRITE LINE: [%02hhX]%s[%02hhX]", kStartOfLine, line.c_str(),
             kEndOfLine);
  }
  if (!IsHexText(line)) throw Error(FormatErrorText(line, "write"));
  WriteLine(line);
  Count(counters_->lines_written);
}

std::string IOPort::ReadLineCrc() {
  std::string line = ReadLine();
  Count(counters_->lines_read);
  StampNow(counters_->last_line);
  if (verbose_) {
    WriteLog(LogLevel::kNotice, "READ LINE:  [%02hhX]%s[%02hhX]", kStartOfLine, line.c_str(),
             kEndOfLine);
  }
  if (!IsHexText(line)) {
    Count(counters_->malformed_lines);
    throw MalformedLineError(FormatErrorText(line, "read"));
  }
  if (line.size() < kCrcFieldLength) {
    Count(counters_->malformed_lines);
    throw MalformedLineError("invalid data length: " + std::to_string(line.size()));
  }
  // A line of 12 characters has 8 of text and its CRC at positions 8 to 11. The length check must
  // come first: with fewer than four characters this unsigned subtraction would wrap.
  const std::size_t text_length = line.size() - kCrcFieldLength;
  unsigned int pos = static_cast<unsigned int>(text_length);
  const unsigned short received = ReadUint16(line, pos);
  const unsigned short computed = CrcOf(line.data(), text_length);
  if (received != computed) {
    WriteLog(LogLevel::kWarning, "crc-error(%ld): data='%s'", static_cast<long>(__LINE__),
             line.c_str());
    std::string what = "CRC mismatch: ";
    what.append(line, text_length, kCrcFieldLength);
    what += ", ";
    WriteUint16(what, computed);
    Count(counters_->crc_errors);
    throw CrcError(what);
  }
  line.resize(text_length);
  return line;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
