// The soak's own parsing: its command line (durations with their units, bad
// values refused with a message) and the kinds of log lines its report
// counts. Unit tests; nothing runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end_tests/soak/soak_log_kinds.h"
#include "end_to_end_tests/soak/soak_options.h"

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

// Takes the words by value because argv needs writable characters. The program name goes in first:
// a later insert could move the strings and leave the collected pointers dangling.
std::optional<SoakOptions> Parse(std::vector<std::string> words, std::string* error) {
  words.insert(words.begin(), "tessaro-soak");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return ParseSoakOptions(static_cast<int>(argv.size()), argv.data(), error);
}

// A refusal is an empty optional, which value_or(0) turns into the table's 0. "15m" is 15 * 60 =
// 900 and "2h" is 2 * 3600 = 7200. "9999h" would be 35996400 s, which fits a long, so it is an
// upper limit that refuses it and not an overflow.
TEST(SoakHelpersTest, DurationsTakeSecondsMinutesAndHours) {
  const struct {
    const char* text;
    long seconds;  // 0: refused
  } kCases[] = {{"90", 90}, {"90s", 90}, {"15m", 900}, {"2h", 7200}, {"0", 0},    {"-5", 0},
                {"5x", 0},  {"m", 0},    {"", 0},      {"1.5h", 0},  {"9999h", 0}};
  for (const auto& test : kCases) {
    const std::optional<long> seconds = ParseDuration(test.text);
    EXPECT_EQ(test.seconds, seconds.value_or(0)) << test.text;
  }
}

TEST(SoakHelpersTest, OptionsAreReadAndBadOnesRefusedWithAMessage) {
  std::string error;
  const std::optional<SoakOptions> options =
      Parse({"2m", "--seed=42", "--speed=30", "--fault-interval=20s", "--keep"}, &error);
  ASSERT_TRUE(options) << error;
  // The bare word is the duration, 2 * 60 s; the fault interval takes the same units.
  EXPECT_EQ(120, options->duration_seconds);
  EXPECT_EQ(42u, options->seed);
  EXPECT_EQ(30.0, options->speed);
  EXPECT_EQ(20, options->fault_interval_seconds);
  EXPECT_TRUE(options->keep);

  const struct {
    std::vector<std::string> words;
    const char* error;
  } kBad[] = {
      {{}, "give the DURATION of the run"},
      {{"10", "20"}, "unexpected argument '20'"},
      {{"10", "--seed=x"}, "'--seed': 'x' is no whole number"},
      {{"10", "--speed=0"}, "'--speed': '0' is no factor from 0.001 to 100000"},
      {{"10", "--fault-interval=soon"}, "'--fault-interval': 'soon' is no duration"},
      {{"10", "--fast"}, "unknown option '--fast'"},
  };
  // Messages are compared in full, so a change of wording has to be made here too. Apart from the
  // empty one, the rows begin with a valid duration, so that the word after it is what gets
  // refused.
  for (const auto& test : kBad) {
    // Keeps the message of the row before from standing in for one that was not set.
    error.clear();
    EXPECT_FALSE(Parse(test.words, &error));
    EXPECT_EQ(test.error, error);
  }
}

// A kind is the message without time, program and pid, with its variable parts replaced, so that
// repeats of one problem add up. Numbers become N, also in hexadecimal with or without 0x (ADDA,
// 0C4F) and inside a word (St13runtime_error); quoted text becomes one fixed mark between its
// quotes. The level counts only in its place after the time, so the INFO line that mentions
// WARNING gives two empty strings.
TEST(SoakHelpersTest, LogLinesAreCountedByLevelAndKind) {
  const struct {
    const char* line;
    const char* level;
    const char* kind;
  } kCases[] = {
      {"Dec 18 03:40:17.967 ERR: tessaro-sensor-agent[2]: [CHILD:21][2026-12-18 03:40:17] Main: "
       "0x1A, Sub: 0x04, Node type: sensor",
       "ERR", "[CHILD:N][N-N-N N:N:N] Main: N, Sub: N, Node type: sensor"},
      {"Dec 18 03:40:35.558 WARNING: tessaro-sensor-agent[2]: request-line lost(103): 'x y'",
       "WARNING", "request-line lost(N): '\xE2\x80\xA6'"},
      {"Dec 18 03:40:35.558 WARNING: tessaro-sensor-agent[2]: crc-error(7): CRC mismatch: ADDA, "
       "0C4F in St13runtime_error",
       "WARNING", "crc-error(N): CRC mismatch: N, N in StNruntime_error"},
      {"Dec 18 03:40:35.558 CRIT: tessaro-mqtt-bridge[77]: \"spool\" full", "CRIT",
       "\"\xE2\x80\xA6\" full"},
      // Below warning level, or an urgent word only in the message: no kind.
      {"Dec 18 03:40:35.558 NOTICE: tessaro-database-service[9]: ERR: quoted", "", ""},
      {"Dec 18 03:40:35.558 INFO: tessaro-sensor-agent[2]: WARNING: x", "", ""},
      {"no log line", "", ""},
  };
  for (const auto& test : kCases) {
    const auto [level, kind] = LogLineKind(test.line);
    EXPECT_EQ(test.level, level) << test.line;
    EXPECT_EQ(test.kind, kind) << test.line;
  }
}

// A line that names no sink counts for all of them, so its 2 is part of each sum below. The last
// line reports a single loss by name and adds nothing.
TEST(SoakHelpersTest, LossesNotLoggedOneByOneCountForTheirSinkOrForAll) {
  const std::string log =
      "Dec 18 03:53:01.1 WARNING: tessaro-sensor-agent[2]: thread-5: 'e2e-monitor': SENSOR DATA "
      "MESSAGES LOST: 30 more, not logged one by one\n"
      "Dec 18 03:53:01.2 WARNING: tessaro-sensor-agent[2]: thread-6: 'database-manager': SENSOR "
      "DATA MESSAGES LOST: 48 more, not logged one by one\n"
      "Dec 18 03:53:01.3 WARNING: tessaro-sensor-agent[2]: 'x-e2e-monitor': SENSOR DATA MESSAGES "
      "LOST: 7 more, not logged one by one\n"
      "Dec 18 03:53:01.4 WARNING: tessaro-sensor-agent[2]: SENSOR DATA MESSAGES LOST: 2 more, not "
      "logged one by one\n"
      "Dec 18 03:53:01.5 WARNING: tessaro-sensor-agent[2]: 'e2e-monitor': SENSOR DATA MESSAGE "
      "LOST: SIMCHILD000001, 1, timesetamp: 1797566202\n";
  // 30 + 2. The 7 of 'x-e2e-monitor' stay out although that name ends in this one: the whole
  // quoted name has to match.
  EXPECT_EQ(32u, UnnamedLosses(log, "e2e-monitor"));
  EXPECT_EQ(50u, UnnamedLosses(log, "database-manager"));
  EXPECT_EQ(9u, UnnamedLosses(log, "x-e2e-monitor"));
  // No line names this sink, which leaves the 2 that count for all.
  EXPECT_EQ(2u, UnnamedLosses(log, "mqtt-bridge"));
  EXPECT_EQ(0u, UnnamedLosses("", "mqtt-bridge"));
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end::soak
