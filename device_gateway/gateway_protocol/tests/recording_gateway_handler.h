// Test helper: a GatewayHandler that records every call by the name of its
// message kind ("TimeInfoRequest", "Prepare SensorData", ...), fills each
// UnsentData with a chosen value, returns chosen reply payloads, and throws
// whatever a test asks for from a chosen call.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/gateway_handler.h"

namespace tessaro_sensor_agent::gateway_protocol {

// Except for Init, Run and Shutdown, which do nothing and leave no entry, the overrides go through
// Record, so logging, the preset UnsentData and the requested failure share one path. A "Shutdown"
// entry therefore stands for the parent device's message, not for a call of the Shutdown method.
// Nothing here takes a lock, so calls and inspection must not overlap on different threads.
class RecordingGatewayHandler : public GatewayHandler {
 public:
  struct Call {
    std::string name;
    unsigned char sequence_number;
  };

  // What every message operation puts into its UnsentData.
  UnsentData unsent;
  // The three reply payloads are returned by copy and do not depend on the request; a test sets
  // them before the call and they stay until it changes them.
  TimeInfoReplyPayload time_info;
  ChildNumberListReplyPayload child_numbers;
  ChildDeviceConfigReplyPayload child_config;
  // What the sensor data operations saw.
  std::vector<SensorDataPayload> sensor_data;

  // Makes the call named `name` throw `error` (after it was recorded).
  template <typename Exception>
  void FailOn(const std::string& name, const Exception& error) {
    // One failure is held at a time: a second FailOn replaces the first. It is not cleared after
    // it was thrown, so each later call of that name throws again.
    fail_on_ = name;
    // The copy has the static type Exception; an error passed through a reference to its base
    // class would be sliced to that base.
    failure_ = std::make_exception_ptr(error);
  }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (const Call& call : calls_) names.push_back(call.name);
    return names;
  }

  void Init(const toml::Value&) override {}
  void Run() override {}
  void Shutdown() override {}

  void Handle(const MessageHeader& h, const InterruptPayload&, UnsentData& u) override {
    Record("Interrupt", h, u);
  }
  void Handle(const MessageHeader& h, const ShutdownPayload&, UnsentData& u) override {
    Record("Shutdown", h, u);
  }
  void Handle(const MessageHeader& h, const ParentDeviceInfoPayload&, UnsentData& u) override {
    Record("ParentDeviceInfo", h, u);
  }
  void Handle(const MessageHeader& h, const ParentDeviceLoggingRequestPayload&,
              UnsentData& u) override {
    Record("ParentDeviceLoggingRequest", h, u);
  }
  TimeInfoReplyPayload Handle(const MessageHeader& h, const TimeInfoRequestPayload&,
                              UnsentData& u) override {
    // When Record throws, the return below is not reached and the caller gets no reply payload.
    Record("TimeInfoRequest", h, u);
    return time_info;
  }
  ChildNumberListReplyPayload Handle(const MessageHeader& h, const ChildNumberListRequestPayload&,
                                     UnsentData& u) override {
    Record("ChildNumberListRequest", h, u);
    return child_numbers;
  }
  ChildDeviceConfigReplyPayload Handle(const MessageHeader& h,
                                       const ChildDeviceConfigRequestPayload&,
                                       UnsentData& u) override {
    Record("ChildDeviceConfigRequest", h, u);
    return child_config;
  }
  void Handle(const MessageHeader& h, const ParentDeviceAcceptedChildDeviceConfigPayload&,
              UnsentData& u) override {
    Record("ParentDeviceAcceptedChildDeviceConfig", h, u);
  }
  void Handle(const MessageHeader& h, const ChildDeviceAcceptedConfigPayload&,
              UnsentData& u) override {
    Record("ChildDeviceAcceptedConfig", h, u);
  }
  void Handle(const MessageHeader& h, const ChildDeviceJoinedPayload&, UnsentData& u) override {
    Record("ChildDeviceJoined", h, u);
  }
  void Handle(const MessageHeader& h, const ChildDeviceOfflinedPayload&, UnsentData& u) override {
    Record("ChildDeviceOfflined", h, u);
  }
  void Handle(const MessageHeader& h, const ChildDeviceErrorPayload&, UnsentData& u) override {
    Record("ChildDeviceError", h, u);
  }
  void Handle(const MessageHeader& h, const ChildDeviceLoggingRequestPayload&,
              UnsentData& u) override {
    Record("ChildDeviceLoggingRequest", h, u);
  }
  void Handle(const MessageHeader& h, const ChildDeviceStatePayload&, UnsentData& u) override {
    Record("ChildDeviceState", h, u);
  }
  void Prepare(const MessageHeader& h, const SensorDataPayload& payload, UnsentData& u) override {
    // Stored before Record, so the payload is kept even when a test makes "Prepare SensorData"
    // throw.
    sensor_data.push_back(payload);
    Record("Prepare SensorData", h, u);
  }
  void Handle(const MessageHeader& h, const SensorDataPayload&) override {
    // This overload has no UnsentData to fill, so a local one takes the value and is dropped. The
    // payload is not stored again: sensor_data grows by one for each Prepare, not for each Handle.
    UnsentData ignored;
    Record("SensorData", h, ignored);
  }

  void InitializationSequenceStarted() override {
    UnsentData ignored;
    // The callback brings no header, so the entry carries the sequence number of a
    // default-constructed one.
    Record("InitializationSequenceStarted", MessageHeader(), ignored);
  }
  void InitializationSequenceEnded() override {
    UnsentData ignored;
    Record("InitializationSequenceEnded", MessageHeader(), ignored);
  }

 private:
  void Record(const char* name, const MessageHeader& header, UnsentData& u) {
    // The call goes in before the check, so a marker directly follows the call it belongs to: a
    // TimeInfoRequest handed over with request 1 gives "TimeInfoRequest", then "UnsentData not
    // zeroed".
    calls_.push_back({name, header.sequence_number});
    // The endpoint hands over a zeroed record; anything else is a fault.
    if (u.request != 0 || u.child_number != 0) calls_.push_back({"UnsentData not zeroed", 0});
    // Assigned before the throw, so the caller's record holds the chosen values even when the call
    // fails.
    u = unsent;
    // The whole name is compared as text: FailOn("SensorData", ...) does not affect "Prepare
    // SensorData". Until FailOn is called, failure_ is null and nothing is thrown.
    if (failure_ && fail_on_ == name) std::rethrow_exception(failure_);
  }

  std::vector<Call> calls_;
  std::string fail_on_;
  std::exception_ptr failure_;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
