#include "mqtt_bridge/platform_serial.h"

#include <grpcpp/grpcpp.h>

#include "database_service.grpc.pb.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

constexpr std::chrono::seconds kCallDeadline{5};

}  // namespace

SerialLookup FixedSerial(std::string serial_number) {
  return [serial_number = std::move(serial_number)] { return std::optional(serial_number); };
}

SerialLookup DatabaseServiceSerial(const std::string& service_directory) {
  const std::string target = "unix:" + service_directory + "/database-service/__SERVICE__";
  return [target]() -> std::optional<std::string> {
    auto stub = pb::DatabaseService::NewStub(
        grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    pb::PlatformDeviceResultMessage reply;
    const grpc::Status status = stub->GetPlatformDevice(&context, pb::VoidMessage(), &reply);
    if (!status.ok()) {
      WriteLog(LogLevel::kDebug, "GetPlatformDevice failed: '%d':'%s'",
               static_cast<int>(status.error_code()), status.error_message().c_str());
      return std::nullopt;
    }
    if (!reply.ok() || reply.platform_device().serial_number().empty()) return std::nullopt;
    WriteLog(LogLevel::kInfo, "platform serial number from the database service: '%s'",
             reply.platform_device().serial_number().c_str());
    return reply.platform_device().serial_number();
  };
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
