// The request handlers of the SensorDataSource service that the agent
// serves to the applications on the gateway: registering and unregistering
// sensor-data sinks (forwarded to the sink fan-out) and the notices that a
// child device's configuration or sensor corrections changed in the
// database (read back from the database service and handed to the child
// device set).
//
// Threads: gRPC's server threads, several at a time. Every call ends with
// gRPC status OK and reports its outcome in the ResultMessage, except the
// two notices, whose unexpected (non-database) failures leave to gRPC.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <exception>
#include <memory>
#include <string>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/sinks/sink_ownership.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent {

class ChildDeviceSet;
class DatabaseServiceClient;
class SensorDataSinkClient;

class SensorDataSourceService final : public tessaro_sensor_grpc_service::SensorDataSource::Service,
                                      private NoCopy {
 public:
  using ApplicationMessage = tessaro_sensor_grpc_service::ApplicationMessage;
  using ResultMessage = tessaro_sensor_grpc_service::ResultMessage;

  // The three objects outlive the service. `database_socket_path` is the
  // database service's socket, whose owner alone may register
  // "database-manager".
  SensorDataSourceService(const std::shared_ptr<SensorDataSinkClient>& sink_client,
                          ChildDeviceSet& child_device_set, DatabaseServiceClient& database_client,
                          const std::string& database_socket_path);
  ~SensorDataSourceService() override;

  // Registering and unregistering: a name belongs to the user that
  // registered it (SinkOwnership); another user's request is refused with
  // SinkOwnerError.

  // A sink taking only messages without a feature.
  grpc::Status Register(grpc::ServerContext* context, const ApplicationMessage* request,
                        ResultMessage* reply) override;
  // Returns once the fan-out has finished with the sink; an unknown name
  // succeeds at once.
  grpc::Status Unregister(grpc::ServerContext* context, const ApplicationMessage* request,
                          ResultMessage* reply) override;
  // Reads the child's configuration (child number cut to 8 bits) and queues
  // it as the child's next one. A database failure is logged; the reply
  // stays a success.
  grpc::Status NotifyChildDeviceConfigChanged(
      grpc::ServerContext* context,
      const tessaro_sensor_grpc_service::ChildDeviceConfigChangedMessage* request,
      ResultMessage* reply) override;
  // Reads the serial number's corrections and applies them. A database
  // failure is logged; the reply stays a success.
  grpc::Status NofityChildDeviceSensorCorrectionConfigChanged(
      grpc::ServerContext* context,
      const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigChangedMessage* request,
      ResultMessage* reply) override;
  // A sink taking the listed features (SENSOR_DATA_FEATURE_NONE entries are
  // skipped). An unknown feature registers nothing and fails the call.
  grpc::Status RegisterSink(grpc::ServerContext* context,
                            const tessaro_sensor_grpc_service::SensorDataSinkMessage* request,
                            ResultMessage* reply) override;

  // The two forms of every reply.
  static void SetSuccess(ResultMessage* reply);
  static void SetFailure(const std::exception& e, ResultMessage* reply);

  // Throws std::invalid_argument "invalid sink name: '<name>'" unless `name`
  // is a single file name in the sink directory: not empty, not "." or
  // "..", without a slash or a NUL character, and not "__SERVICE__" (the
  // agent's own socket).
  static void TestSinkName(const std::string& name);

 private:
  // Registers `name` with the feature bits `features`; the work of both
  // registration procedures.
  grpc::Status RegisterSink(grpc::ServerContext* context, const std::string& name,
                            unsigned features, ResultMessage* reply);

  std::shared_ptr<SensorDataSinkClient> sink_client_;
  SinkOwnership ownership_;
  ChildDeviceSet& child_device_set_;
  DatabaseServiceClient& database_client_;
};

}  // namespace tessaro_sensor_agent
