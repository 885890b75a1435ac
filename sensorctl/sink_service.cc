/*
 * Writes each message as one flushed line; after the first failed write it asks for a stop and
 * turns down later messages without touching the output.
 */
#include "sensorctl/sink_service.h"

#include "sensorctl/stop_signals.h"

namespace tessaro_sensor_agent::sensorctl {

namespace pb = tessaro_sensor_grpc_service;

bool SinkService::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_failed_) return false;
  // fwrite may only fill the buffer, and a closed pipe can show up first at fflush, so both must
  // succeed.
  if (std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fflush(out_) == 0) {
    return true;
  }
  output_failed_ = true;
  StopSignals::RequestStop();
  return false;
}

grpc::Status SinkService::Notify(grpc::ServerContext*, const pb::SensorDataMessage* request,
                                 pb::ResultMessage* reply) {
  if (WriteLine(FormatSensorData(*request, format_))) {
    reply->set_ok(true);
    reply->set_status_code(pb::STATUS_CODE_OK);
    reply->set_reason("OK");
  } else {
    reply->set_ok(false);
    reply->set_status_code(pb::STATUS_CODE_RUNTIME_ERROR);
    reply->set_reason("the monitor's output is closed");
  }
  // The call itself succeeded; a failed write is reported in the reply alone.
  return grpc::Status::OK;
}

}  // namespace tessaro_sensor_agent::sensorctl
