// DefaultGatewayHandler: the frame of the message operations and the
// messages about the parent device and the conversation itself.
#include <exception>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/database_record_writer.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/value_conversion.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

using namespace gateway_protocol;  // NOLINT: the message and payload records

// The request is saved before PrepareHandler overwrites it. FinishHandler needs the value that
// came in, not the one being announced.
DefaultGatewayHandler::Frame::Frame(DefaultGatewayHandler& handler, UnsentData& unsent)
    : handler_(handler), request_passed_in_(unsent.request) {
  handler_.PrepareHandler(unsent);
}

DefaultGatewayHandler::Frame::~Frame() {
  // Runs while an exception (a cancellation, too) may be unwinding: nothing
  // may throw or act on a cancellation here.
  System& system = GetSystem();
  // Keeps the previous state so that the end of the destructor restores it; a thread that had
  // cancellation disabled already stays that way.
  const bool cancel_enabled = system.SetCancelState(false);
  try {
    handler_.FinishHandler(request_passed_in_);
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "failed to finish the handler: %s", e.what());
  }
  system.SetCancelState(cancel_enabled);
}

// Chooses the one thing to announce. A shutdown goes before a pending configuration, and until the
// initialisation sequence has ended nothing is announced. The child number is nonzero only beside
// a configuration request.
void DefaultGatewayHandler::PrepareHandler(UnsentData& unsent) {
  if (interrupt_thread_ != nullptr) interrupt_thread_->MarkBusy();
  // Cleared first because the caller's record still holds the earlier values, and the early return
  // below must leave nothing announced.
  unsent.request = kUnsentNothing;
  unsent.child_number = 0;
  if (!initialization_sequence_ended_.load()) return;
  if (shutdown_requested_.load()) {
    unsent.request = kUnsentShutdown;
  } else if (children().HasPendingConfig()) {
    // Only this thread removes pending entries, so the first one is still
    // there.
    unsent.request = kUnsentChildDeviceConfig;
    unsent.child_number = children().GetChildNumberOfFirstPendingConfig();
  }
}

// MarkBusy runs even during the initialisation sequence, but MarkIdle does not, so the interrupt
// thread stays marked busy until a message finishes after that sequence.
void DefaultGatewayHandler::FinishHandler(unsigned char request_passed_in) {
  if (!initialization_sequence_ended_.load()) return;
  // With 1, 2 or 3 passed in, the busy mark outlasts this message and a later one has to clear it.
  if (request_passed_in >= 1 && request_passed_in <= 3) return;
  if (interrupt_thread_ != nullptr) interrupt_thread_->MarkIdle();
}

// Turns a handler that was never given a child device set into a logic_error, so callers can use
// the reference without a null check.
ChildDeviceSet& DefaultGatewayHandler::children() const {
  ChildDeviceSet* set = child_device_set();
  if (set == nullptr) {
    throw std::logic_error("tessaro_sensor_agent::DefaultGatewayHandler: no child device set");
  }
  return *set;
}

// Same rule as children(): a missing writer throws at the point of use.
DatabaseRecordWriter& DefaultGatewayHandler::database() const {
  DatabaseRecordWriter* client = database_client();
  if (client == nullptr) {
    throw std::logic_error("tessaro_sensor_agent::DefaultGatewayHandler: no database client");
  }
  return *client;
}

void DefaultGatewayHandler::Handle(const MessageHeader& header, const InterruptPayload& payload,
                                   UnsentData& unsent) {
  // The frame is the whole work here: it fills `unsent` with what there is to announce.
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header, const ShutdownPayload& payload,
                                   UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  WriteLog(LogLevel::kNotice, "[PARENT] Going to shut down.");
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ParentDeviceInfoPayload& payload, UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  // A second introduction on one connection: the parent device restarted.
  if (parent_information_received_) throw ParentDeviceHangUp("");
  // The flag below is set only once this call has returned. If it throws, the next introduction is
  // still treated as the first.
  database().SetParentDevice(payload);
  parent_information_received_ = true;
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ParentDeviceLoggingRequestPayload& payload,
                                   UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  const std::string time_text = LocalTimeText(payload.unix_time);
  WriteLog(ConvertValueToLogLevel(payload.log_level),
           "[PARENT][%s] Main: 0x%02X, Sub1: 0x%02X, Sub2: 0x%02X", time_text.c_str(),
           static_cast<unsigned int>(payload.main_code),
           static_cast<unsigned int>(payload.subcode1),
           static_cast<unsigned int>(payload.subcode2));
}

TimeInfoReplyPayload DefaultGatewayHandler::Handle(const MessageHeader& header,
                                                   const TimeInfoRequestPayload& payload,
                                                   UnsentData& unsent) {
  // The watchdog is fed and the request time stamped before the frame opens, so a failure in the
  // later steps cannot hold back this sign of life.
  if (watchdog_thread_ != nullptr) watchdog_thread_->Feed();
  StampNow(health_counters().link.last_time_request);
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  TimeInfoReplyPayload reply;
  reply.unix_time = static_cast<long long>(GetCurrentTime(ClockId::kRealTime).seconds);
  // Requests during the initialisation sequence are answered without this log line.
  if (initialization_sequence_ended_.load()) {
    const std::string time_text = LocalTimeText(reply.unix_time);
    WriteLog(LogLevel::kInfo, "[PARENT] Clock adjusted. %s", time_text.c_str());
  }
  return reply;
}

ChildNumberListReplyPayload DefaultGatewayHandler::Handle(
    const MessageHeader& header, const ChildNumberListRequestPayload& payload, UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  return children().GetChildNumberListPayload();
}

ChildDeviceConfigReplyPayload DefaultGatewayHandler::Handle(
    const MessageHeader& header, const ChildDeviceConfigRequestPayload& payload,
    UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  // Built before the child is noted in requested_children_, so a lookup that throws does not count
  // as a fetch. For child 5, the first successful fetch is silent and the second finds the number
  // already in the set and logs the update.
  ChildDeviceConfigReplyPayload reply =
      children().GetChildDeviceConfigReplyPayload(payload.child_number);
  // The parent device fetches every configuration during the initialisation
  // sequence; only a later fetch is an update worth telling.
  if (!requested_children_.insert(payload.child_number).second) {
    WriteLog(LogLevel::kNotice,
             "[PARENT] The configuration of child device will update. Child no.: %02u, "
             "Config ID: 0x%08X",
             static_cast<unsigned int>(reply.child_number), reply.config_id);
  }
  return reply;
}

// Only a reply that was written hands the configuration out; until then
// the child stays pending and every reply keeps announcing it.
void DefaultGatewayHandler::ChildDeviceConfigReplySent(const ChildDeviceConfigReplyPayload& reply) {
  // The configuration ID goes along with the child number, so the call names the configuration
  // that was sent and not merely the child.
  children().RemovePendingConfig(reply.child_number, reply.config_id);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ParentDeviceAcceptedChildDeviceConfigPayload& payload,
                                   UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  WriteLog(LogLevel::kNotice,
           "[PARENT] New configuration of child device received. Config ID: 0x%08X",
           payload.config_id);
  // The payload type selects the AcceptConfig overload: this one takes the parent device's
  // acceptance, the handler below passes the child's. Without a database writer, database() throws
  // before AcceptConfig is entered.
  children().AcceptConfig(payload, database());
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ChildDeviceAcceptedConfigPayload& payload,
                                   UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  WriteLog(LogLevel::kNotice,
           "[PARENT] Updating configuration of child device is completed. Config ID: 0x%08X, "
           "Result: %03d",
           payload.config_id, static_cast<int>(payload.result));
  // The result is logged but not judged here; the payload is passed on whatever its value.
  children().AcceptConfig(payload, database());
}

}  // namespace tessaro_sensor_agent
