// Test helper: plays the parent device on the master side of a
// pseudo-terminal whose slave the agent opens as its dummy device: sends
// framed request lines and reads the agent's replies, with deadlines.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/pseudo_terminal.h"

namespace tessaro_sensor_agent {

class ParentDevicePlayer {
 public:
  ParentDevicePlayer() { terminal_.MakeRaw(); }

  const std::string& device_path() const { return terminal_.slave_path(); }

  // Sends one request and returns the message text of the agent's reply
  // (its CRC checked), or "" when none came within `milliseconds`.
  template <typename Payload>
  std::string Exchange(unsigned char sequence_number, gateway_protocol::MessageType type,
                       const Payload& payload, int milliseconds = 5000) {
    return Exchange(sequence_number, type, gateway_protocol::PayloadText(payload), milliseconds);
  }
  std::string Exchange(unsigned char sequence_number, gateway_protocol::MessageType type,
                       const std::string& payload_text = "", int milliseconds = 5000) {
    terminal_.Send(":" + gateway_protocol::RequestLine(sequence_number, type, payload_text) + "\r");
    return NextReply(milliseconds);
  }
  // Sends `bytes` as they are (damaged lines, noise), and does not wait to
  // see them arrive: the agent may have taken them already. False when the
  // write failed.
  bool SendBytes(const std::string& bytes) {
    return write(terminal_.master(), bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The device goes away (a USB adapter pulled): the agent's side of the
  // terminal hangs up, and its reads and writes fail.
  void HangUp() { terminal_.CloseDevice(); }
  // Sends one request line the same way and takes no reply.
  bool Send(unsigned char sequence_number, gateway_protocol::MessageType type,
            const std::string& payload_text = "") {
    return SendBytes(":" + gateway_protocol::RequestLine(sequence_number, type, payload_text) +
                     "\r");
  }

 private:
  std::string NextReply(int milliseconds) {
    for (int round = 0; round < 2 && received_.find('\r') == std::string::npos; ++round) {
      received_ += terminal_.Received(milliseconds);
    }
    const size_t end = received_.find('\r');
    if (end == std::string::npos) return "";
    const std::string line = received_.substr(0, end + 1);
    received_.erase(0, end + 1);
    return gateway_protocol::MessageTexts({line}).front();
  }

  gateway_protocol::PseudoTerminal terminal_;
  std::string received_;  // bytes after the last reply taken
};

}  // namespace tessaro_sensor_agent
