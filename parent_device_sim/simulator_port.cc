/*
 * Hands received lines to the protocol library and frames its outgoing lines into one byte buffer,
 * damaging some on the way. Neither direction waits: ReadLine takes the front of input_, WriteLine
 * appends to output_, and the owner fills and drains them.
 */
#include "parent_device_sim/simulator_port.h"

#include <stdexcept>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::MessageHeader;
using gateway_protocol::MessageType;

// Only the header is parsed. A line whose header cannot be read counts as something else, so
// WriteLine may damage it.
bool IsParentDeviceInfo(const std::string& line) {
  MessageHeader header;
  unsigned int pos = 0;
  try {
    ReadData(line, pos, header);
  } catch (const gateway_protocol::Error&) {
    return false;
  }
  return header.message_type == MessageType::kParentDeviceInfo;
}

}  // namespace

std::string SimulatorPort::ReadLine() {
  if (input_.empty()) throw std::logic_error("SimulatorPort::ReadLine(): no line received");
  std::string line = std::move(input_.front());
  input_.pop_front();
  return line;
}

void SimulatorPort::WriteLine(const std::string& text) {
  std::string line = text;
  // The introduction is never damaged: the agent waits for it, but the
  // parent device sends it again only after a while.
  if (faults_ != nullptr && !IsParentDeviceInfo(line)) {
    // A line suffers at most one fault, as noise is only tried when the CRC was left alone. Junk
    // returned by MaybeNoise lands before the ":" that starts the line.
    if (faults_->MaybeDamageCrc(line)) {
      WriteLog(LogLevel::kInfo, "fault: damaged the CRC of ':%s'", line.c_str());
    } else {
      bool garbled = false;
      output_ += faults_->MaybeNoise(line, garbled);
      if (garbled) WriteLog(LogLevel::kInfo, "fault: garbled the line ':%s'", line.c_str());
    }
  }
  output_ += ':';
  output_ += line;
  output_ += '\r';
}

}  // namespace tessaro_sensor_agent::parent_device_sim
