// Test helpers of the gateway handler: a database writer that records the
// calls (thread-safe, the gateway thread writes while the test reads), a log
// watch that waits for lines, the queue's contents, and builders of
// payloads and registers.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/devices/child_device.h"
#include "device_gateway/devices/database_record_writer.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/testing/log_lines.h"

namespace tessaro_sensor_agent {

// Records each call as a short text: "parent <serial>", "child <serial>
// online", "config <id> state <n>".
class CallRecordingDatabase final : public DatabaseRecordWriter {
 public:
  void SetPlatformDevice(const std::string& serial_number) override {
    Record("platform " + serial_number);
  }
  void SetParentDevice(const gateway_protocol::ParentDeviceInfoPayload& payload) override {
    Record("parent " + payload.serial_number);
  }
  void SetChildDevice(const gateway_protocol::ChildDeviceJoinedPayload& payload,
                      bool online) override {
    Record("child " + payload.serial_number + (online ? " online" : " offline"));
  }
  void SetCurrentChildDeviceConfig(const ChildDevice& device) override {
    char text[64];
    snprintf(text, sizeof text, "config %08X state %u", device.config_id(), device.next_state());
    Record(text);
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;  // guards calls_
  std::vector<std::string> calls_;
};

// Collects the log as "LEVEL: text" lines and waits for lines to appear.
class LogWatch {
 public:
  // Every line so far.
  const std::vector<std::string>& lines() {
    Collect();
    return lines_;
  }
  // Lines that arrived since the last call of Fresh.
  std::vector<std::string> Fresh() {
    Collect();
    std::vector<std::string> fresh(lines_.begin() + static_cast<long>(fresh_from_), lines_.end());
    fresh_from_ = lines_.size();
    return fresh;
  }
  // Waits (for real, with a deadline) until `line` has been logged `count`
  // times in all.
  bool WaitFor(const std::string& line, size_t count = 1, int wait_milliseconds = 5000) {
    return WaitUntil([&] { return Count(line) >= count; }, wait_milliseconds);
  }
  // The same for lines that start with `prefix` (the rest of a line
  // carries a source line number or a system's text).
  bool WaitForStartingWith(const std::string& prefix, size_t count = 1,
                           int wait_milliseconds = 5000) {
    return WaitUntil([&] { return CountStartingWith(prefix) >= count; }, wait_milliseconds);
  }
  size_t CountStartingWith(const std::string& prefix) {
    Collect();
    size_t count = 0;
    for (const std::string& each : lines_) count += each.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }
  // Lines that start with `prefix` (other parts' chatter) are not kept.
  void Ignore(std::string prefix) { ignored_.push_back(std::move(prefix)); }
  size_t Count(const std::string& line) {
    Collect();
    size_t count = 0;
    for (const std::string& each : lines_) count += each == line ? 1 : 0;
    return count;
  }

 private:
  template <typename Done>
  bool WaitUntil(Done&& done, int wait_milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_milliseconds);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void Collect() {
    for (std::string& line : log_.Take()) {
      bool ignored = false;
      for (const std::string& prefix : ignored_) ignored = ignored || line.rfind(prefix, 0) == 0;
      if (!ignored) lines_.push_back(std::move(line));
    }
  }

  LogLines log_;
  std::vector<std::string> ignored_;
  std::vector<std::string> lines_;
  size_t fresh_from_ = 0;
};

// Everything in the queue, oldest first; the queue is empty afterwards.
inline std::vector<SensorDataMessagePtr> TakeQueued(SensorDataMessageQueue& queue) {
  std::vector<SensorDataMessagePtr> messages;
  PthreadMutexGuard guard(queue.mutex());
  while (SensorDataMessagePtr message = queue.PopFront()) messages.push_back(message);
  return messages;
}

inline gateway_protocol::SensorRegister Register(unsigned short id, unsigned char event_id,
                                                 const std::string& value) {
  gateway_protocol::SensorRegister reg;
  reg.id = id;
  reg.event_id = event_id;
  reg.value.assign(value.begin(), value.end());
  return reg;
}

// The child device's own registers and one of a sensor without proxy.
inline gateway_protocol::SensorRegister RssiRegister(const std::string& value) {
  return Register(0x0000, 0xFF, value);
}
inline gateway_protocol::SensorRegister BatteryRegister(const std::string& centivolts) {
  return Register(0x0000, 0x02, "0000" + centivolts);
}
inline gateway_protocol::SensorRegister RawRegister(const std::string& value) {
  return Register(0x0009, 0x00, value);
}
// A child device event that no conversion knows: converting it fails.
inline gateway_protocol::SensorRegister BrokenRegister() { return Register(0x0000, 0x07, ""); }

inline gateway_protocol::SensorDataPayload SensorDataPart(
    unsigned char node_id, unsigned char flags, long long unix_time,
    std::list<gateway_protocol::SensorRegister> registers) {
  gateway_protocol::SensorDataPayload payload;
  payload.node_id = node_id;
  payload.flags = flags;
  payload.unix_time = unix_time;
  payload.registers = std::move(registers);
  return payload;
}

inline gateway_protocol::ChildDeviceJoinedPayload Joined(unsigned char node_id,
                                                         const std::string& serial_number,
                                                         unsigned char child_number,
                                                         unsigned char repeater_child_number = 0) {
  gateway_protocol::ChildDeviceJoinedPayload payload;
  payload.node_id = node_id;
  payload.serial_number = serial_number;
  payload.firmware_version_major = 1;
  payload.firmware_version_minor = 2;
  payload.child_number = child_number;
  payload.repeater_child_number = repeater_child_number;
  return payload;
}

inline gateway_protocol::ParentDeviceInfoPayload ParentInfo(const std::string& serial_number) {
  gateway_protocol::ParentDeviceInfoPayload payload;
  payload.protocol_version = 2;
  payload.firmware_version_major = 3;
  payload.firmware_version_minor = 4;
  payload.pan_id = 0xABCD;
  payload.channel_group_number = 5;
  payload.serial_number = serial_number;
  return payload;
}

}  // namespace tessaro_sensor_agent
