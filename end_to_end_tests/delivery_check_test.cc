// The comparison of sent and arrived readings finds every kind of fault it
// is meant to find, and excuses only losses with a cause.
#include "end_to_end_tests/delivery_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaro_sensor_agent::end_to_end {
namespace {

using ::testing::HasSubstr;

// The same reading as kArrived in the record's form: signal strength and battery voltage stand
// among the values, and the quantities have longer names. The adjustment value has no counterpart
// in kArrived, so the first test can only pass if parsing leaves it out.
const char kSent[] =
    R"({"time":1000.5,"child":2,"serial":"SIMCHILD000002","node_id":102,"timestamp":1000,)"
    R"("offline":false,"parts":1,"acknowledged":true,"values":[)"
    R"({"sensor":"child-device","type":"rssi","value":-56},)"
    R"({"sensor":"child-device","type":"battery-voltage","value":3.21},)"
    R"({"sensor":"tmp117","type":"temperature-value","value":18.5625},)"
    R"({"sensor":"adxl343","type":"acceleration-x-axis-value","value":-0.03822},)"
    R"({"sensor":"ads1115-pb36","type":"temperature-adjustment-1-value","value":2033}],)"
    R"("events":[{"sensor":"opt3001","type":"high-illuminance-detection-event","value":1}]})";

const char kArrived[] =
    R"({"timestamp":1000,"serial_number":"SIMCHILD000002","child_number":2,"feature":"none",)"
    R"("rssi":-56,"battery_voltage":3.21,"data":[)"
    R"({"product":"tmp117","quantity":"temperature","value":18.5625,"unit":"°C"},)"
    R"({"product":"adxl343","quantity":"acceleration-x","value":-0.03822,"unit":"m/s²"}],)"
    R"("events":[{"product":"opt3001","type":"high-illuminance-detection","detected":true}]})";

// The two times play different parts: finished_at is weighed against the rules, while timestamp is
// what MatchReading compares.
Reading Sent(double finished_at, long long timestamp) {
  Reading reading = *ParseRecordLine(kSent);
  reading.finished_at = finished_at;
  reading.timestamp = timestamp;
  return reading;
}

// values[0] is meant to be the temperature, the first data entry of kArrived; reordering that text
// would change a different value.
Reading Arrived(long long timestamp, double temperature = 18.5625) {
  Reading reading = *ParseMonitorLine(kArrived);
  reading.timestamp = timestamp;
  reading.values[0].value = temperature;
  return reading;
}

// With these bounds, readings finished between 1000 and 2000 are excused neither as early nor as
// in flight, so the fault cases below must be reported.
DeliveryRules Rules() {
  DeliveryRules rules;
  rules.registered_at = 1000.0;
  rules.in_flight_after = 2000.0;
  return rules;
}

TEST(DeliveryCheckTest, ARecordLineAndAMonitorLineOfOneReadingMatch) {
  EXPECT_EQ(ReadingMatch::kSame, MatchReading(Arrived(1000), Sent(1000.5, 1000), {}));
  // 18.6 is 0.0375 away from 18.5625, far beyond the relative tolerance of 1e-9.
  EXPECT_EQ(ReadingMatch::kDifferent, MatchReading(Arrived(1000, 18.6), Sent(1000.5, 1000), {}));
  // 18.5625 - 2.5 = 16.0625, the value that arrives in the next check.
  const Correction correction{"SIMCHILD000002", "tmp117", "temperature", -2.5};
  EXPECT_EQ(ReadingMatch::kCorrected,
            MatchReading(Arrived(1000, 16.0625), Sent(1000.5, 1000), {correction}));
  Reading other_event = Arrived(1000);
  other_event.events[0].detected = 0;
  EXPECT_EQ(ReadingMatch::kDifferent, MatchReading(other_event, Sent(1000.5, 1000), {}));
  Reading logger_data = Arrived(1000);
  logger_data.logger_data = true;
  EXPECT_EQ(ReadingMatch::kDifferent, MatchReading(logger_data, Sent(1000.5, 1000), {}));
}

TEST(DeliveryCheckTest, EveryReadingDeliveredInOrderPasses) {
  // The reading of 999 is compared with the arrived 1001, differs, and is skipped because nothing
  // has matched yet and 999.0 is below 1000.0. The other two then pair up.
  const DeliveryCheck check =
      CheckDeliveries({Sent(999.0, 999), Sent(1001.0, 1001), Sent(1002.0, 1002)},
                      {Arrived(1001), Arrived(1002)}, Rules());
  EXPECT_EQ("", check.problem);  // the first one came before the registration
  EXPECT_EQ(2u, check.pairs.size());
}

// The problem is a fragment of the expected message, which tells the three kinds of report apart;
// the name is printed when a case fails.
struct FaultCase {
  const char* name;
  std::vector<Reading> sent;
  std::vector<Reading> arrived;
  const char* problem;
};

TEST(DeliveryCheckTest, LostWrongReorderedOrMadeUpReadingsAreFound) {
  // In the first case 1001 matches, then 1002 meets the arrived 1003 and is reported as replaced.
  // In the reordered case the very first comparison, 1001 with 1002, fails. With nothing arrived,
  // 1001.0 is neither before 1000.0 nor after 2000.0, so it counts as lost.
  const FaultCase cases[] = {
      {"lost in the middle",
       {Sent(1001.0, 1001), Sent(1002.0, 1002), Sent(1003.0, 1003)},
       {Arrived(1001), Arrived(1003)},
       "in its place"},
      {"lost at the end",
       {Sent(1001.0, 1001), Sent(1002.0, 1002)},
       {Arrived(1001)},
       "did not arrive"},
      {"lost after the registration", {Sent(1001.0, 1001)}, {}, "did not arrive"},
      {"wrong value", {Sent(1001.0, 1001)}, {Arrived(1001, 20.0)}, "in its place"},
      {"reordered",
       {Sent(1001.0, 1001), Sent(1002.0, 1002)},
       {Arrived(1002), Arrived(1001)},
       "in its place"},
      {"made up", {Sent(1001.0, 1001)}, {Arrived(1001), Arrived(1005)}, "did not send"},
  };
  for (const FaultCase& fault : cases) {
    EXPECT_THAT(CheckDeliveries(fault.sent, fault.arrived, Rules()).problem,
                HasSubstr(fault.problem))
        << fault.name;
  }
}

// One rules object serves all three checks, so the span added for the second still holds in the
// third, where it does not cover the loss at 1002.0.
TEST(DeliveryCheckTest, OnlyLossesWithACauseAreExcused) {
  DeliveryRules rules = Rules();
  // Lies between 1002.0, which the last check must report as lost, and 1005.0, which may be
  // pending in the first. The reading of 1003.0 is also later than this, but 1004 arrived after
  // it, so it needs the log's excuse.
  rules.in_flight_after = 1002.5;
  Reading given_up = Sent(1002.0, 1002);
  given_up.acknowledged = false;
  // Given up by the simulator, reported lost by the agent, still on its way.
  rules.reported_lost = [](const Reading& reading) { return reading.timestamp == 1003; };
  EXPECT_EQ("", CheckDeliveries({Sent(1001.0, 1001), given_up, Sent(1003.0, 1003),
                                 Sent(1004.0, 1004), Sent(1005.0, 1005)},
                                {Arrived(1001), Arrived(1004)}, rules)
                    .problem);
  // Sent while the monitor was not registered (an agent restart).
  rules.unmonitored.push_back({1000.9, 1001.1});
  // Only 1001.0 falls into the span from 1000.9 to 1001.1; its neighbours at 1000.5 and 1001.5 lie
  // outside and have to arrive.
  EXPECT_EQ("", CheckDeliveries({Sent(1000.5, 1000), Sent(1001.0, 1001), Sent(1001.5, 1002)},
                                {Arrived(1000), Arrived(1002)}, rules)
                    .problem);
  // Sent before the in-flight time and not reported: lost.
  EXPECT_THAT(
      CheckDeliveries({Sent(1001.0, 1001), Sent(1002.0, 1002)}, {Arrived(1001)}, rules).problem,
      HasSubstr("did not arrive"));
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
