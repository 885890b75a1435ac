// SIGINT and SIGTERM as requests to stop: blocked in the creating thread and
// in every thread it starts afterwards (gRPC's among them), and taken only by
// Wait. Create it on the main thread before any other thread starts.
#pragma once

#include <chrono>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/signal.h"

namespace tessaro_sensor_agent::sensorctl {

class StopSignals : private NoCopy {
 public:
  StopSignals();
  // Restores the signal mask of the creating thread.
  ~StopSignals();

  // The number of a stop signal taken within `timeout`, or 0.
  int Wait(std::chrono::milliseconds timeout);

  // Asks this process to stop as a SIGTERM from outside would; any thread.
  static void RequestStop();

 private:
  SignalSet set_;
  SignalSet previous_mask_;
};

}  // namespace tessaro_sensor_agent::sensorctl
