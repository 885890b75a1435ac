/*
 * Answers the calls by which applications register and unregister sinks and report changed child
 * device settings. Registration tests the name, finds the calling user, claims the name for that
 * user and only then adds the sink; unregistration tests the holder, removes the sink and then
 * gives up the name. The change notices fetch the settings from the database service and pass them
 * to the child device set. Failures caught here travel in the reply while the gRPC status stays
 * OK, so a caller has to look at `ok`.
 */
#include "device_gateway/sinks/sensor_data_source_service.h"

#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "device_gateway/database_client/database_service_client.h"
#include "device_gateway/database_client/database_service_error.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/sinks/peer_credentials.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"
#include "device_gateway/sinks/sensor_data_sink_feature.h"

namespace tessaro_sensor_agent {

namespace service = tessaro_sensor_grpc_service;

namespace {

// The user of the process that made the call.
uid_t GetCallerUserId(const grpc::ServerContext* context, const std::string& name) {
  // A null context ends like a peer without credentials: the throw below stops the request before
  // any name is claimed or released.
  const std::optional<ucred> credentials =
      context == nullptr ? std::nullopt : GetPeerCredentials(context->peer());
  if (!credentials) throw SinkOwnerError("cannot tell which user asks for '" + name + "'");
  return credentials->uid;
}

}  // namespace

SensorDataSourceService::SensorDataSourceService(
    const std::shared_ptr<SensorDataSinkClient>& sink_client, ChildDeviceSet& child_device_set,
    DatabaseServiceClient& database_client, const std::string& database_socket_path)
    : sink_client_(sink_client),
      ownership_(database_socket_path),
      child_device_set_(child_device_set),
      database_client_(database_client) {}

SensorDataSourceService::~SensorDataSourceService() = default;

void SensorDataSourceService::SetSuccess(ResultMessage* reply) {
  reply->set_ok(true);
  reply->set_status_code(service::STATUS_CODE_OK);
  reply->set_reason("OK");
}

void SensorDataSourceService::SetFailure(const std::exception& e, ResultMessage* reply) {
  // `e` is a reference to a polymorphic type, so this names the class actually thrown and not
  // std::exception. The name is in the compiler's own form, such as St16invalid_argument with GCC.
  const char* type_name = typeid(e).name();
  if (*type_name == '*') ++type_name;
  reply->set_ok(false);
  reply->set_status_code(service::STATUS_CODE_RUNTIME_ERROR);
  reply->set_reason(std::string(type_name) + ": " + e.what());
}

// Returns quietly for a usable name and throws otherwise; "a/b" is refused for its slash. The zero
// byte needs its own test because a std::string can hold one, while a C path would end there.
void SensorDataSourceService::TestSinkName(const std::string& name) {
  // The name becomes the last component of the sink's socket path; anything
  // else would point the fan-out at another file or directory, and
  // "__SERVICE__" at the agent's own server.
  if (name.empty() || name == "." || name == ".." || name == "__SERVICE__" ||
      name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    throw std::invalid_argument("invalid sink name: '" + name + "'");
  }
}

grpc::Status SensorDataSourceService::Register(grpc::ServerContext* context,
                                               const ApplicationMessage* request,
                                               ResultMessage* reply) {
  // Without feature bits the sink gets only messages of feature 0, and Filter removes the
  // adjustment entries from those.
  return RegisterSink(context, request->name(), 0, reply);
}

grpc::Status SensorDataSourceService::RegisterSink(grpc::ServerContext* context,
                                                   const service::SensorDataSinkMessage* request,
                                                   ResultMessage* reply) {
  unsigned features = 0;
  try {
    for (int feature : request->features()) {
      if (feature == service::SENSOR_DATA_FEATURE_NONE) continue;
      // Features 1 and 3 give 1 | 4 = 5, and a repeated feature changes nothing. Feature 4 becomes
      // 3, which SensorDataSinkFeatureToBit rejects.
      features |= SensorDataSinkFeatureToBit(static_cast<SensorDataSinkFeature>(feature - 1));
    }
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, __PRETTY_FUNCTION__);
    // One unknown feature refuses the whole registration. Nothing has been claimed yet, so there
    // is nothing to undo.
    SetFailure(e, reply);
    return grpc::Status::OK;
  }
  return RegisterSink(context, request->name(), features, reply);
}

grpc::Status SensorDataSourceService::RegisterSink(grpc::ServerContext* context,
                                                   const std::string& name, unsigned features,
                                                   ResultMessage* reply) {
  WriteLog(LogLevel::kInfo, "try to register '%s'", name.c_str());
  try {
    TestSinkName(name);
    const uid_t uid = GetCallerUserId(context, name);
    const bool new_claim = ownership_.Claim(name, uid);
    try {
      sink_client_->AddSensorDataSink(name, features);
    } catch (...) {
      // Undoes only a claim made by this call. One that the user held before stays, because an
      // earlier sink of that name may still be registered.
      if (new_claim) ownership_.Release(name, uid);
      // Goes on to the outer handler, which logs the error and fills the reply.
      throw;
    }
    WriteLog(LogLevel::kInfo, "registered '%s'", name.c_str());
    SetSuccess(reply);
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, __PRETTY_FUNCTION__);
    SetFailure(e, reply);
  }
  return grpc::Status::OK;
}

grpc::Status SensorDataSourceService::Unregister(grpc::ServerContext* context,
                                                 const ApplicationMessage* request,
                                                 ResultMessage* reply) {
  const std::string& name = request->name();
  WriteLog(LogLevel::kInfo, "try to unregister '%s'", name.c_str());
  try {
    const uid_t uid = GetCallerUserId(context, name);
    // Has to precede the removal, so that a refusal, thrown as an exception, leaves the sink
    // registered.
    ownership_.TestHolder(name, uid);
    sink_client_->RemoveSensorDataSink(name);
    // Released last: if the removal throws, the caller still holds the name and can try again, and
    // no other user can claim it while its sink is registered.
    ownership_.Release(name, uid);
    WriteLog(LogLevel::kInfo, "unregistered '%s'", name.c_str());
    SetSuccess(reply);
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, __PRETTY_FUNCTION__);
    SetFailure(e, reply);
  }
  return grpc::Status::OK;
}

grpc::Status SensorDataSourceService::NotifyChildDeviceConfigChanged(
    grpc::ServerContext*, const service::ChildDeviceConfigChangedMessage* request,
    ResultMessage* reply) {
  // Success is set in advance; SetFailure overwrites all three fields if the fetch fails.
  SetSuccess(reply);
  DatabaseServiceClient::ChildDeviceConfigPtr config;
  try {
    // Child numbers are 8-bit in the agent.
    config = database_client_.GetChildDeviceConfig(
        static_cast<unsigned char>(request->child_number() & 0xFFu));
  } catch (const DatabaseServiceError& e) {
    // An ok reply without a configuration lands here too: nothing is
    // queued, and the application must not believe that it was.
    WriteLog(LogLevel::kErr, "%s", e.what());
    SetFailure(e, reply);
    return grpc::Status::OK;
  }
  if (config) child_device_set_.PushPendingConfig(*config);
  return grpc::Status::OK;
}

grpc::Status SensorDataSourceService::NofityChildDeviceSensorCorrectionConfigChanged(
    grpc::ServerContext*, const service::ChildDeviceSensorCorrectionConfigChangedMessage* request,
    ResultMessage* reply) {
  SetSuccess(reply);
  DatabaseServiceClient::CorrectionConfigPtr config;
  try {
    config = database_client_.GetChildDeviceSensorCorrectionConfig(request->serial_number());
  } catch (const DatabaseServiceError& e) {
    WriteLog(LogLevel::kErr, "%s", e.what());
    SetFailure(e, reply);
    return grpc::Status::OK;
  }
  // Not reached when the fetch throws, so a failed fetch leaves the child device set as it was.
  child_device_set_.SetSensorCorrectionConfig(config);
  return grpc::Status::OK;
}

}  // namespace tessaro_sensor_agent
