// The three shapes of the agent's status report: the readable summary, the
// JSON object and the Prometheus text, which promtool accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "sensorctl/status_json_format.h"
#include "sensorctl/status_prometheus_format.h"
#include "sensorctl/status_text_format.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace status = tessaro_sensor_status;
namespace pb = tessaro_sensor_grpc_service;
using ::testing::HasSubstr;

// The one report behind the tests of all three shapes. Many fields are left unset on purpose, to
// show how each shape writes a zero or a missing figure, so setting another one here changes
// several expected texts.
status::StatusReport Report() {
  status::StatusReport report;
  report.set_unix_time_milliseconds(1714564800000);
  // Prometheus gets the start time from these two: 1714564800 - 3725.5 = 1714561074.5. The summary
  // shows the uptime as 62 min, since 3725 s is 62 full minutes and 5 s.
  report.set_uptime_seconds(3725.5);
  status::SerialLinkStatus& link = *report.mutable_link();
  link.set_lines_read(1234);
  link.set_lines_written(1230);
  link.set_crc_errors(3);
  link.set_malformed_lines(1);
  link.set_nacks_sent(4);
  link.set_connections(1);
  link.set_seconds_since_last_line(0.4);
  // The watchdog margin is the timeout less this age: 3600 - 312.2 = 3287.8 s, shown as 54 min.
  // The age itself shows as 5 min.
  link.set_seconds_since_last_time_request(312.2);
  link.set_watchdog_timeout_seconds(3600);
  report.mutable_handler()->set_readings(240);
  report.mutable_handler()->set_events(3);
  status::ChildDeviceStatus& child = *report.add_children();
  child.set_child_number(1);
  child.set_serial_number("SIMCHILD000001");
  child.set_online_state(status::ONLINE_STATE_ONLINE);
  child.set_seconds_since_last_heard(12.7);
  child.set_last_heard_unix_time(1714564787);
  child.set_last_rssi(-60);
  child.set_last_battery_voltage(3.29);
  child.set_readings(80);
  child.set_config_state(pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED);
  // This child was never heard: its times, rssi and battery stay unset and give "never" and "-" in
  // the table, null in JSON and no last-heard sample in Prometheus.
  status::ChildDeviceStatus& relayed = *report.add_children();
  relayed.set_child_number(4);
  // A quote and a backslash test the escaping. JSON and the Prometheus label put a backslash
  // before each, while the table prints them as they are.
  relayed.set_serial_number("SIM\"CHILD\\4");
  relayed.set_repeater_child_number(3);
  relayed.set_online_state(status::ONLINE_STATE_OFFLINE);
  status::SinkStatus& sink = *report.add_sinks();
  sink.set_name("sensorctl-8171");
  sink.add_features(pb::SENSOR_DATA_FEATURE_LOGGER_DATA);
  sink.add_features(pb::SENSOR_DATA_FEATURE_CHILD_DETECTION);
  sink.set_delivered(238);
  // Appears under LATE in the summary and as the outcome deadline_exceeded in Prometheus.
  sink.set_deadline_exceeded(2);
  report.mutable_queue()->set_capacity(100);
  report.mutable_queue()->set_highest_depth(3);
  status::DatabaseWriteStatus& database = *report.mutable_database();
  database.set_sent(12);
  database.set_succeeded(11);
  // Failures are counted by reason. The summary gives their total with the reasons in brackets, "1
  // failed (sql-error 1)", and Prometheus writes a sample labelled with the reason.
  status::DatabaseFailures& failure = *database.add_failed();
  failure.set_reason("sql-error");
  failure.set_count(1);
  database.set_restarted(1);
  return report;
}

TEST(StatusFormatTest, TheSummaryShowsEveryPartWithChildrenAndSinksAsTables) {
  // The whole text is compared, column widths included. A column is as wide as its longest cell,
  // so a longer serial number or feature list in Report() shifts the header and the other rows
  // too.
  EXPECT_EQ(FormatStatusText(Report()),
            "agent: up 62 min\n"
            "serial link: 1234 lines read, 1230 written; 3 CRC errors, 1 malformed, 4 Nacks "
            "sent, 0 unknown requests, 0 lost to the length limit, 0 replies cancelled\n"
            "  1 connections, 0 hang-ups, 0 protocol errors, 0 reboot requests\n"
            "  last line 0 s ago, last time request 5 min ago (watchdog margin 54 min)\n"
            "handler: 240 readings, 0 failed conversions, 0 of unknown children, 3 events, 0 "
            "offline uploads\n"
            "child devices: 2\n"
            "  CHILD SERIAL         TYPE         STATE   LAST HEARD RSSI    BATTERY READINGS "
            "CONFIGURATION\n"
            "  1     SIMCHILD000001 sensor       online  12 s ago   -60 dBm 3.29 V  80       "
            "completed\n"
            "  4     SIM\"CHILD\\4    sensor via 3 offline never      -       -       0        -\n"
            "sinks: 1\n"
            "  NAME           FEATURES                    DELIVERED CANCELLED LATE FAILED MISSED\n"
            "  sensorctl-8171 logger-data,child-detection 238       0         2    0      0\n"
            "queue: 0 of 100 messages, highest 3, 0 lost\n"
            "database writes: 12 sent, 11 succeeded, 1 failed (sql-error 1), 1 restarted, 0 "
            "superseded, 0 pending\n");
}

// The cases sit on both sides of each change of unit: seconds up to 119, minutes from 120 s, hours
// with minutes from 7200 s, and days with hours past 47 h 59 min. What is left over is dropped:
// 172799 s is 47 h 59 min 59 s and loses the 59 s, and 180000 s is 2 d (172800 s) plus 2 h. A
// negative duration counts as 0 s.
TEST(StatusFormatTest, DurationsAreRoundedDownToTwoUnits) {
  const std::pair<double, const char*> cases[] = {
      {-1, "0 s"},       {0.9, "0 s"},        {119, "119 s"},          {120, "2 min"},
      {7199, "119 min"}, {7200, "2 h 0 min"}, {172799, "47 h 59 min"}, {180000, "2 d 2 h"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.first), c.second) << c.first;
  EXPECT_EQ(FormatAgo(12.7), "12 s ago");
}

TEST(StatusFormatTest, JsonNamesEveryFigureAndNullsWhatDoesNotExistYet) {
  const std::string json = FormatStatusJson(Report());
  EXPECT_THAT(json, HasSubstr("\"link\":{\"lines_read\":1234,\"lines_written\":1230,"
                              "\"crc_errors\":3,\"malformed_lines\":1,\"nacks_sent\":4,"));
  EXPECT_THAT(json, HasSubstr("\"seconds_since_last_line\":0.4,"));
  // The unset figures are null rather than 0, which could be read as a measurement. The count of
  // readings is a true 0 and stays a number.
  EXPECT_THAT(json, HasSubstr("{\"child_number\":4,\"serial_number\":\"SIM\\\"CHILD\\\\4\","
                              "\"node_type\":\"sensor\",\"repeater_child_number\":3,"
                              "\"online_state\":\"offline\",\"seconds_since_last_heard\":null,"
                              "\"last_heard_unix_time\":null,\"last_rssi\":null,"
                              "\"last_battery_voltage\":null,\"readings\":0,"
                              "\"config_state\":\"unknown\"}"));
  EXPECT_THAT(json, HasSubstr("\"features\":[\"logger-data\",\"child-detection\"]"));
  EXPECT_THAT(json, HasSubstr("\"failed\":[{\"reason\":\"sql-error\",\"count\":1}]"));
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
}

TEST(StatusFormatTest, PrometheusSamplesCarryLabelsAndBaseUnits) {
  const std::string text = FormatStatusPrometheus(Report());
  // One match over three lines also checks that HELP, TYPE and the sample follow each other
  // directly.
  EXPECT_THAT(text, HasSubstr("# HELP tessaro_serial_crc_errors_total Lines read with a CRC "
                              "that did not match.\n# TYPE tessaro_serial_crc_errors_total "
                              "counter\ntessaro_serial_crc_errors_total 3\n"));
  EXPECT_THAT(text, HasSubstr("tessaro_child_battery_volts{child=\"1\",serial=\"SIMCHILD000001\","
                              "node_type=\"sensor\"} 3.29\n"));
  EXPECT_THAT(text, HasSubstr("tessaro_child_online{child=\"4\",serial=\"SIM\\\"CHILD\\\\4\","
                              "node_type=\"sensor\"} 0\n"));
  // The state is text, which a sample can't hold as its value, so it goes into a label and the
  // value is 1.
  EXPECT_THAT(text, HasSubstr("tessaro_child_config_state{child=\"1\",serial=\"SIMCHILD000001\","
                              "node_type=\"sensor\",state=\"completed\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("tessaro_sink_notifications_total{sink=\"sensorctl-8171\","
                              "outcome=\"deadline_exceeded\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("tessaro_database_writes_failed_total{reason=\"sql-error\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("tessaro_agent_start_time_seconds 1714561074.5\n"));
  // A child never heard of has no last-heard sample.
  EXPECT_THAT(text, Not(HasSubstr("tessaro_child_last_heard_timestamp_seconds{child=\"4\"")));
}

// promtool (installed by scripts/setup.sh) checks the format and Prometheus'
// naming rules, for a full report and for an empty one.
TEST(StatusFormatTest, PromtoolAcceptsThePrometheusText) {
  TemporaryDirectory directory;
  // The empty report checks that a text without children, sinks or failures is well formed too.
  for (const status::StatusReport& report : {Report(), status::StatusReport()}) {
    const std::string path = directory.Join("metrics.prom");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool opens it.
    std::ofstream(path) << FormatStatusPrometheus(report);
    // popen hands back standard output alone, so standard error is joined to it; otherwise
    // promtool's complaints would be missing from `output`.
    const std::string command = "promtool check metrics < " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose gives a wait status, not an exit code, hence the two macros below. The output has
    // been read to its end by now, so promtool can't be cut off while it still writes. If promtool
    // is not installed, the shell exits with 127 and the test fails.
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // Silence is required besides exit code 0, so a mere remark from promtool fails the test as
    // well.
    EXPECT_EQ(output, "");
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
