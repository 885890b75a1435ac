// Every decoder against random, mutated and truncated texts: each either
// succeeds within the text or throws Error; none reads past the end.
//
// Reading past the end is detected two ways: texts held in std::vector<char>
// are allocated to their exact size, so AddressSanitizer sees any stray
// read; texts held in std::string are followed in memory by the terminating
// NUL (never part of a generated text), so a stray read would surface as
// "not hex character: '\0'" or as a position beyond the end.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/payloads.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using Decoder = std::function<void(const std::string&, unsigned int&)>;

template <typename Record>
Decoder DecoderOf() {
  return [](const std::string& text, unsigned int& pos) {
    Record record;
    ReadData(text, pos, record);
  };
}

Decoder VectorDecoder() {
  return [](const std::string& text, unsigned int& pos) {
    const std::vector<char> chars(text.begin(), text.end());
    unsigned long long u64;
    short s16;
    std::string value;
    std::vector<char> block;
    ReadData(chars, pos, s16);
    ReadData(chars, pos, 3, value);
    ReadData(chars, pos, 5, block);
    ReadData(chars, pos, u64);
  };
}

Decoder StringFieldDecoder() {
  return [](const std::string& text, unsigned int& pos) {
    std::vector<char> block;
    ReadInt8(text, pos);
    ReadSerialNumber(text, pos);
    ReadData(text, pos, 7, block);
    ReadString(text, pos, 2);
  };
}

// A well-formed sample of each message body, to mutate and cut.
std::vector<std::string> Samples() {
  std::vector<std::string> samples;
  auto add = [&](const auto& record) {
    std::string text;
    WriteData(text, record);
    samples.push_back(text);
  };
  SensorRegister reg{0x0003, 0, {'0', '1', '0', '2', '0', '3', '0', '4'}};
  add(SensorDataPayload{1, 3, 100000000, {reg, reg, reg}});
  add(ChildDeviceConfigReplyPayload{2, 0x20001, {reg, reg}});
  add(ChildDeviceJoinedPayload{1, NodeType::kSensor, 4, "ABCDEFGHIJKLMN", 1, 2, 3, {}});
  add(ChildDeviceJoinedPayload{1, NodeType::kRepeater, 0, "ABCDEFGHIJKLMN", 1, 2, 3, {}});
  add(ChildDeviceStatePayload{3, 9, 1, -70, -2, 100000000, 1, 2});
  add(ParentDeviceInfoPayload{2, 1, 0, 0x1234, 5, "ABCDEFGHIJKLMN"});
  add(ChildNumberListReplyPayload{0, 0x8000000000000005ULL});
  samples.push_back(
      "0B0400"
      "0100000100"
      "FF0300FF");  // a joined option area of odd sizes
  return samples;
}

const char kAlphabet[] = "0123456789ABCDEFabcdef0123456789G: \n\x7f\x80";

std::string RandomText(std::mt19937& random, std::size_t max_length) {
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  // Mostly digits, so that decoders get deep into their records.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::uniform_int_distribution<int> digit_only(0, 9);
  std::string text(length(random), '0');
  for (char& c : text) {
    c = kAlphabet[digit_only(random) != 0 ? pick(random) % 22 : pick(random)];
  }
  return text;
}

std::string Mutate(std::mt19937& random, std::string text) {
  std::uniform_int_distribution<int> edits(1, 4);
  for (int i = edits(random); i > 0 && !text.empty(); --i) {
    std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
    text[at(random)] = RandomText(random, 1).append("0")[0];
  }
  std::uniform_int_distribution<std::size_t> cut(0, text.size());
  return text.substr(0, cut(random));
}

void ExpectOnlyErrorOrCleanResult(const Decoder& decode, const std::string& text) {
  ASSERT_EQ(text.find('\0'), std::string::npos);
  for (unsigned int start : {0U, 1U, 8U}) {
    unsigned int pos = start;
    try {
      decode(text, pos);
      ASSERT_LE(pos, text.size()) << "'" << text << "' from " << start;
    } catch (const Error& e) {
      ASSERT_NE(std::string(e.what()), std::string("not hex character: '") + '\0' + "'")
          << "'" << text << "' from " << start;
    }
    // Any other exception type fails the test on its own.
  }
}

TEST(DecoderRobustnessTest, EveryDecoderThrowsOnlyErrorAndStaysInsideTheText) {
  const std::vector<std::pair<const char*, Decoder>> decoders = {
      {"MessageHeader", DecoderOf<MessageHeader>()},
      {"Nack", DecoderOf<NackPayload>()},
      {"ParentDeviceInfo", DecoderOf<ParentDeviceInfoPayload>()},
      {"ParentDeviceLoggingRequest", DecoderOf<ParentDeviceLoggingRequestPayload>()},
      {"TimeInfoReply", DecoderOf<TimeInfoReplyPayload>()},
      {"ChildNumberListReply", DecoderOf<ChildNumberListReplyPayload>()},
      {"ChildDeviceConfigRequest", DecoderOf<ChildDeviceConfigRequestPayload>()},
      {"ChildDeviceConfigReply", DecoderOf<ChildDeviceConfigReplyPayload>()},
      {"ParentDeviceAccepted", DecoderOf<ParentDeviceAcceptedChildDeviceConfigPayload>()},
      {"ChildDeviceAcceptedConfig", DecoderOf<ChildDeviceAcceptedConfigPayload>()},
      {"ChildDeviceJoined", DecoderOf<ChildDeviceJoinedPayload>()},
      {"ChildDeviceOfflined", DecoderOf<ChildDeviceOfflinedPayload>()},
      {"ChildDeviceError", DecoderOf<ChildDeviceErrorPayload>()},
      {"ChildDeviceLoggingRequest", DecoderOf<ChildDeviceLoggingRequestPayload>()},
      {"ChildDeviceState", DecoderOf<ChildDeviceStatePayload>()},
      {"SensorData", DecoderOf<SensorDataPayload>()},
      {"RegisterList", DecoderOf<std::list<SensorRegister>>()},
      {"CharVectorFields", VectorDecoder()},
      {"StringFields", StringFieldDecoder()},
  };
  const std::vector<std::string> samples = Samples();
  std::mt19937 random(20240601);
  for (const auto& [name, decode] : decoders) {
    SCOPED_TRACE(name);
    for (const std::string& sample : samples) {
      for (std::size_t length = 0; length <= sample.size(); ++length) {
        ExpectOnlyErrorOrCleanResult(decode, sample.substr(0, length));
      }
      for (int i = 0; i < 200; ++i) {
        ExpectOnlyErrorOrCleanResult(decode, Mutate(random, sample));
      }
      if (HasFatalFailure()) return;
    }
    for (int i = 0; i < 1000; ++i) {
      ExpectOnlyErrorOrCleanResult(decode, RandomText(random, 120));
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
