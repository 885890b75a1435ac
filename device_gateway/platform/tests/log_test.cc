/*
 * Checks the logger from the WriteLog functions down to the finished text line. A LogCapture
 * installs a FileLogger that writes into a pipe, the test logs through the process-wide logger,
 * and TakeLines or TakeMessages hands back what arrived since the last call. Tests that change the
 * level or mask do so on the captured logger, so the settings vanish with it. The expected strings
 * are exact, so any change to a header or fixed text must be made here too.
 */
#include "device_gateway/platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cwchar>
#include <stdexcept>
#include <string>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/tests/log_capture.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(LogLevelToCString, NamesEveryLevelAndFallsBackToEmerg) {
  const char* expected[] = {"EMERG", "ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG"};
  for (unsigned level = 0; level < 8; ++level) {
    EXPECT_STREQ(expected[level], LogLevelToCString(static_cast<LogLevel>(level)));
  }
  // The level is cast from a number, so values beyond the eight names must yield a valid string
  // too.
  EXPECT_STREQ("EMERG", LogLevelToCString(static_cast<LogLevel>(8)));
  EXPECT_STREQ("EMERG", LogLevelToCString(static_cast<LogLevel>(255)));
}

TEST(FileLogger, LineHasTimeMillisecondsLevelNameAndPid) {
  LogCapture capture(LogLevel::kDebug, "tessaro-sensor-agent");
  WriteLog(LogLevel::kErr, "value=%d", 42);
  std::string pid = std::to_string(getpid());
  // The fraction may have one to three digits, so 7 ms can appear as ".7" without padding.
  EXPECT_THAT(capture.TakeLines(),
              ElementsAre(MatchesRegex("[A-Z][a-z][a-z] [0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]"
                                       "\\.[1-9]?[0-9]?[0-9] ERR: tessaro-sensor-agent\\[" +
                                       pid + "\\]: value=42")));
}

TEST(Logger, SetLevelPassesThatLevelAndMoreUrgentOnes) {
  LogCapture capture(LogLevel::kErr);
  for (unsigned level = 0; level < 8; ++level) {
    WriteLog(static_cast<LogLevel>(level), "level %u", level);
  }
  // Smaller numbers are more urgent: kErr is 3, so levels 0 to 3 pass and 4 to 7 are dropped.
  EXPECT_THAT(capture.TakeMessages(), ElementsAre("level 0", "level 1", "level 2", "level 3"));

  capture.logger().SetLevel(LogLevel::kDebug);
  for (unsigned level = 0; level < 8; ++level) {
    // SetLevel replaces the earlier threshold, so raising it to kDebug opens the levels that kErr
    // had shut out.
    EXPECT_FALSE(capture.logger().IsMasked(static_cast<LogLevel>(level)));
  }
  capture.logger().SetLevel(LogLevel::kEmerg);
  WriteLog(LogLevel::kAlert, "dropped");
  WriteLog(LogLevel::kEmerg, "kept");
  EXPECT_THAT(capture.TakeMessages(), ElementsAre("kept"));
}

TEST(Logger, MaskSuppressesOneLevelAndRejectsLevelsAboveSeven) {
  LogCapture capture;
  capture.logger().Mask(LogLevel::kInfo);
  WriteLog(LogLevel::kInfo, "dropped");
  // kDebug is less urgent than kInfo yet still passes, which shows that Mask hides a single level
  // and sets no threshold.
  WriteLog(LogLevel::kDebug, "kept");
  EXPECT_THAT(capture.TakeMessages(), ElementsAre("kept"));
  EXPECT_THROW(capture.logger().Mask(static_cast<LogLevel>(8)), std::out_of_range);
}

TEST(FileLogger, LongMessageIsCutSoTheLineHasAtMost1023Characters) {
  LogCapture capture;
  std::string long_text(3000, 'x');
  WriteLog(LogLevel::kErr, "%s", long_text.c_str());
  auto lines = capture.TakeLines();
  ASSERT_EQ(1u, lines.size());
  // TakeLines strips the newline, so it is not part of the 1023. The time, level and name header
  // is, which leaves the message fewer than 1023 characters.
  EXPECT_EQ(1023u, lines[0].size());
  EXPECT_THAT(lines[0], MatchesRegex(".*ERR: agent-test\\[[0-9]+\\]: xxx*"));
}

TEST(WriteLog, BrokenFormatsAreReplacedByFixedTexts) {
  LogCapture capture;
  WriteLog(LogLevel::kErr, nullptr);
  // In the C locale a wide character outside ASCII cannot be converted.
  WriteLog(LogLevel::kErr, "%lc", static_cast<wint_t>(0x4e2d));
  // Each broken call still yields one line, so the event is not lost. EILSEQ is the errno for a
  // character that cannot be converted.
  EXPECT_THAT(capture.TakeMessages(),
              ElementsAre("(null format string)",
                          "(message format errror: errno=" + std::to_string(EILSEQ) + ")"));
}

TEST(WriteLog, ExceptionVariantsUseTheirFixedFormats) {
  LogCapture capture;
  WriteLog(LogLevel::kErr, std::runtime_error("boom"), "void Run()");
  WriteLog(LogLevel::kInfo, Interrupted(), "void Run()");
  WriteLogForcedUnwind(LogLevel::kInfo, "void Run()");
  WriteLogUnknownException(LogLevel::kCrit, "void Run()");
  // The type appears as its mangled name from GCC and Clang, where 13 is the length of
  // "runtime_error"; another ABI would print it differently.
  EXPECT_THAT(capture.TakeMessages(),
              ElementsAre("std::exception occurred: void Run(): St13runtime_error: 'boom'",
                          "interrupted: void Run()", "canceled: void Run()",
                          "unknown exception occured: void Run()"));
}

TEST(WriteLog, NothingHappensWithoutALogger) {
  // The logger is process-wide, so it is saved and put back for later tests. The test passes if
  // the call without a logger simply returns.
  Logger* previous = Logger::GetLogger();
  Logger::SetLogger(nullptr);
  WriteLog(LogLevel::kEmerg, "into the void");
  Logger::SetLogger(previous);
}

}  // namespace
}  // namespace tessaro_sensor_agent
