// The monitor's SensorDataSink: the agent calls Notify with every reading
// the sink takes; each becomes one line on the output, flushed at once. When
// the output is gone (the reader of a pipe quit), it asks the process to stop
// so that the monitor unregisters. Runs on gRPC's threads.
#pragma once

#include <cstdio>
#include <mutex>

#include "sensor_data_sink.grpc.pb.h"
#include "sensorctl/output_format.h"

namespace tessaro_sensor_agent::sensorctl {

class SinkService final : public tessaro_sensor_grpc_service::SensorDataSink::Service {
 public:
  SinkService(OutputFormat format, std::FILE* out) : format_(format), out_(out) {}

  grpc::Status Notify(grpc::ServerContext* context,
                      const tessaro_sensor_grpc_service::SensorDataMessage* request,
                      tessaro_sensor_grpc_service::ResultMessage* reply) override;

 private:
  // False when the line could not be written whole.
  bool WriteLine(const std::string& line);

  const OutputFormat format_;
  std::FILE* const out_;
  // Guards writes to out_ and output_failed_: one line at a time.
  std::mutex mutex_;
  bool output_failed_ = false;
};

}  // namespace tessaro_sensor_agent::sensorctl
