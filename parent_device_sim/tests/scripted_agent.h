// Test helper: the agent's side of the line, scripted by a test. It opens
// the pseudo-terminal slave that the simulator printed, reads the parent
// device's requests through the protocol library (CRC check and decoding)
// and answers them as the test says. Every read has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device_proxy.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "parent_device_sim/line_assembler.h"
#include "parent_device_sim/tests/simulator_process.h"

namespace tessaro_sensor_agent::parent_device_sim {

namespace gp = gateway_protocol;

// The agent's end of the pseudo-terminal as an IOPort: ReadLine returns a
// line that WaitLine found; WriteLine writes ":", the text and CR.
class AgentSidePort : public gp::IOPort {
 public:
  explicit AgentSidePort(const std::string& path) : path_(path) { Open(); }
  ~AgentSidePort() override { Close(); }

  void Open() { fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    lines_.clear();
    assembler_.Clear();
  }
  bool IsOpen() const { return fd_ >= 0; }

  // True when a line is waiting, reading for up to `timeout_ms`.
  bool WaitLine(int timeout_ms) {
    const long long end = MonotonicMilliseconds() + timeout_ms;
    while (lines_.empty()) {
      const long long left = end - MonotonicMilliseconds();
      if (left <= 0 || fd_ < 0) return false;
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t count = read(fd_, chunk, sizeof chunk);
      if (count <= 0) continue;
      raw_.append(chunk, static_cast<std::size_t>(count));
      assembler_.Feed(chunk, static_cast<std::size_t>(count), lines_);
    }
    return true;
  }

  std::string ReadLine() override {
    if (!pushed_back_.empty()) {
      std::string line = std::move(pushed_back_);
      pushed_back_.clear();
      return line;
    }
    if (lines_.empty()) throw std::logic_error("AgentSidePort: no line");
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  void WriteLine(const std::string& text) override {
    const std::string line = ":" + text + "\r";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("AgentSidePort: write failed");
    }
  }

  // Makes the next ReadLine return `line` (to run a raw line through the
  // library's CRC check).
  void PushBack(const std::string& line) { pushed_back_ = line; }
  // Every byte read so far.
  const std::string& raw() const { return raw_; }

 private:
  std::string path_;
  int fd_ = -1;
  LineAssembler assembler_;
  std::deque<std::string> lines_;
  std::string pushed_back_;
  std::string raw_;
};

// One request of the parent device as the agent received it.
struct Request {
  gp::MessageHeader header;
  std::string text;  // message text without the CRC field
  unsigned int payload_pos = 0;
  bool crc_ok = true;
  gp::MessageType type() const { return header.message_type; }
};

template <typename Payload>
Payload DecodePayload(const Request& request) {
  Payload payload;
  unsigned int pos = request.payload_pos;
  ReadData(request.text, pos, payload);
  return payload;
}

// The agent's default configuration of a child with the given interval, as
// the agent's own proxy writes it.
inline std::list<gp::SensorRegister> ConfigurationWithInterval(unsigned int interval_ms) {
  gp::ChildDeviceProxy proxy;
  proxy.SetDefaultConfigurationAll();
  proxy.set_interval_of_measurement(interval_ms);
  return proxy.GetConfigurationList();
}

class ScriptedAgent {
 public:
  explicit ScriptedAgent(const std::string& path) : port_(path) {}

  AgentSidePort& port() { return port_; }

  // The next request, or none within `timeout_ms`. A damaged line comes
  // back with crc_ok false (and the text before its CRC field).
  std::optional<Request> Next(int timeout_ms) {
    if (!port_.WaitLine(timeout_ms)) return std::nullopt;
    const std::string raw = port_.ReadLine();
    Request request;
    port_.PushBack(raw);
    try {
      request.text = port_.ReadLineCrc();
    } catch (const gp::CrcError&) {
      request.crc_ok = false;
      request.text = raw.substr(0, raw.size() - 4);
    } catch (const gp::MalformedLineError&) {
      // Garbled by noise: the simulator's junk holds no hexadecimal digit,
      // so the digits are the line it meant to send.
      request.crc_ok = false;
      std::string digits;
      for (const char c : raw) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
      }
      request.text = digits.substr(0, digits.size() - 4);
    }
    ReadData(request.text, request.payload_pos, request.header);
    return request;
  }

  void Reply(const Request& request, gp::MessageType type, const std::string& payload,
             gp::UnsentData unsent = {}) {
    gp::MessageHeader header;
    header.sequence_number = request.header.sequence_number;
    header.request = unsent.request;
    header.child_number = unsent.child_number;
    header.message_type = type;
    std::string text;
    WriteData(text, header);
    port_.WriteLineCrc(text + payload);
  }

  void Ack(const Request& request, gp::UnsentData unsent = {}) {
    Reply(request, gp::MessageType::kAck, "", unsent);
  }

  // A Nack as the agent sends it for a damaged line: with the sequence
  // number of the last good line.
  void Nack(unsigned char sequence_number, unsigned char reason) {
    Request last;
    last.header.sequence_number = sequence_number;
    gp::NackPayload nack;
    nack.reason = reason;
    std::string payload;
    WriteData(payload, nack);
    Reply(last, gp::MessageType::kNack, payload);
  }

  // Answers as the agent would: the time, the child number list, a
  // configuration with configuration ID (child << 16) | 1, an Ack for the
  // rest.
  void Serve(const Request& request, gp::UnsentData unsent = {}) {
    std::string payload;
    switch (request.type()) {
      case gp::MessageType::kTimeInfoRequest: {
        gp::TimeInfoReplyPayload time;
        time.unix_time = static_cast<long long>(::time(nullptr));
        WriteData(payload, time);
        Reply(request, gp::MessageType::kTimeInfoReply, payload, unsent);
        return;
      }
      case gp::MessageType::kChildNumberListRequest: {
        gp::ChildNumberListReplyPayload list;
        for (int child : child_numbers) list.child_numbers |= 1ULL << (child - 1);
        WriteData(payload, list);
        Reply(request, gp::MessageType::kChildNumberListReply, payload, unsent);
        return;
      }
      case gp::MessageType::kChildDeviceConfigRequest: {
        const auto asked = DecodePayload<gp::ChildDeviceConfigRequestPayload>(request);
        gp::ChildDeviceConfigReplyPayload configuration;
        configuration.child_number = asked.child_number;
        configuration.config_id = (static_cast<unsigned int>(asked.child_number) << 16) | 1;
        configuration.registers = ConfigurationWithInterval(interval_ms);
        WriteData(payload, configuration);
        Reply(request, gp::MessageType::kChildDeviceConfigReply, payload, unsent);
        return;
      }
      default:
        Ack(request, unsent);
    }
  }

  // Serves requests until one satisfies `wanted` (returned unanswered), or
  // none within `timeout_ms`. Damaged lines are skipped unanswered.
  std::optional<Request> ServeUntil(const std::function<bool(const Request&)>& wanted,
                                    int timeout_ms) {
    const long long end = MonotonicMilliseconds() + timeout_ms;
    while (true) {
      const long long left = end - MonotonicMilliseconds();
      if (left <= 0) return std::nullopt;
      std::optional<Request> request = Next(static_cast<int>(left));
      if (!request) return std::nullopt;
      if (!request->crc_ok) continue;
      if (wanted(*request)) return request;
      served.push_back(*request);
      Serve(*request);
    }
  }

  std::optional<Request> ServeUntilType(gp::MessageType type, int timeout_ms) {
    return ServeUntil([type](const Request& r) { return r.type() == type; }, timeout_ms);
  }

  // Serves everything for `duration_ms`.
  void ServeFor(int duration_ms) {
    ServeUntil([](const Request&) { return false; }, duration_ms);
  }

  // What the agent lists and configures.
  std::vector<int> child_numbers{1, 2, 3, 4};
  unsigned int interval_ms = 180000;
  // Every request served so far, in order.
  std::vector<Request> served;

 private:
  AgentSidePort port_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
