// The message features a sink can take, as bits of its feature set, and the
// states of one sink's client in the fan-out. Values only; any thread.
#pragma once

namespace tessaro_sensor_agent {

// The protocol's SensorDataFeature minus one.
enum class SensorDataSinkFeature : unsigned {
  kLoggerData = 0,
  kChildDetection = 1,
  kAdjustment = 2,
};

// 1, 2 or 4; any other value throws std::invalid_argument
// "invalid SensorDataSinkFeature value".
unsigned SensorDataSinkFeatureToBit(SensorDataSinkFeature feature);

// True when a message with the protocol feature `feature` goes to a sink
// with the feature set `bits`: feature 0 goes to every sink, feature f to
// the sinks with bit (f - 1).
bool IsSensorDataFeatureSupported(int feature, unsigned bits);

enum class SensorDataSinkState : unsigned {
  kInit = 0,     // idle, ready for the next message
  kRunning = 1,  // a Notify call is outstanding
  kCancel = 2,   // the outstanding call was cancelled; its completion is awaited
  kFinish = 3,   // the fan-out is done with an unregistered sink (terminal)
};

}  // namespace tessaro_sensor_agent
