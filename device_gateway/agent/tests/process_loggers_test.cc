// Which logger the process installs, and the log file it opens.
#include "device_gateway/agent/process_loggers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "device_gateway/agent/device_gateway_option.h"
#include "device_gateway/platform/tests/temporary_directory.h"

namespace tessaro_sensor_agent {
namespace {

// Checks which logger ProcessLoggers installs and how it opens the log file. The constructor opens
// the file, Install then picks the process-wide logger, and destruction leaves none installed, so
// the first test saves the earlier logger and puts it back at the end. Syslog is chosen when the
// option asks for it, or when a daemon has no log file; otherwise the file logger is used.
TEST(ProcessLoggersTest, SyslogForTheOptionOrForADaemonWithoutLogFile) {
  TemporaryDirectory directory;
  Logger* const before = Logger::GetLogger();
  struct Case {
    bool use_syslog;
    bool no_daemon;
    bool log_file;
    bool expect_syslog;
  } cases[] = {
      {false, true, false, false},  // foreground: standard error
      {false, true, true, false},   // foreground: the file
      {false, false, false, true},  // daemon without a file: syslog
      {false, false, true, false},  // daemon with a file: the file
      {true, true, false, true},   {true, true, true, true},
      {true, false, false, true},  {true, false, true, true},
  };
  for (const Case& c : cases) {
    DeviceGatewayOption option;
    option.Init();
    option.program_name = "agent-test";
    option.use_syslog = c.use_syslog;
    option.no_daemon = c.no_daemon;
    if (c.log_file) option.log_file_path = directory.Join("agent.log");
    {
      ProcessLoggers loggers(option);
      loggers.Install(option);
      const bool syslog = loggers.installed() == &loggers.syslog_logger();
      EXPECT_EQ(c.expect_syslog, syslog) << c.use_syslog << c.no_daemon << c.log_file;
      // The file logger follows the path alone, even when syslog is installed: without a path it
      // writes to standard error.
      EXPECT_EQ(!c.log_file, loggers.file_logger().fd() == STDERR_FILENO);
    }
    EXPECT_EQ(nullptr, Logger::GetLogger());
  }
  Logger::SetLogger(before);
}

TEST(ProcessLoggersTest, TheLogFileIsCreatedOwnerOnlyAndTruncated) {
  TemporaryDirectory directory;
  DeviceGatewayOption option;
  option.Init();
  option.program_name = "agent-test";
  option.log_file_path = directory.Join("agent.log");
  // The temporary stream is closed at the end of this statement, so the old text is in the file
  // before ProcessLoggers opens it.
  std::ofstream(option.log_file_path) << "old content\n";
  chmod(option.log_file_path.c_str(), 0600);
  {
    ProcessLoggers loggers(option);
    struct stat status {};
    ASSERT_EQ(0, stat(option.log_file_path.c_str(), &status));
    EXPECT_EQ(0, status.st_size);
  }
  const std::string fresh = directory.Join("fresh.log");
  option.log_file_path = fresh;
  {
    // Install is not called: constructing the loggers is enough to create the file.
    ProcessLoggers loggers(option);
    struct stat status {};
    ASSERT_EQ(0, stat(fresh.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
  }
  option.log_file_path = directory.path();  // a directory cannot be a log file
  // A directory cannot be opened for writing, so the constructor itself throws.
  try {
    ProcessLoggers loggers(option);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("failed to create a log file", e.what());
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
