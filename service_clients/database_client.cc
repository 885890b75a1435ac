/*
 * Wraps the database service's procedures so that callers get plain records, rows or exceptions
 * instead of replies. Each method fills a request and sends it through CallWithDeadline, which
 * throws when the call itself fails. The reply's own ok flag is then judged: Found turns a missing
 * record into an empty result for the readers, while ExpectOk and ExecuteSql accept no refusal.
 * The methods share the endpoint, which supplies the socket for the channel and the label for
 * error texts, and the one stub created by the constructor.
 */
#include "service_clients/database_client.h"

#include "service_clients/service_paths.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Stub = pb::DatabaseService::Stub;

}  // namespace

// The directory check runs before a path is built from it, and an untrusted directory leaves no
// client behind. endpoint_ must stay declared before stub_, since members are initialised in
// declaration order and the channel is made from endpoint_. The channel connects lazily, so a
// service that is not running shows up at the first call, not here.
DatabaseClient::DatabaseClient(const std::string& service_directory)
    : endpoint_{"the database service",
                DatabaseSocketPath(TrustedServiceDirectory(service_directory))},
      stub_(pb::DatabaseService::NewStub(NewChannel(endpoint_))) {}

// Checks ok first, so the status code counts just for a refused request. It is a template because
// the reply types differ; each needs ok, status_code and reason. The procedure name goes into the
// error text.
template <typename Reply>
bool DatabaseClient::Found(const char* procedure, const Reply& reply) const {
  if (reply.ok()) return true;
  if (reply.status_code() == pb::STATUS_CODE_NOT_FOUND) return false;
  throw Refusal(endpoint_, procedure, reply.status_code(), reply.reason());
}

// For writes, where a record that is not found is a failure like any other and must not pass
// silently.
void DatabaseClient::ExpectOk(const char* procedure, const pb::ResultMessage& reply) const {
  if (!reply.ok()) throw Refusal(endpoint_, procedure, reply.status_code(), reply.reason());
}

std::optional<pb::PlatformDevice> DatabaseClient::GetPlatformDevice() {
  const auto reply = CallWithDeadline(endpoint_, "GetPlatformDevice", *stub_,
                                      &Stub::GetPlatformDevice, pb::VoidMessage());
  if (!Found("GetPlatformDevice", reply)) return std::nullopt;
  return reply.platform_device();
}

std::optional<pb::ParentDevice> DatabaseClient::GetParentDevice() {
  const auto reply = CallWithDeadline(endpoint_, "GetParentDevice", *stub_, &Stub::GetParentDevice,
                                      pb::VoidMessage());
  if (!Found("GetParentDevice", reply)) return std::nullopt;
  return reply.parent_device();
}

// A not-found answer and an empty list both come back as an empty vector, so callers cannot tell
// them apart.
std::vector<pb::ChildDevice> DatabaseClient::GetChildDeviceAll() {
  const auto reply = CallWithDeadline(endpoint_, "GetChildDeviceAll", *stub_,
                                      &Stub::GetChildDeviceAll, pb::VoidMessage());
  if (!Found("GetChildDeviceAll", reply)) return {};
  // An iterator is not a ChildDevice, so the braces pick the vector's range constructor. The
  // devices are copied out, since the reply ends with this method.
  return {reply.child_devices().begin(), reply.child_devices().end()};
}

std::optional<pb::ChildDevice> DatabaseClient::GetChildDeviceByChildNumber(
    std::uint32_t child_number) {
  pb::ChildNumberMessage request;
  request.set_child_number(child_number);
  const auto reply = CallWithDeadline(endpoint_, "GetChildDeviceByChildNumber", *stub_,
                                      &Stub::GetChildDeviceByChildNumber, request);
  if (!Found("GetChildDeviceByChildNumber", reply)) return std::nullopt;
  return reply.child_device();
}

std::optional<pb::ChildDevice> DatabaseClient::GetChildDeviceBySerialNumber(
    const std::string& serial_number) {
  pb::SerialNumberMessage request;
  request.set_serial_number(serial_number);
  const auto reply = CallWithDeadline(endpoint_, "GetChildDeviceBySerialNumber", *stub_,
                                      &Stub::GetChildDeviceBySerialNumber, request);
  if (!Found("GetChildDeviceBySerialNumber", reply)) return std::nullopt;
  return reply.child_device();
}

std::optional<pb::ChildDeviceConfig> DatabaseClient::GetChildDeviceConfig(
    std::uint32_t child_number) {
  pb::ChildNumberMessage request;
  request.set_child_number(child_number);
  const auto reply = CallWithDeadline(endpoint_, "GetChildDeviceConfig", *stub_,
                                      &Stub::GetChildDeviceConfig, request);
  if (!Found("GetChildDeviceConfig", reply)) return std::nullopt;
  return reply.child_device_config();
}

// Sends the whole configuration message as given. To change one setting, start from what
// GetChildDeviceConfig returned and alter that.
void DatabaseClient::SetChildDeviceConfig(const pb::ChildDeviceConfig& config) {
  pb::ChildDeviceConfigMessage request;
  *request.mutable_child_device_config() = config;
  ExpectOk("SetChildDeviceConfig", CallWithDeadline(endpoint_, "SetChildDeviceConfig", *stub_,
                                                    &Stub::SetChildDeviceConfig, request));
}

// Corrections are looked up by serial number, unlike the configuration, which goes by child
// number.
std::optional<pb::ChildDeviceSensorCorrectionConfig> DatabaseClient::GetSensorCorrectionConfig(
    const std::string& serial_number) {
  pb::SerialNumberMessage request;
  request.set_serial_number(serial_number);
  const auto reply = CallWithDeadline(endpoint_, "GetChildDeviceSensorCorrectionConfig", *stub_,
                                      &Stub::GetChildDeviceSensorCorrectionConfig, request);
  if (!Found("GetChildDeviceSensorCorrectionConfig", reply)) return std::nullopt;
  return reply.child_device_sensor_correction_config();
}

// The serial number travels inside config, so it must be filled in beforehand, as
// Corrections::ToConfig does.
void DatabaseClient::SetSensorCorrectionConfig(
    const pb::ChildDeviceSensorCorrectionConfig& config) {
  pb::ChildDeviceSensorCorrectionConfigMessage request;
  *request.mutable_child_device_sensor_correction_config() = config;
  ExpectOk("SetChildDeviceSensorCorrectionConfig",
           CallWithDeadline(endpoint_, "SetChildDeviceSensorCorrectionConfig", *stub_,
                            &Stub::SetChildDeviceSensorCorrectionConfig, request));
}

std::vector<SqlRow> DatabaseClient::ExecuteSql(const std::string& statement,
                                               const std::vector<std::string>& parameters) {
  pb::SQLMessage request;
  request.mutable_sql()->set_statement(statement);
  // The order is kept, so parameters must be given in the order the statement expects them.
  for (const std::string& parameter : parameters) request.mutable_sql()->add_parameters(parameter);
  const auto reply = CallWithDeadline(endpoint_, "ExecuteSQL", *stub_, &Stub::ExecuteSQL, request);
  // Found is not used here: a not-found status is thrown too, so an empty vector means the result
  // held no rows.
  if (!reply.ok()) throw Refusal(endpoint_, "ExecuteSQL", reply.status_code(), reply.reason());
  return ParseSqlRows(reply.result_json());
}

}  // namespace tessaro_sensor_agent::sensorctl
