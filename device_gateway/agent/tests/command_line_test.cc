// The agent's command line as a user meets it: the built executable's exit
// statuses and its texts on standard output and standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_gateway/testing/run_program.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the built executable with one command line after another and compares its exit status and
// output. SetUp makes a temporary directory with an empty configuration and an empty file in place
// of a device, so path options have something real to point to. Since a good command line would
// start the agent, the tests end each run early with an information request or a value that must
// be refused. The status below stands for a refused command line; an information request ends with
// 0.
constexpr int kInvalidCommandLine = 8;
// Ends where argp's sentence continues with a line break inside it; tests of the full text append
// " for more\ninformation." themselves.
constexpr char kTryHelp[] = "Try `tessaro-sensor-agent --help' or `tessaro-sensor-agent --usage'";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the six X in place with the name it chose.
    char pattern[] = "/tmp/tessaro-command-line-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    directory_ = pattern;
    config_ = directory_ + "/handler.toml";
    std::ofstream(config_) << "# empty\n";
    device_ = directory_ + "/tty";
    // An ordinary empty file is enough, because these tests never get as far as using the device.
    std::ofstream(device_) << "";
  }
  void TearDown() override {
    std::remove(config_.c_str());
    std::remove(device_.c_str());
    // Removed before its parent, as rmdir takes only empty directories. One test creates it; in
    // the others this call fails and is ignored.
    rmdir((directory_ + "/locked").c_str());
    rmdir(directory_.c_str());
  }

  ProgramResult Run(std::vector<std::string> arguments) {
    std::vector<std::string> command = AgentCommand();
    // The arguments go last, because AgentCommand may consist of more than one word.
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
  }

  std::string directory_;
  std::string config_;
  std::string device_;
};

TEST_F(CommandLineTest, InformationRequestsPrintToStandardOutputAndExitZero) {
  ProgramResult help = Run({"--help"});
  EXPECT_EQ(0, help.exit_status);
  // The spellings are compared as the program prints them, so a change to its help text has to be
  // made here as well.
  EXPECT_THAT(help.standard_output,
              AllOf(HasSubstr("Tessaro SEONSOR Device Gateway"), HasSubstr("--no-daemon"),
                    HasSubstr("Use DIRECOTRY-PATH as service directory"),
                    HasSubstr("Acess Tessaro SENSOR pareht device via"),
                    HasSubstr("support@tessaro.example")));
  EXPECT_THAT(help.standard_error, IsEmpty());

  for (const char* request : {"-?", "--usage", "-V", "--version"}) {
    ProgramResult result = Run({request});
    EXPECT_EQ(0, result.exit_status) << request;
    EXPECT_THAT(result.standard_error, IsEmpty()) << request;
  }
  // The whole output is compared: the version and a line end, with no program name before it.
  EXPECT_EQ("1.0.0\n", Run({"--version"}).standard_output);
  EXPECT_EQ("1.0.0\n", Run({"-V"}).standard_output);
  EXPECT_THAT(Run({"--usage"}).standard_output,
              HasSubstr("Usage: tessaro-sensor-agent [-?V] [--device-file-path=DEVICE-FILE-PATH]"));
}

// argp answers an abbreviated information request with its text too; the
// agent then ends instead of starting (a daemon, without --no-daemon).
TEST_F(CommandLineTest, AbbreviatedInformationRequestsStartNothing) {
  // A long option may be shortened as long as it stays unique. "--vers" is needed because "--ver"
  // also begins --verbose, and "--usa" because "--us" also begins --use-syslog.
  struct Case {
    const char* request;
    const char* output;
  } cases[] = {
      {"--hel", "Usage: tessaro-sensor-agent [OPTION...]"},
      {"--usa", "Usage: tessaro-sensor-agent [-?V]"},
      {"--vers", "1.0.0\n"},
  };
  for (const Case& c : cases) {
    // Should it start, it stays in the foreground waiting for a database
    // service that is not there, until the deadline kills it.
    std::vector<std::string> command = AgentCommand();
    // The request comes last, after options that would otherwise let the agent start.
    command.insert(command.end(),
                   {"--no-daemon", "--service-directory-path=" + directory_, c.request});
    // The deadline of five seconds turns an agent that did start into a failed check instead of a
    // hanging test.
    ProgramResult result = RunProgram(command, 5000);
    EXPECT_EQ(0, result.exit_status) << c.request;
    EXPECT_THAT(result.standard_output, HasSubstr(c.output)) << c.request;
    EXPECT_THAT(result.standard_error, IsEmpty()) << c.request;
  }
}

TEST_F(CommandLineTest, InformationRequestWinsOverEveryOtherArgument) {
  // The bad log level alone would give status 8, so status 0 shows that the request decides even
  // with a bad value after it.
  ProgramResult result = Run({"--verbose", "--help", "--log-level=bad"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_THAT(result.standard_output, HasSubstr("Usage: tessaro-sensor-agent [OPTION...]"));
  EXPECT_THAT(result.standard_error, IsEmpty());
}

// A good value is checked and stored silently: with a bad value after it,
// the only complaint is about the bad one.
TEST_F(CommandLineTest, GoodValuesAreAccepted) {
  // Each inner list is one run. They cover a value after "=" and as a separate word, empty values
  // where these are allowed, and both ends of the range, 1 and 255.
  const std::vector<std::vector<std::string>> good = {
      {"--no-daemon"},
      {"--log-level=DEBUG"},
      {"--log-level=warn"},
      {"--log-level", "emergency"},
      {"--pid-file-path=" + directory_ + "/agent.pid"},
      {"--pid-file-path=relative.pid"},
      {"--pid-file-path="},
      {"--service-directory-path=" + directory_},
      {"--device-file-path=" + device_},
      {"--omit-device-power-on-sequence"},
      {"--handler=default"},
      {"--handler="},
      {"--handler-config-file-path=" + config_},
      {"--verbose"},
      {"--use-dummy-device"},
      {"--platform-serial-number=NSX9999"},
      {"--max-number-of-child-devices=1"},
      {"--max-number-of-child-devices=255"},
      {"--log-file-path=" + directory_ + "/agent.log"},
      {"--log-file-path="},
      {"--use-syslog"},
      {"stray-positional-argument"},
  };
  // Taken by value, because the loop appends to its own copy.
  for (std::vector<std::string> arguments : good) {
    std::string shown = arguments[0];
    // Zero lies just below the range, so the run ends with status 8 instead of starting an agent.
    // For --verbose the full line is "--verbose --max-number-of-child-devices=0".
    arguments.push_back("--max-number-of-child-devices=0");
    ProgramResult result = Run(arguments);
    EXPECT_EQ(kInvalidCommandLine, result.exit_status) << shown;
    // Comparing the whole text proves that the good value before it caused no message.
    EXPECT_EQ(std::string("tessaro-sensor-agent: '--max-number-of-child-devices': out of range: "
                          "'0'\n") +
                  kTryHelp + " for more\ninformation.\n",
              result.standard_error)
        << shown;
  }
}

TEST_F(CommandLineTest, BadValuesAreReportedInArgpFormatWithStatusEight) {
  // Nothing is created under this name, so looking it up gives "No such file or directory".
  const std::string missing = directory_ + "/missing";
  struct Case {
    std::string argument;
    // Holds the part between the program's name and the closing hint; the loop puts the full text
    // together.
    std::string report;
  } cases[] = {
      {"--log-level=loud", "'--log-level': unknown log level: 'loud'"},
      {"--log-level=", "'--log-level': unknown log level: ''"},
      {"--max-number-of-child-devices=0", "'--max-number-of-child-devices': out of range: '0'"},
      {"--max-number-of-child-devices=256", "'--max-number-of-child-devices': out of range: '256'"},
      {"--max-number-of-child-devices=-1", "'--max-number-of-child-devices': out of range: '-1'"},
      {"--max-number-of-child-devices=016",
       "'--max-number-of-child-devices': not valid number: '016'"},
      {"--max-number-of-child-devices=16x",
       "'--max-number-of-child-devices': not valid number: '16x'"},
      {"--max-number-of-child-devices=99999999999999999999",
       "'--max-number-of-child-devices': not valid number: '99999999999999999999'"},
      {"--max-number-of-child-devices=", "'--max-number-of-child-devices': argument is null"},
      {"--pid-file-path=" + missing + "/agent.pid",
       "'--pid-file-path': cannot create pid file: '" + missing + "': 'No such file or directory'"},
      {"--log-file-path=" + missing + "/agent.log",
       "'--log-file-path': cannot create log file: '" + missing + "': 'No such file or directory'"},
      {"--log-file-path=" + device_ + "/agent.log",
       "'--log-file-path': cannot create log file: '" + device_ + "': 'Not a directory'"},
      {"--service-directory-path=" + missing, "'--service-directory-path': invalid directory: '" +
                                                  missing + "': 'No such file or directory'"},
      {"--service-directory-path=" + device_,
       "'--service-directory-path': invalid directory: '" + device_ + "': 'Not a directory'"},
      {"--service-directory-path=", "'--service-directory-path': argument is null"},
      {"--device-file-path=" + missing,
       "'--device-file-path': cannot access: '" + missing + "': 'No such file or directory'"},
      {"--handler-config-file-path=" + missing, "'--handler-config-file-path': cannot access: '" +
                                                    missing + "': 'No such file or directory'"},
      {"--handler-config-file-path=", "'--handler-config-file-path': argument is null"},
  };
  // Number texts are checked for form before range: 0, 256 and -1 are numbers outside 1 to 255,
  // while "016" has a leading zero, "16x" a stray letter, and the twenty nines exceed 64 bits, so
  // these are "not valid number". For pid and log files the report names the parent directory, as
  // that is what was looked up.
  for (const Case& c : cases) {
    ProgramResult result = Run({c.argument});
    EXPECT_EQ(kInvalidCommandLine, result.exit_status) << c.argument;
    // An exact comparison, so a second complaint or a changed line break fails too.
    EXPECT_EQ("tessaro-sensor-agent: " + c.report + "\n" + kTryHelp + " for more\ninformation.\n",
              result.standard_error)
        << c.argument;
    EXPECT_THAT(result.standard_output, IsEmpty()) << c.argument;
  }
}

TEST_F(CommandLineTest, MalformedCommandLinesGetArgpsMessageAndStatusEight) {
  struct Case {
    // A list rather than one string, since the last case needs two words: one positional argument
    // is accepted, a second is not.
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--log-level"}, "option '--log-level' requires an argument"},
      {{"--verbose=yes"}, "option '--verbose' doesn't allow an argument"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"first", "second"}, "Usage: tessaro-sensor-agent [OPTION...]"},
  };
  for (const Case& c : cases) {
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(kInvalidCommandLine, result.exit_status) << c.arguments[0];
    // Compares parts of the text, because argp words these messages itself and adds its own
    // beginning.
    EXPECT_THAT(result.standard_error, AllOf(HasSubstr(c.message), HasSubstr(kTryHelp)))
        << c.arguments[0];
  }
}

TEST_F(CommandLineTest, UnwritableServiceDirectoryIsRefused) {
  std::string locked = directory_ + "/locked";
  // Mode 0555 allows listing and entering but not writing, which is the one permission this test
  // is about.
  ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
  // mkdtemp creates its directory with mode 0700. Another user could not enter it and would get
  // "Permission denied" for the parent instead of for the locked directory.
  ASSERT_EQ(0, chmod(directory_.c_str(), 0755));
  std::vector<std::string> command;
  // Permission bits do not hold root back, so as root the refusal would not appear. For an
  // ordinary user the command stays empty here and the agent runs directly.
  if (geteuid() == 0) {
    // Root may write anywhere: check as an ordinary user instead.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
    // The extra groups are dropped too, so that no group of root's is left to the agent.
    command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  for (const std::string& word : AgentCommand()) command.push_back(word);
  command.push_back("--service-directory-path=" + locked);
  ProgramResult result = RunProgram(command);
  // By convention 127 means that the program was not found and 126 that it could not be executed.
  // The agent did not run then, so the test is skipped rather than failed.
  if (result.exit_status == 126 || result.exit_status == 127) {
    GTEST_SKIP() << "the agent cannot run as an ordinary user here: " << result.standard_error;
  }
  EXPECT_EQ(kInvalidCommandLine, result.exit_status);
  EXPECT_THAT(result.standard_error,
              HasSubstr("tessaro-sensor-agent: '--service-directory-path': invalid directory: '" +
                        locked + "': 'Permission denied'"));
}

}  // namespace
}  // namespace tessaro_sensor_agent
