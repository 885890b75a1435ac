/*
 * Builds the functions through which the bridge asks for its serial number, each returning the
 * number or nullopt when there is none yet. They can be stacked: UniqueWhenDefault wraps another
 * lookup and changes only the default number. Building one neither reads a file nor contacts the
 * service; that happens when it is called.
 */
#include "mqtt_bridge/platform_serial.h"

#include <grpcpp/grpcpp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "database_service.grpc.pb.h"
#include "device_gateway/platform/log.h"
#include "mqtt_bridge/machine_identity.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// gRPC sets no deadline by itself, so without this a service that accepts the call but never
// answers would block the calling thread for good.
constexpr std::chrono::seconds kCallDeadline{5};

// The default's replacement, or the default itself when the machine id
// cannot be had; says which, once (the caller logs only the first time).
std::string UniqueDefault(const std::string& machine_id_path) {
  std::ifstream file(machine_id_path);
  if (!file) {
    const std::string reason = std::strerror(errno);
    WriteLog(LogLevel::kNotice,
             "the platform serial number is the default '%s' and '%s' cannot be read (%s): "
             "keeping the default in the topics and the client id",
             kDefaultPlatformSerial, machine_id_path.c_str(), reason.c_str());
    return kDefaultPlatformSerial;
  }
  // 32 hex digits and a line end; a longer file is no machine id anyway.
  char buffer[64];
  // A short read is the normal case and no error: 32 digits and a newline leave gcount at 33, and
  // just those bytes make up the text.
  file.read(buffer, sizeof buffer);
  const std::string text(buffer, static_cast<std::size_t>(file.gcount()));
  const std::optional<std::string> name = MachineSpecificName(text);
  if (!name) {
    WriteLog(LogLevel::kNotice,
             "the platform serial number is the default '%s' and '%s' holds no machine id: "
             "keeping the default in the topics and the client id",
             kDefaultPlatformSerial, machine_id_path.c_str());
    return kDefaultPlatformSerial;
  }
  const std::string unique = std::string(kDefaultPlatformSerial) + "-" + *name;
  WriteLog(LogLevel::kNotice,
           "the platform serial number is the default '%s': the topics and the client id use "
           "'%s' instead, derived from the machine id",
           kDefaultPlatformSerial, unique.c_str());
  return unique;
}

}  // namespace

SerialLookup FixedSerial(std::string serial_number) {
  // The closure owns the string and hands out a copy on each call, so it can be called repeatedly.
  return [serial_number = std::move(serial_number)] { return std::optional(serial_number); };
}

SerialLookup DatabaseServiceSerial(const std::string& service_directory) {
  const std::string target = "unix:" + service_directory + "/database-service/__SERVICE__";
  return [target]() -> std::optional<std::string> {
    // Channel and stub are made anew for each call, so a service that starts later is reached by a
    // later lookup.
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
    // The call can succeed while the service reports a failure in the reply, or holds an empty
    // number; both count as not known yet.
    if (!reply.ok() || reply.platform_device().serial_number().empty()) return std::nullopt;
    WriteLog(LogLevel::kInfo, "platform serial number from the database service: '%s'",
             reply.platform_device().serial_number().c_str());
    return reply.platform_device().serial_number();
  };
}

SerialLookup UniqueWhenDefault(SerialLookup lookup, std::string machine_id_path) {
  // Derived once: the machine id does not change while the bridge runs.
  auto unique = std::make_shared<std::optional<std::string>>();
  // The cache sits behind a shared pointer, so copies of this lookup share one result and the
  // notice is logged once for all of them.
  return [lookup = std::move(lookup), machine_id_path = std::move(machine_id_path),
          unique]() -> std::optional<std::string> {
    std::optional<std::string> serial = lookup();
    // nullopt passes through untouched, so the caller can still tell that there is no answer yet.
    if (!serial || *serial != kDefaultPlatformSerial) return serial;
    // The fallback is stored as well: after a failed read of the machine id, the file is not tried
    // again.
    if (!*unique) *unique = UniqueDefault(machine_id_path);
    return *unique;
  };
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
