// Checks that the readings a monitor printed are exactly the readings the
// simulator sent: per child device in the same order, with the same values
// (within rounding), corrections added where they apply. Readings may be
// missing only where that has a cause: sent before the monitor registered,
// given up by the simulator, or reported lost by the agent's own log; and
// the last ones may still be on their way. Used by the test thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end_tests/readings.h"

namespace tessaro_sensor_agent::end_to_end {

// An offset the agent adds to one quantity of one child device.
struct Correction {
  std::string serial_number;
  std::string product;
  std::string quantity;
  double offset = 0.0;
};

enum class ReadingMatch { kDifferent, kSame, kCorrected };

// Whether `arrived` is `sent` as the agent delivers it: kCorrected when it is
// equal only with one of `corrections` added.
ReadingMatch MatchReading(const Reading& arrived, const Reading& sent,
                          const std::vector<Correction>& corrections);

struct DeliveryPair {
  Reading sent;
  Reading arrived;
  bool corrected = false;
};

struct DeliveryCheck {
  // Empty when everything is accounted for.
  std::string problem;
  std::vector<DeliveryPair> pairs;  // child by child, each in the order sent
};

struct DeliveryRules {
  // Wall-clock seconds by which the monitor had registered: readings sent
  // before may be missing at the start.
  double registered_at = 0.0;
  // Spans of wall-clock seconds (from, to) in which the monitor was not
  // registered: readings sent then may be missing.
  std::vector<std::pair<double, double>> unmonitored;
  // Readings sent after this (wall-clock seconds) may be still on their way
  // at the end.
  double in_flight_after = 0.0;
  std::vector<Correction> corrections;
  // True for a reading whose loss the agent reported in its log.
  std::function<bool(const Reading&)> reported_lost;
};

// `sent` as read from the record file, `arrived` as printed by the monitor
// (child detections are left out here).
DeliveryCheck CheckDeliveries(const std::vector<Reading>& sent, const std::vector<Reading>& arrived,
                              const DeliveryRules& rules);

}  // namespace tessaro_sensor_agent::end_to_end
