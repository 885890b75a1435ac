// Test fixture of the default handler's run: a pseudo-terminal as the serial
// line, on whose master side the test plays the parent device; the gateway
// thread (GatewayRunner) runs DefaultGatewayHandler::Run; a fake clock that
// moves only when the test moves it, with recorded reboot requests and fake
// modem lines; the real child device set and queue; a recording database.
// The gateway thread is stopped first, then the handler goes.
#pragma once

#include <cxxabi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "database_service.pb.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/pseudo_terminal.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/process/helper_thread.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/manual_clock_system.h"

namespace tessaro_sensor_agent {

// The gateway thread of the tests: runs the handler's Run and tells how it
// ended.
class GatewayRunner final : public HelperThread {
 public:
  explicit GatewayRunner(GatewayHandler& handler) : handler_(handler) { set_name("thread-2"); }
  ~GatewayRunner() override { StopQuietly(); }

  // "returned", "cancelled" or "threw: <what>"; empty when Run has not
  // ended within `wait_milliseconds`.
  std::string WaitForEnd(int wait_milliseconds = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, std::chrono::milliseconds(wait_milliseconds),
                    [this] { return !outcome_.empty(); });
    return outcome_;
  }

 protected:
  // The catch of abi::__forced_unwind binds a reference to null by design.
  __attribute__((no_sanitize("null"))) void DoExecute() override {
    try {
      handler_.Run();
      End("returned");
    } catch (abi::__forced_unwind&) {
      End("cancelled");
      throw;
    } catch (const std::exception& e) {
      End(std::string("threw: ") + e.what());
    }
  }

 private:
  void End(std::string outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = std::move(outcome);
    ended_.notify_all();
  }

  GatewayHandler& handler_;
  std::mutex mutex_;  // guards outcome_
  std::condition_variable ended_;
  std::string outcome_;
};

class HandlerRunTest : public ::testing::Test {
 protected:
  static constexpr const char* kParentSerial = "PD000000000001";

  HandlerRunTest() {
    log.Ignore("DEBUG: sensor data queue size:");
    queue.Init(100);
    children.SetDefaultConfig(16);
    handler.set_sensor_data_message_queue(&queue);
    handler.set_child_device_set(&children);
    handler.set_database_client(&database);
    handler.set_device_file_path(pty.slave_path());
    handler.set_omit_device_power_on_sequence(true);
  }

  // Starts Run on the dummy port, or on the serial port (whose modem lines
  // are the fake's).
  void StartRun(bool dummy_device) {
    handler.set_use_dummy_device(dummy_device);
    handler.Init(toml::Value(toml::Table()));
    pty.MakeRaw();  // the dummy port leaves the line as it is
    gateway.Start(nullptr);
    // The serial port discards what came before it was open.
    ASSERT_TRUE(log.WaitFor("DEBUG: intr-th: Start"));
  }

  // The parent device sends a request line.
  void Send(unsigned char sequence_number, gateway_protocol::MessageType type,
            const std::string& payload_text = "") {
    SendBytes(":" + gateway_protocol::RequestLine(sequence_number, type, payload_text) + "\r");
  }
  // Unlike PseudoTerminal::Send, does not wait to see the bytes arrive: the
  // gateway thread may have taken them already.
  void SendBytes(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(pty.master(), bytes.data(), bytes.size()));
  }
  template <typename Payload>
  void Send(unsigned char sequence_number, gateway_protocol::MessageType type,
            const Payload& payload) {
    Send(sequence_number, type, gateway_protocol::PayloadText(payload));
  }

  // The message text of the next reply line (CRC checked), or a text that
  // says what went wrong.
  std::string NextReply(int wait_milliseconds = 3000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_milliseconds);
    std::size_t end;
    while ((end = received_.find('\r')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{pty.master(), POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return "no reply";
      }
      char chunk[512];
      const ssize_t count = read(pty.master(), chunk, sizeof chunk);
      if (count <= 0) return "no reply";
      received_.append(chunk, static_cast<std::size_t>(count));
    }
    const std::string line = received_.substr(0, end + 1);
    received_.erase(0, end + 1);
    return gateway_protocol::MessageTexts({line}).front();
  }

  // The reply text the agent should send.
  static std::string Reply(unsigned char sequence_number, unsigned char request,
                           unsigned char child_number, gateway_protocol::MessageType type,
                           const std::string& payload_text = "") {
    return gateway_protocol::MessageText(sequence_number, request, child_number, type) +
           payload_text;
  }
  static std::string Ack(unsigned char sequence_number, unsigned char request = 0,
                         unsigned char child_number = 0) {
    return Reply(sequence_number, request, child_number, gateway_protocol::MessageType::kAck);
  }

  // The parent device connects and ends its initialisation sequence with
  // the child number list (sequence numbers 1 and 2).
  void Connect() {
    Send(1, gateway_protocol::MessageType::kParentDeviceInfo, ParentInfo(kParentSerial));
    ASSERT_EQ(Ack(1), NextReply());
    Send(2, gateway_protocol::MessageType::kChildNumberListRequest);
    ASSERT_EQ(Reply(2, 0, 0, gateway_protocol::MessageType::kChildNumberListReply,
                    gateway_protocol::PayloadText(children.GetChildNumberListPayload())),
              NextReply());
    // The endpoint tells the handler once the reply has gone out.
    for (int i = 0; i < 2500 && !handler.initialization_sequence_ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(handler.initialization_sequence_ended());
  }

  void PushPendingConfig(unsigned char child_number) {
    tessaro_sensor_grpc_service::ChildDeviceConfig config;
    config.set_child_number(child_number);
    config.set_interval_of_measurement(600);
    children.PushPendingConfig(config);
  }

  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  gateway_protocol::PseudoTerminal pty;
  SensorDataMessageQueue queue;
  ChildDeviceSet children;
  CallRecordingDatabase database;
  DefaultGatewayHandler handler;
  GatewayRunner gateway{handler};

 private:
  std::string received_;
};

}  // namespace tessaro_sensor_agent
