// Fuzz target: the database service's checks of the records that clients
// send (register texts, enum numbers, serial numbers and names), as the
// procedures run them on a parsed request, without the network; and the JSON
// strings that return client text in SQL results.
//
// Input: a selector byte, then either the wire form of one request message
// or raw text (a register text, or bytes for a JSON string).
// Checked besides the sanitizers: the checks throw nothing but ServiceError
// STATUS_CODE_INVALID_MESSAGE; a register text passes exactly when the
// protocol's decoder reads it whole; a JSON string is valid UTF-8, has no raw
// control character, and reads back as its input when that was valid UTF-8.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "common.pb.h"
#include "database_service.pb.h"
#include "database_service/input_check.h"
#include "database_service/register_text_check.h"
#include "database_service/service_error.h"
#include "database_service/sql_result_json.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "record_check_fuzz: %s\n", what);
    std::abort();
  }
}

// Runs one check; true when the record passed.
template <typename Check>
bool Passes(Check&& check) {
  try {
    check();
    return true;
  } catch (const ServiceError& e) {
    Require(e.code() == pb::STATUS_CODE_INVALID_MESSAGE, "a check failed with another status");
    Require(e.what()[0] != '\0', "a check failed without a reason");
    return false;
  }
}

template <typename Message, typename Check>
void CheckRequest(const std::string& wire, Check&& check) {
  Message message;
  if (!message.ParseFromString(wire)) return;  // gRPC refuses it before us
  Passes([&] { check(message); });
}

void CheckRegisterText(const std::string& text) {
  const bool passed = Passes([&] { CheckRegisterListText("sensor_register_config", text); });
  bool decodes_whole = true;
  if (!text.empty()) {
    std::list<gateway_protocol::SensorRegister> registers;
    unsigned int pos = 0;
    try {
      gateway_protocol::ReadData(text, pos, registers);
      decodes_whole = pos == text.size();
    } catch (const gateway_protocol::Error&) {
      decodes_whole = false;
    }
  }
  Require(passed == decodes_whole, "the register text check disagrees with the decoder");
}

// Length of the valid UTF-8 sequence at `p`, 0 for none.
std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3F);
  }
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(p + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads back a JSON string that holds only escapes below U+0080.
std::string ReadJsonString(const std::string& json) {
  Require(json.size() >= 2 && json.front() == '"' && json.back() == '"', "not a JSON string");
  std::string text;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    Require(c >= 0x20 && c != '"', "a raw control character or quote in a JSON string");
    if (c != '\\') {
      text += static_cast<char>(c);
      continue;
    }
    Require(i + 2 < json.size(), "a JSON string ends in an escape");
    const char e = json[++i];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        text += e;
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        Require(i + 5 < json.size(), "a short \\u escape");
        int code = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = HexValue(json[i + k]);
          Require(digit >= 0, "a bad digit in a \\u escape");
          code = code * 16 + digit;
        }
        Require(code < 0x80, "a \\u escape beyond ASCII");
        text += static_cast<char>(code);
        i += 4;
        break;
      }
      default:
        Require(false, "an unknown JSON escape");
    }
  }
  return text;
}

void CheckJsonString(const std::string& text) {
  const std::string json = JsonString(text.data(), text.size());
  Require(IsUtf8(json), "a JSON string is not valid UTF-8");
  const std::string read_back = ReadJsonString(json);
  if (IsUtf8(text)) Require(read_back == text, "a JSON string does not read back");
}

}  // namespace
}  // namespace tessaro_sensor_agent

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Invalid UTF-8 in string fields is refused by the parser, which would
  // also log every time.
  google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent;
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 12) {
    case 0:
      CheckRequest<pb::PlatformDeviceMessage>(
          body, [](const auto& m) { CheckPlatformDevice(m.platform_device()); });
      break;
    case 1:
      CheckRequest<pb::ParentDeviceMessage>(
          body, [](const auto& m) { CheckParentDevice(m.parent_device()); });
      break;
    case 2:
      CheckRequest<pb::ChildDeviceMessage>(
          body, [](const auto& m) { CheckChildDevice(m.child_device()); });
      break;
    case 3:
      CheckRequest<pb::SerialNumberMessage>(
          body, [](const auto& m) { CheckSerialNumber(m.serial_number()); });
      break;
    case 4:
      CheckRequest<pb::ChildDeviceConfigMessage>(
          body, [](const auto& m) { CheckChildDeviceConfig(m.child_device_config()); });
      break;
    case 5:
      CheckRequest<pb::ChildDeviceSensorCorrectionConfigMessage>(body, [](const auto& m) {
        CheckSensorCorrectionConfig(m.child_device_sensor_correction_config());
      });
      break;
    case 6:
      CheckRequest<pb::ApplicationMessage>(body,
                                           [](const auto& m) { CheckApplicationName(m.name()); });
      break;
    case 7:
      CheckRequest<pb::ApplicationConfigMessage>(
          body, [](const auto& m) { CheckApplicationName(m.application_config().name()); });
      break;
    case 8:
      CheckRequest<pb::CurrentChildDeviceConfigMessage>(body, [](const auto& m) {
        CheckCurrentChildDeviceConfig(m.current_child_device_config());
      });
      break;
    case 9:
    case 10:
      CheckRegisterText(body);
      break;
    default:
      CheckJsonString(body);
      break;
  }
  return 0;
}
