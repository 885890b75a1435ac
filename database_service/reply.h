// Fills the ok/status_code/reason fields that every reply of the service
// carries, and runs a procedure's work so that every failure becomes a reply
// (the gRPC status stays OK). Any thread.
#pragma once

#include <grpcpp/grpcpp.h>

#include <new>
#include <string>

#include "database_service/service_error.h"
#include "database_service/sqlite_connection.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

template <typename Reply>
void SetSuccess(Reply* reply) {
  reply->set_ok(true);
  reply->set_status_code(tessaro_sensor_grpc_service::STATUS_CODE_OK);
  reply->set_reason("OK");
}

// Drops any payload already filled in, then sets the failure fields.
template <typename Reply>
void SetFailure(Reply* reply, tessaro_sensor_grpc_service::StatusCode code,
                const std::string& reason) {
  reply->Clear();
  reply->set_ok(false);
  reply->set_status_code(code);
  reply->set_reason(reason);
}

// Runs `work`, which fills the payload or throws, and answers accordingly.
template <typename Reply, typename Work>
grpc::Status Answer(const char* procedure, Reply* reply, Work&& work) {
  namespace pb = tessaro_sensor_grpc_service;
  try {
    work();
    SetSuccess(reply);
  } catch (const ServiceError& e) {
    WriteLog(e.code() == pb::STATUS_CODE_NOT_FOUND ? LogLevel::kDebug : LogLevel::kWarning,
             "%s: %s: %s", procedure, pb::StatusCode_Name(e.code()).c_str(), e.what());
    SetFailure(reply, e.code(), e.what());
  } catch (const SqliteError& e) {
    WriteLog(LogLevel::kErr, "%s: database error: %s", procedure, e.what());
    SetFailure(reply, pb::STATUS_CODE_SQL_ERROR, e.what());
  } catch (const std::bad_alloc&) {
    WriteLog(LogLevel::kCrit, "%s: out of memory", procedure);
    SetFailure(reply, pb::STATUS_CODE_NO_RESOURCE, "out of memory");
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, procedure);
    SetFailure(reply, pb::STATUS_CODE_RUNTIME_ERROR, e.what());
  }
  return grpc::Status::OK;
}

}  // namespace tessaro_sensor_agent
