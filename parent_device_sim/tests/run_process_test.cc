// The simulator as a program: determinism, the record file, an agent that
// goes and comes back, the link, a clean exit, and its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "parent_device_sim/tests/agent_conversion.h"
#include "parent_device_sim/tests/simulator_fixture.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gp::MessageType;

// A request's message text with every Unix time set to 0, so that two runs
// can be compared line by line.
std::string WithoutTimes(const Request& request) {
  std::string text;
  WriteData(text, request.header);
  switch (request.type()) {
    case MessageType::kSensorData: {
      // The time sits inside the encoded text, so the payload is decoded, changed and written
      // again; the other fields still count in the comparison.
      auto payload = DecodePayload<gp::SensorDataPayload>(request);
      payload.unix_time = 0;
      WriteData(text, payload);
      return text;
    }
    case MessageType::kChildDeviceError: {
      auto payload = DecodePayload<gp::ChildDeviceErrorPayload>(request);
      payload.unix_time = 0;
      WriteData(text, payload);
      return text;
    }
    case MessageType::kChildDeviceLoggingRequest: {
      auto payload = DecodePayload<gp::ChildDeviceLoggingRequestPayload>(request);
      payload.unix_time = 0;
      WriteData(text, payload);
      return text;
    }
    case MessageType::kParentDeviceLoggingRequest: {
      auto payload = DecodePayload<gp::ParentDeviceLoggingRequestPayload>(request);
      payload.unix_time = 0;
      WriteData(text, payload);
      return text;
    }
    case MessageType::kChildDeviceState: {
      auto payload = DecodePayload<gp::ChildDeviceStatePayload>(request);
      payload.last_unix_timestamp = 0;
      WriteData(text, payload);
      return text;
    }
    default:
      // Returned as received, so a message type that carries a time needs a case of its own above.
      return request.text;
  }
}

class DeterminismTest : public SimulatorTest {
 protected:
  // Starts a fresh simulator in place of any earlier one and serves its requests in turn. Returns
  // fewer than count lines when no request comes within 3 seconds, so callers must check the size.
  std::vector<std::string> FirstLines(const char* seed, std::size_t count) {
    Start({"--seed", seed, "--speed", "3000", "--start-time", "1700000000", "--event-rate", "30",
           "--offline-rate", "0.1"});
    std::vector<std::string> lines;
    while (lines.size() < count) {
      auto request = agent().Next(3000);
      if (!request) break;
      lines.push_back(WithoutTimes(*request));
      agent().Serve(*request);
    }
    return lines;
  }
};

TEST_F(DeterminismTest, TheSameSeedGivesTheSameLinesAndAnotherSeedOthers) {
  const std::vector<std::string> first = FirstLines("42", 120);
  // Without this check, two runs that both stalled at once could pass as equal empty lists.
  ASSERT_EQ(first.size(), 120u);
  const std::vector<std::string> second = FirstLines("42", 120);
  EXPECT_EQ(first, second);
  const std::vector<std::string> other = FirstLines("43", 120);
  EXPECT_NE(first, other);
}

// One reading as the record has it: node, timestamp, offline, and for each
// value the raw register text, the type and the value.
struct RecordedReading {
  int node = 0;
  long long timestamp = 0;
  bool offline = false;
  // Compared with ==, so the recorded decimal must read back as exactly the same double.
  std::vector<std::tuple<std::string, std::string, double>> values;
};

// The text after `"key":` at or behind `from`, up to the next `,` or `}`
// (or the closing quote of a string); empty when the key is missing.
std::string FieldAfter(const std::string& line, const std::string& key, std::size_t& from) {
  // The quotes and the colon make the match exact: register does not find register_id, and value
  // does not find values.
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = line.find(marker, from);
  if (at == std::string::npos) return std::string();
  std::size_t begin = at + marker.size();
  std::size_t end;
  if (line[begin] == '"') {
    ++begin;
    end = line.find('"', begin);
  } else {
    end = line.find_first_of(",}", begin);
  }
  // Moving from forward lets the next call continue behind this field, so callers must ask for
  // keys in the order the line has them. A missing key leaves from where it was.
  from = end;
  return line.substr(begin, end - begin);
}

std::vector<RecordedReading> ReadRecord(const std::string& path) {
  std::vector<RecordedReading> readings;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    RecordedReading reading;
    std::size_t pos = 0;
    reading.node = std::stoi(FieldAfter(line, "node_id", pos));
    reading.timestamp = std::stoll(FieldAfter(line, "timestamp", pos));
    reading.offline = FieldAfter(line, "offline", pos) == "true";
    // Stops at the key itself so that FieldAfter finds it again, then leaves pos behind the value
    // of the same object. Entries under values and events use the same keys, so one loop reads
    // both lists.
    while ((pos = line.find("\"register\":", pos)) != std::string::npos) {
      const std::string raw = FieldAfter(line, "register", pos);
      const std::string type = FieldAfter(line, "type", pos);
      const std::string value = FieldAfter(line, "value", pos);
      reading.values.emplace_back(raw, type, value == "null" ? 0.0 : std::stod(value));
    }
    readings.push_back(std::move(reading));
  }
  return readings;
}

TEST_F(SimulatorTest, TheRecordHoldsEveryReadingAsTheAgentConvertsIt) {
  Start({"--record", Path("readings.jsonl"), "--event-rate", "20", "--offline-rate", "0.05"});
  // The readings the agent received, joined from their parts, keyed by node
  // and the concatenated register texts.
  std::vector<RecordedReading> received;
  // Parts are gathered per node ID, so parts from different nodes can alternate on the line
  // without mixing.
  std::map<unsigned char, RecordedReading> partial;
  std::set<int> offline_nodes;
  const long long end = MonotonicMilliseconds() + 2500;
  while (MonotonicMilliseconds() < end) {
    // The remaining time may have reached zero since the loop condition; Next then returns none
    // unless a line is already queued.
    auto request = agent().Next(static_cast<int>(end - MonotonicMilliseconds()));
    if (!request) break;
    agent().Serve(*request);
    if (request->type() == MessageType::kChildDeviceOfflined) {
      offline_nodes.insert(DecodePayload<gp::ChildDeviceOfflinedPayload>(*request).node_id);
    }
    if (request->type() != MessageType::kSensorData) continue;
    const auto data = DecodePayload<gp::SensorDataPayload>(*request);
    RecordedReading& reading = partial[data.node_id];
    // Clears what an earlier reading of this node left in the map; otherwise its values would run
    // into the new one.
    if (data.flags & gp::kSensorDataFirstPart) reading = RecordedReading{};
    reading.node = data.node_id;
    reading.timestamp = data.unix_time;
    reading.offline = (data.flags & gp::kSensorDataOffline) != 0;
    for (const gp::SensorRegister& reg : data.registers) {
      for (const ConvertedValue& v : ConvertAsTheAgent(reg)) {
        reading.values.emplace_back(std::string(reg.value.begin(), reg.value.end()), v.type,
                                    v.value);
      }
    }
    // A part with both flags set is a whole reading: it is reset, filled and stored in a single
    // pass.
    if (data.flags & gp::kSensorDataLastPart) received.push_back(reading);
  }
  agent().port().Close();
  // The simulator has exited before the record is read, so no line is still being written.
  EXPECT_EQ(simulator().Stop(5000), 0);

  const std::vector<RecordedReading> recorded = ReadRecord(Path("readings.jsonl"));
  ASSERT_GE(recorded.size(), 20u);
  // Every reading the agent completed was recorded, in the same order, with
  // the values the agent's conversion gives (events without value: 0).
  ASSERT_GE(received.size(), recorded.size());
  int offline_readings = 0;
  // received may hold more readings, so the loop runs over recorded, and equal indexes must be the
  // same reading.
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorded[i].node, received[i].node);
    EXPECT_EQ(recorded[i].timestamp, received[i].timestamp);
    EXPECT_EQ(recorded[i].offline, received[i].offline);
    EXPECT_EQ(recorded[i].values, received[i].values);
    if (recorded[i].offline) {
      ++offline_readings;
      EXPECT_EQ(offline_nodes.count(recorded[i].node), 1u);
    }
  }
  // Without an offline reading the check above would never have run.
  EXPECT_GT(offline_readings, 0);
}

TEST_F(SimulatorTest, AnAgentThatClosesAndReopensTheLineGetsANewConnection) {
  Start();
  ServeUntilJoined(4);
  // Close also drops lines the port has queued, so none of them can pass for the first request of
  // the new connection.
  agent().port().Close();
  usleep(200000);
  agent().port().Open();
  auto first = agent().Next(2000);
  ASSERT_TRUE(first) << simulator().Log();
  EXPECT_EQ(first->type(), MessageType::kParentDeviceInfo);
  agent().Serve(*first);
  EXPECT_EQ(ServeUntilJoined(4).size(), 4u);
}

TEST_F(SimulatorTest, PlacesTheLinkAndRemovesItOnTermination) {
  const std::string link = Path("ttySIM");
  Start({"--link", link});
  char target[256] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), simulator().slave_path());
  // The agent opens the line through the link.
  ScriptedAgent through_link(link);
  // The fixture's agent holds the same terminal open but does not read here, so the request is
  // left for this one.
  auto first = through_link.Next(2000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type(), MessageType::kParentDeviceInfo);
  EXPECT_EQ(simulator().Stop(5000), 0);
  struct stat status;
  // lstat looks at the link itself; stat would also fail on a link left behind with its target
  // gone.
  EXPECT_NE(lstat(link.c_str(), &status), 0);
}

TEST_F(SimulatorTest, RefusesToReplaceAFileThatIsNotALink) {
  const std::string path = Path("precious");
  { std::ofstream(path) << "keep me\n"; }
  // Started directly because Start asserts that a slave path was printed, and here none is
  // expected.
  SimulatorProcess simulator({"--link", path, "--duration", "5"}, Path("refused.log"));
  EXPECT_TRUE(simulator.slave_path().empty());
  EXPECT_EQ(simulator.Wait(5000), 1);
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "keep me");
  EXPECT_NE(simulator.Log().find("not a symbolic link"), std::string::npos);
}

TEST_F(SimulatorTest, EndsAfterItsDuration) {
  Start({"--duration", "0.3"});
  // Wait sends no SIGTERM and returns -1 if it has to kill at its deadline, so 0 means the
  // simulator ended by itself.
  EXPECT_EQ(simulator().Wait(5000), 0);
}

struct CommandLineCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* output;  // expected in standard output or the log
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public SimulatorTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersHelpAndVersionAndNamesTheBadOption) {
  SimulatorProcess simulator(GetParam().arguments, Path("command-line.log"));
  const int status = simulator.Wait(5000);
  EXPECT_EQ(status, GetParam().status);
  // slave_path holds the first line of standard output, whatever it says: for --help that is the
  // usage line. The log holds standard error, so joining the two finds the text in either place.
  EXPECT_NE((simulator.slave_path() + simulator.Log()).find(GetParam().output), std::string::npos)
      << simulator.slave_path() << simulator.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "Usage: tessaro-parent-device-sim"},
        CommandLineCase{"Version", {"--version"}, 0, "1.0.0"},
        CommandLineCase{"NoChildren", {"--children", "0"}, 64, "'--children'"},
        CommandLineCase{"RateAboveOne", {"--crc-error-rate", "1.5"}, 64, "'--crc-error-rate'"},
        CommandLineCase{"ShortSerial", {"--serial-number", "SHORT"}, 64, "14 characters"},
        CommandLineCase{"SpeedNotANumber", {"--speed", "fast"}, 64, "'--speed'"},
        CommandLineCase{"StrayArgument", {"stray"}, 64, "unexpected argument"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& param_info) {
      return param_info.param.name;
    });

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
