// Parsing in-process: the values stored for each option, the value checks,
// and how a failure becomes an exit status.
#include "device_gateway/agent/device_gateway_option.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/platform/service_directory.h"
#include "device_gateway/process/command_line_failure.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks how command-line words become a DeviceGatewayOption, from the whole parse down to the
// converters for single values, and last how a failure becomes an exit status and text. ParseWords
// is the way into the parse: it puts a program name before the words and hands Parse a writable
// argv that ends in a null pointer. Failures arrive as exceptions, Exit for an information request
// and std::system_error for a rejected value, so the tests put ADD_FAILURE after the call to
// notice a normal return. Messages printed on the way are captured around the call and compared
// afterwards.
DeviceGatewayOption ParseWords(std::vector<std::string> words) {
  words.insert(words.begin(), "tessaro-sensor-agent");
  std::vector<char*> argv;
  // The pointers refer to the strings in `words`, so they are taken only after the insert, which
  // may move the strings. The loop goes by reference, as a copy would leave dangling pointers.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The count leaves out the closing null: one word gives argc 2 and an argv of three entries.
  return DeviceGatewayOption::Parse(static_cast<int>(words.size()), argv.data());
}

TEST(DeviceGatewayOption, InitSetsTheDefaults) {
  DeviceGatewayOption option;
  // Set to the opposite of its default first, so that the check below shows Init overwriting an
  // old value.
  option.verbose = true;
  option.Init();
  EXPECT_EQ("", option.pid_file_path);
  EXPECT_EQ("", option.log_file_path);
  EXPECT_EQ(DefaultServiceDirectory(), option.service_directory_path);
  EXPECT_EQ("/dev/ttymxc0", option.device_file_path);
  EXPECT_EQ("default", option.handler_name);
  EXPECT_EQ("", option.handler_config_file_path);
  EXPECT_EQ("NSX0123456789", option.platform_serial_number);
  EXPECT_EQ(LogLevel::kErr, option.log_level);
  EXPECT_FALSE(option.no_daemon || option.omit_device_power_on_sequence || option.verbose ||
               option.use_dummy_device || option.use_syslog);
  EXPECT_EQ(16, option.max_number_of_child_devices);
  EXPECT_EQ(nullptr, option.gateway_handler);
  EXPECT_FALSE(option.program_name.empty());
}

TEST(DeviceGatewayOption, ParseStoresEveryOptionAndALaterOneWins) {
  DeviceGatewayOption option = ParseWords(
      {"--no-daemon", "--log-level=info", "--log-level=DEBUG", "--pid-file-path=/tmp/agent.pid",
       "--service-directory-path=/tmp", "--device-file-path=/dev/null",
       "--omit-device-power-on-sequence", "--handler=special",
       "--handler-config-file-path=/dev/null", "--verbose", "--use-dummy-device",
       "--platform-serial-number=", "--max-number-of-child-devices=255",
       "--log-file-path=agent.log", "--use-syslog", "ignored-positional-argument"});
  EXPECT_TRUE(option.no_daemon);
  // The second --log-level wins over "info", and its upper-case spelling is accepted.
  EXPECT_EQ(LogLevel::kDebug, option.log_level);
  EXPECT_EQ("/tmp/agent.pid", option.pid_file_path);
  EXPECT_EQ("/tmp", option.service_directory_path);
  EXPECT_EQ("/dev/null", option.device_file_path);
  EXPECT_TRUE(option.omit_device_power_on_sequence);
  EXPECT_EQ("special", option.handler_name);
  EXPECT_EQ("/dev/null", option.handler_config_file_path);
  EXPECT_TRUE(option.verbose && option.use_dummy_device && option.use_syslog);
  // An empty serial number is stored as it is and replaces the default, whereas an empty handler
  // name, below, falls back to "default".
  EXPECT_EQ("", option.platform_serial_number);
  EXPECT_EQ(255, option.max_number_of_child_devices);
  EXPECT_EQ("agent.log", option.log_file_path);

  EXPECT_EQ("default", ParseWords({"--handler="}).handler_name);
  // An empty file path is no file, also after an earlier one.
  const DeviceGatewayOption no_files = ParseWords(
      {"--pid-file-path=agent.pid", "--pid-file-path=", "--log-file-path=", "--no-daemon"});
  // The second, empty --pid-file-path wipes out the "agent.pid" stored by the first.
  EXPECT_EQ("", no_files.pid_file_path);
  EXPECT_EQ("", no_files.log_file_path);
  EXPECT_EQ(1, ParseWords({"--max-number-of-child-devices=1"}).max_number_of_child_devices);
}

TEST(DeviceGatewayOption, InformationRequestThrowsExitZero) {
  testing::internal::CaptureStdout();
  try {
    // The bad log level comes first and still does not matter: the version is printed and Exit
    // thrown instead of an error for "bad".
    ParseWords({"--log-level=bad", "--version"});
    // ADD_FAILURE does not leave the test, so the capture is still ended below.
    ADD_FAILURE() << "no Exit";
  } catch (const Exit& e) {
    EXPECT_EQ(ExitStatus::kSuccess, e.status());
  }
  EXPECT_EQ("1.0.0\n", testing::internal::GetCapturedStdout());
}

TEST(DeviceGatewayOption, RejectedValueThrowsEinval) {
  testing::internal::CaptureStderr();
  try {
    ParseWords({"--log-level=bad"});
    ADD_FAILURE() << "accepted";
  } catch (const std::system_error& e) {
    // The exception carries only the general text; the option and its value go to standard error.
    // ReportCommandLineFailure therefore adds no text of its own for EINVAL.
    EXPECT_EQ(EINVAL, e.code().value());
    EXPECT_THAT(e.what(), StartsWith("invalid command line argument"));
  }
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("'--log-level': unknown log level: 'bad'"));
}

// A system failing in an unusual way (EIO) during a path check.
class FailingAccessSystem : public LinuxSystem {
 public:
  using LinuxSystem::Access;
  // Declaring this overload would hide the others of the base class, which the using-declaration
  // keeps visible. It throws whatever the path, so even an existing directory fails.
  bool Access(int, const char*, const AccessMode&, const AccessFlag&) override {
    throw std::system_error(EIO, std::system_category(), "faccessat(2)");
  }
};

TEST(DeviceGatewayOption, UnusualPathErrorKeepsItsErrorNumber) {
  ScopedFakeSystem<FailingAccessSystem> fake;
  try {
    TestDirectoryPath("/tmp", AccessMode::Write, "invalid directory");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument&) {
    // std::invalid_argument is not a std::system_error, so without this handler it would escape
    // the try block and the failure would lack this explanation.
    ADD_FAILURE() << "EIO is not a plain path error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(EIO, e.code().value());
    // Only the start is compared, because std::system_error appends its own description of the
    // code to the text.
    EXPECT_THAT(e.what(), StartsWith("invalid directory: '/tmp': 'Input/output error'"));
  }
  testing::internal::CaptureStderr();
  try {
    ParseWords({"--service-directory-path=/tmp"});
    ADD_FAILURE() << "accepted";
  } catch (const std::system_error& e) {
    // EIO passes through Parse without becoming EINVAL, which ReportCommandLineFailure would map
    // to kInvalidCommandLine instead of kStartUpFailure.
    EXPECT_EQ(EIO, e.code().value());
  }
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("'--service-directory-path': invalid directory: '/tmp'"));
}

TEST(CanonicalizeCommandLineArgument, KeepsOnlyTheFirstInformationRequest) {
  std::string words[] = {"agent", "--verbose", "--usage", "--bad", "-V"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(),
                  words[3].data(), words[4].data(), nullptr};
  int argc = 5;
  // False means that an information request was found and the arguments were cut down to it: five
  // words become "agent" and "--usage". The words before it, the unknown "--bad" and the later
  // "-V" are all dropped.
  EXPECT_FALSE(CanonicalizeCommandLineArgument(argc, argv));
  EXPECT_EQ(2, argc);
  EXPECT_STREQ("--usage", argv[1]);
  // The shortened array must again end in a null pointer at index argc.
  EXPECT_EQ(nullptr, argv[2]);

  // "--ver" abbreviates both --verbose and --version: argp refuses it.
  std::string plain[] = {"agent", "--ver", "--verbose"};
  char* plain_argv[] = {plain[0].data(), plain[1].data(), plain[2].data(), nullptr};
  int plain_argc = 3;
  EXPECT_TRUE(CanonicalizeCommandLineArgument(plain_argc, plain_argv));
  EXPECT_EQ(3, plain_argc);
}

// argp prints its help, usage or version for any unambiguous abbreviation
// too; such an argument is an information request like the full name.
TEST(IsInformationRequest, TakesWhatArgpAnswersWithItsTexts) {
  // "--usa" and "--vers" are the shortest forms of their options that fit no other one. In "-?V"
  // and "-V?" both letters are requests, while the x in "-Vx" below spoils the group.
  for (const char* request : {"-?", "-V", "-?V", "-V?", "--help", "--hel", "--he", "--usage",
                              "--usa", "--version", "--versi", "--vers"}) {
    EXPECT_TRUE(IsInformationRequest(request)) << request;
  }
  // Ambiguous ("--h": --handler too; "--us": --use-syslog; "--ver":
  // --verbose), with an argument, other options, or no option at all.
  for (const char* other : {"--h", "--u", "--us", "--v", "--ver", "--help=1", "--verbose",
                            "--handler", "--use-syslog", "--", "-", "-h", "-Vx", "help"}) {
    EXPECT_FALSE(IsInformationRequest(other)) << other;
  }
}

TEST(CStringToLogLevel, AcceptsEveryNameWithoutRegardToCase) {
  struct Case {
    const char* name;
    LogLevel level;
  } cases[] = {
      {"emergency", LogLevel::kEmerg},  {"EMERG", LogLevel::kEmerg},
      {"alert", LogLevel::kAlert},      {"Critical", LogLevel::kCrit},
      {"crit", LogLevel::kCrit},        {"error", LogLevel::kErr},
      {"err", LogLevel::kErr},          {"warning", LogLevel::kWarning},
      {"WARN", LogLevel::kWarning},     {"notice", LogLevel::kNotice},
      {"information", LogLevel::kInfo}, {"info", LogLevel::kInfo},
      {"DEBUG", LogLevel::kDebug},      {"debug", LogLevel::kDebug},
  };
  for (const Case& c : cases) EXPECT_EQ(c.level, CStringToLogLevel(c.name)) << c.name;
  // Unlike option names, level names cannot be shortened; a trailing blank or a number is refused
  // too.
  for (const char* bad : {"", "deb", "debug ", "7"}) {
    try {
      CStringToLogLevel(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string("unknown log level: '") + bad + "'", e.what());
    }
  }
  // Null is checked apart from the loop, which builds its expected text from `bad` and could not
  // do so with a null pointer.
  EXPECT_THROW(CStringToLogLevel(nullptr), std::invalid_argument);
}

TEST(StringToInt, IsStrictDecimal) {
  EXPECT_EQ(0, StringToInt("0"));
  EXPECT_EQ(-12, StringToInt("-12"));
  // A leading blank and a plus sign are accepted, but the trailing blank in "1 " below is not.
  EXPECT_EQ(42, StringToInt(" +42"));
  EXPECT_EQ(INT64_MAX, StringToInt("9223372036854775807"));
  // A leading zero is refused, so "016" is read neither as 16 nor as octal 14; zero itself is
  // written "0" only.
  for (const char* bad : {"", "016", "00", "12x", "x", " ", "1 "}) {
    EXPECT_THROW(StringToInt(bad), std::invalid_argument) << bad;
  }
  // One above INT64_MAX is well formed but does not fit, hence a different exception type from the
  // malformed texts above.
  EXPECT_THROW(StringToInt("9223372036854775808"), std::out_of_range);
}

TEST(StringToNumber, ReportsTheTextOfAFailure) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"0", "out of range: '0'"},         {"256", "out of range: '256'"},
      {"-1", "out of range: '-1'"},       {"016", "not valid number: '016'"},
      {"16x", "not valid number: '16x'"}, {"", "argument is null"},
      {nullptr, "argument is null"},
  };
  // "0", "256" and "-1" are read as numbers and then fail the bounds 1 to 255, while "016" and
  // "16x" already fail as numbers. An empty text is reported like a null one. All of them arrive
  // as std::invalid_argument.
  for (const Case& c : cases) {
    try {
      StringToNumber(c.text, 1, 255);
      // Null is replaced by a word, since streaming a null char pointer is undefined.
      ADD_FAILURE() << "accepted " << (c.text == nullptr ? "null" : c.text);
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
  // Both bounds belong to the range.
  EXPECT_EQ(1, StringToNumber("1", 1, 255));
  EXPECT_EQ(255, StringToNumber("255", 1, 255));
}

TEST(ReportCommandLineFailure, MapsEachFailureToItsStatusAndText) {
  struct Case {
    // An exception_ptr can hold any thrown type, so one table covers Exit, the standard exceptions
    // and even a plain int, which ends as kUnreachable.
    std::exception_ptr failure;
    ExitStatus status;
    const char* text;
  } cases[] = {
      {std::make_exception_ptr(Exit()), ExitStatus::kSuccess, ""},
      {std::make_exception_ptr(DeviceGatewayOptionError("unknown hanlder: 'x'")),
       ExitStatus::kStartUpFailure, "command line argument error: unknown hanlder: 'x'\n"},
      {std::make_exception_ptr(
           std::system_error(EINVAL, std::system_category(), "invalid command line argument")),
       ExitStatus::kInvalidCommandLine, ""},
      {std::make_exception_ptr(std::system_error(EIO, std::system_category(), "bad")),
       ExitStatus::kStartUpFailure, "command line argument error: 5(bad: Input/output error)\n"},
      {std::make_exception_ptr(std::runtime_error("other")), ExitStatus::kStartUpFailure,
       "could not start\n"},
      {std::make_exception_ptr(42), ExitStatus::kUnreachable, "reached unreachable code\n"},
  };
  for (const Case& c : cases) {
    char buffer[256] = {};
    // The stream gets 255 of the 256 zeroed bytes, so the last one stays zero and the buffer
    // always ends as a C string.
    std::FILE* output = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(nullptr, output);
    EXPECT_EQ(c.status, ReportCommandLineFailure(c.failure, output));
    // Closing flushes the stream into the buffer, so it must come before the comparison.
    std::fclose(output);
    EXPECT_STREQ(c.text, buffer);
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
