/*
 * Reads child device configurations and sensor corrections from the database service, one blocking
 * gRPC call per read. The four getters share one path: fill a request, give a fresh context its
 * deadline, call through stub(), and let CheckReply turn a failed call or a refusal into an
 * exception. What passes is handed over as shared pointers that own their messages. Nothing is
 * kept between reads but the stub, which Init must set first.
 */
#include "device_gateway/database_client/database_service_getter_client.h"

#include <grpc/support/time.h>
#include <grpcpp/client_context.h>

#include <stdexcept>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/string_util.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;

// A gRPC deadline is a point in time, not a duration, so the budget is added to the current time.
// On the monotonic clock a change of the wall clock cannot stretch or cut the wait.
void SetDeadline(grpc::ClientContext& context) {
  context.set_deadline(
      gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                   gpr_time_from_millis(DatabaseServiceGrpcGetterClient::kCallDeadlineMilliseconds,
                                        GPR_TIMESPAN)));
}

// `call` is the procedure with its argument, as the error texts begin.
template <typename Reply>
void CheckReply(const std::string& call, const grpc::Status& status, const Reply& reply) {
  // The call status comes first because the reply holds an answer only if the call went through. A
  // read of child 7 that runs out of time gives a text starting with GetChildDeviceConfig(7): '4'.
  if (!status.ok()) {
    throw DatabaseServiceError(
        Format("%s: '%d':'%s':'%s'", call.c_str(), static_cast<int>(status.error_code()),
               status.error_message().c_str(), status.error_details().c_str()));
  }
  // The code and reason go into the error as separate values too, so a caller need not parse the
  // text.
  if (!reply.ok()) {
    throw DatabaseServiceError(
        Format("%s: '%d':'%s'", call.c_str(), static_cast<int>(reply.status_code()),
               reply.reason().c_str()),
        reply.status_code(), reply.reason());
  }
}

}  // namespace

DatabaseServiceGrpcGetterClient::Stub& DatabaseServiceGrpcGetterClient::stub() const {
  // A getter called before Init ends here with an error that a handler for DatabaseServiceError
  // does not catch.
  if (!stub_) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "not initialized");
  return *stub_;
}

DatabaseServiceGrpcGetterClient::ChildDeviceConfigPtr
DatabaseServiceGrpcGetterClient::GetChildDeviceConfig(unsigned char child_number) {
  service::ChildNumberMessage request;
  request.set_child_number(child_number);
  service::ChildDeviceConfigResultMessage reply;
  grpc::ClientContext context;
  SetDeadline(context);
  grpc::Status status = stub().GetChildDeviceConfig(&context, request, &reply);
  std::string call = Format("GetChildDeviceConfig(%u)", static_cast<unsigned>(child_number));
  CheckReply(call, status, reply);
  // Releasing an unset field would yield null; this check keeps a null pointer from reaching the
  // caller.
  if (!reply.has_child_device_config()) {
    throw DatabaseServiceError(call + ": the reply carries no configuration");
  }
  // The reply gives up ownership, so the message outlives this local without a copy.
  return ChildDeviceConfigPtr(reply.release_child_device_config());
}

DatabaseServiceGrpcGetterClient::CorrectionConfigPtr
DatabaseServiceGrpcGetterClient::GetChildDeviceSensorCorrectionConfig(
    const std::string& serial_number) {
  service::SerialNumberMessage request;
  request.set_serial_number(serial_number);
  service::ChildDeviceSensorCorrectionConfigResultMessage reply;
  grpc::ClientContext context;
  SetDeadline(context);
  grpc::Status status = stub().GetChildDeviceSensorCorrectionConfig(&context, request, &reply);
  std::string call = Format("GetChildDeviceSensorCorrectionConfig(%s)", serial_number.c_str());
  CheckReply(call, status, reply);
  if (!reply.has_child_device_sensor_correction_config()) {
    throw DatabaseServiceError(call + ": the reply carries no correction configuration");
  }
  return CorrectionConfigPtr(reply.release_child_device_sensor_correction_config());
}

std::vector<DatabaseServiceGrpcGetterClient::ChildDeviceConfigPtr>
DatabaseServiceGrpcGetterClient::GetChildDeviceConfigAll() {
  service::VoidMessage request;
  service::ChildDeviceConfigAllResultMessage reply;
  grpc::ClientContext context;
  SetDeadline(context);
  grpc::Status status = stub().GetChildDeviceConfigAll(&context, request, &reply);
  CheckReply("GetChildDeviceConfigAll", status, reply);
  std::vector<ChildDeviceConfigPtr> configs;
  configs.reserve(static_cast<size_t>(reply.child_device_configs_size()));
  // The repeated field keeps its elements, hence a copy of each. An empty list is a valid answer
  // and gives an empty vector, unlike a missing configuration in the single read.
  for (const service::ChildDeviceConfig& config : reply.child_device_configs()) {
    configs.push_back(std::make_shared<service::ChildDeviceConfig>(config));
  }
  return configs;
}

std::vector<DatabaseServiceGrpcGetterClient::CorrectionConfigPtr>
DatabaseServiceGrpcGetterClient::GetChildDeviceSensorCorrectionConfigAll() {
  service::VoidMessage request;
  service::ChildDeviceSensorCorrectionConfigAllResultMessage reply;
  grpc::ClientContext context;
  SetDeadline(context);
  grpc::Status status = stub().GetChildDeviceSensorCorrectionConfigAll(&context, request, &reply);
  CheckReply("GetChildDeviceSensorCorrectionConfigAll", status, reply);
  std::vector<CorrectionConfigPtr> configs;
  configs.reserve(static_cast<size_t>(reply.child_device_sensor_correction_configs_size()));
  // As above, no stored corrections means an empty vector, not an error.
  for (const auto& config : reply.child_device_sensor_correction_configs()) {
    configs.push_back(std::make_shared<service::ChildDeviceSensorCorrectionConfig>(config));
  }
  return configs;
}

}  // namespace tessaro_sensor_agent
