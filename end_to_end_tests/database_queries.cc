/*
 * Asks the database service for devices and reported configuration, one blocking gRPC call per
 * function. Each function makes its own client context with a deadline and then checks two things:
 * the status of the call and the ok() flag inside the reply. If either fails, the caller gets an
 * empty result rather than an error, so a test cannot tell an unreachable service from missing
 * data. The reported configuration has no call of its own here; it is read with an SQL statement
 * whose result arrives as JSON.
 */
#include "end_to_end_tests/database_queries.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/client_context.h>

#include <chrono>

namespace tessaro_sensor_agent::end_to_end {
namespace {

namespace service = tessaro_sensor_grpc_service;

// The deadline is a point in time, not a duration, so it is set just before the call. A context
// serves a single call and must not be reused for the next.
void SetDeadline(grpc::ClientContext& context) {
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

double NumberField(const google::protobuf::Struct& row, const std::string& name) {
  const auto found = row.fields().find(name);
  // A missing column gives 0, and so does one that holds no number, such as a JSON null, because
  // number_value() then returns its default.
  return found == row.fields().end() ? 0.0 : found->second.number_value();
}

}  // namespace

std::vector<service::ChildDevice> ChildDevices(DatabaseStub& stub) {
  grpc::ClientContext context;
  SetDeadline(context);
  service::ChildDeviceAllResultMessage result;
  if (!stub.GetChildDeviceAll(&context, service::VoidMessage(), &result).ok() || !result.ok()) {
    return {};
  }
  return {result.child_devices().begin(), result.child_devices().end()};
}

std::optional<service::ParentDevice> ParentDevice(DatabaseStub& stub) {
  grpc::ClientContext context;
  SetDeadline(context);
  service::ParentDeviceResultMessage result;
  if (!stub.GetParentDevice(&context, service::VoidMessage(), &result).ok() || !result.ok()) {
    return std::nullopt;
  }
  return result.parent_device();
}

std::optional<service::PlatformDevice> PlatformDevice(DatabaseStub& stub) {
  grpc::ClientContext context;
  SetDeadline(context);
  service::PlatformDeviceResultMessage result;
  if (!stub.GetPlatformDevice(&context, service::VoidMessage(), &result).ok() || !result.ok()) {
    return std::nullopt;
  }
  return result.platform_device();
}

std::optional<ReportedConfig> ReportedChildConfig(DatabaseStub& stub,
                                                  const std::string& serial_number) {
  service::SQLMessage request;
  request.mutable_sql()->set_statement(
      "SELECT state, interval_of_measurement FROM current_child_device_config "
      "WHERE serial_number = ?1");
  // The serial number is bound to ?1 instead of being pasted into the statement, so quotes in it
  // cannot change the SQL.
  request.mutable_sql()->add_parameters(serial_number);
  grpc::ClientContext context;
  SetDeadline(context);
  service::SQLResultMessage result;
  if (!stub.ExecuteSQL(&context, request, &result).ok() || !result.ok()) return std::nullopt;
  google::protobuf::ListValue rows;
  // The reply must be a JSON array with exactly one object, such as
  // [{"state":1,"interval_of_measurement":60}]. An empty array, meaning nothing is recorded for
  // this child, gives nullopt, as do two rows or text that does not parse.
  if (!google::protobuf::util::JsonStringToMessage(result.result_json(), &rows).ok() ||
      rows.values_size() != 1 || !rows.values(0).has_struct_value()) {
    return std::nullopt;
  }
  const google::protobuf::Struct& row = rows.values(0).struct_value();
  ReportedConfig reported;
  // Numbers in a protobuf Struct are doubles, hence the casts: 60.0 becomes 60. The state column
  // is read as the number of the enum value.
  reported.state = static_cast<service::CurrentChildDeviceConfigState>(NumberField(row, "state"));
  reported.interval_of_measurement =
      static_cast<unsigned int>(NumberField(row, "interval_of_measurement"));
  return reported;
}

}  // namespace tessaro_sensor_agent::end_to_end
