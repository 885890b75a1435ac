/*
 * Builds one ReportedLosses from a short made-up log and asks it about readings that should and
 * should not count as lost. The log holds each kind of loss line, one delivery and one line cut
 * short, and each has a serial number of its own, so a wrong answer points to the line that was
 * misread.
 */
#include "end_to_end_tests/reported_losses.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent::end_to_end {
namespace {

// Sets just the three fields that make up the look-up key; the others keep their defaults and have
// no influence on Contains.
Reading At(const std::string& serial_number, int child_number, long long timestamp) {
  Reading reading;
  reading.serial_number = serial_number;
  reading.child_number = child_number;
  reading.timestamp = timestamp;
  return reading;
}

TEST(ReportedLossesTest, EachLineCountsForItsSinkOrForAll) {
  // The adjacent literals join into one string, in which only "\n" ends a log line. The last line
  // has none and is still read, so its missing time must be caught by the parser.
  const ReportedLosses losses(
      // Lost from the queue: for every sink.
      "Dec 18 03:53:01.1 WARNING: tessaro-sensor-agent[2]: SENSOR DATA MESSAGE LOST: "
      "SIMCHILD000001, 1, timesetamp: 100\n"
      // A sink's own backlog.
      "Dec 18 03:53:01.2 WARNING: tessaro-sensor-agent[2]: thread-5: 'e2e-monitor': SENSOR DATA "
      "MESSAGE LOST: SIMCHILD000002, 2, timesetamp: 200\n"
      // Notifications that failed, were refused, late or cancelled.
      "Dec 18 03:53:01.3 ERR: tessaro-sensor-agent[2]: thread-6: sensor data message: "
      "database-manager: notification failed: 'SIMCHILD000003':'3':'300':'unavailable':'14':''\n"
      "Dec 18 03:53:01.4 ERR: tessaro-sensor-agent[2]: thread-6: sensor data message: "
      "mqtt-bridge: notification refused: 'SIMCHILD000004':'4':'400':'full':'8'\n"
      "Dec 18 03:53:01.5 ERR: tessaro-sensor-agent[2]: thread-6: sensor data message: "
      "mqtt-bridge: notification exceeded the deadline: 'SIMCHILD000005':'5':'500'\n"
      "Dec 18 03:53:01.6 ERR: tessaro-sensor-agent[2]: thread-6: sensor data message: "
      "e2e-monitor: notification cancelled: 'SIMCHILD000006':'6':'600'\n"
      // Delivered: not a loss.
      "Dec 18 03:53:01.7 DEBUG: tessaro-sensor-agent[2]: thread-6: sensor data message: "
      "e2e-monitor: notification succeeded: 'SIMCHILD000007':'7':'700'\n"
      // Cut short by the end of the log.
      "Dec 18 03:53:01.8 WARNING: tessaro-sensor-agent[2]: SENSOR DATA MESSAGE LOST: "
      "SIMCHILD000008, 8, timesetamp: ");
  // The false cases mark the limits: a time that is off by one, a sink name that merely ends in
  // the right name, another sink's loss, and a delivered reading. The last one asks for time 0,
  // which is what an empty number would turn into if the cut line were accepted.
  const struct {
    std::string sink;
    Reading reading;
    bool lost;
  } cases[] = {
      {"e2e-monitor", At("SIMCHILD000001", 1, 100), true},
      {"mqtt-bridge", At("SIMCHILD000001", 1, 100), true},
      {"e2e-monitor", At("SIMCHILD000001", 1, 101), false},
      {"e2e-monitor", At("SIMCHILD000002", 2, 200), true},
      {"x-e2e-monitor", At("SIMCHILD000002", 2, 200), false},
      {"database-manager", At("SIMCHILD000002", 2, 200), false},
      {"database-manager", At("SIMCHILD000003", 3, 300), true},
      {"e2e-monitor", At("SIMCHILD000003", 3, 300), false},
      {"mqtt-bridge", At("SIMCHILD000004", 4, 400), true},
      {"mqtt-bridge", At("SIMCHILD000005", 5, 500), true},
      {"e2e-monitor", At("SIMCHILD000006", 6, 600), true},
      {"e2e-monitor", At("SIMCHILD000007", 7, 700), false},
      {"e2e-monitor", At("SIMCHILD000008", 8, 0), false},
  };
  for (const auto& test : cases) {
    // The message names sink, serial number and time, since all cases share this one line.
    EXPECT_EQ(test.lost, losses.Contains(test.sink, test.reading))
        << test.sink << " " << test.reading.serial_number << " " << test.reading.timestamp;
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
