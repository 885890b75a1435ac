// The process start-up and exit of the built agent: the pid file, the log
// file, the service directory lock, a daemon's run, and the statuses and
// standard-error texts of start-up failures.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_gateway/agent/tests/agent_process_fixture.h"
#include "device_gateway/testing/run_program.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Starts the built agent as a real process and judges it by its exit status, standard error, log
// and the files it leaves. Tests of a running agent bring up the fake database first, start the
// agent, wait for its serving line in the log, then look at files and send a signal; checks of
// what the exit does come after Wait. Most failing starts go through RunFailingStart, which needs
// neither database nor namespace. The value below is the exit status those failures share, apart
// from the status for a command line that argp refuses.
constexpr int kStartUpFailure = 6;

class AgentStartUpTest : public AgentProcessTest {
 protected:
  // Names a path in the fixture's work directory; nothing exists there until the agent or a test
  // writes it.
  std::string PidPath() const { return work_.Join("agent.pid"); }
  // Waits until the agent serves (its worker threads all started).
  bool WaitUntilServing() { return WaitForLog("sensor data source server start: "); }

  // A start that must fail before the agent runs, so it needs no namespace.
  ProgramResult RunFailingStart(const std::vector<std::string>& extra) {
    // AgentCommand gives the words that launch the program; the fixture's usual arguments and the
    // extra ones follow them.
    std::vector<std::string> command = AgentCommand();
    for (const std::string& argument : Arguments(extra)) command.push_back(argument);
    // Nothing signals this process, so the extra arguments must make the start fail by themselves.
    return RunProgram(command);
  }
};

TEST_F(AgentStartUpTest, PidFileHoldsThePidWhileRunningAndGoesAtExit) {
  // The log already exists when the agent starts, so the check further down can tell truncating
  // from appending.
  std::ofstream(LogPath()) << "a line of an earlier run\n";
  // The agent polls for the database service before it starts its workers, so the service is up
  // first.
  database_->Start();
  ASSERT_TRUE(agent_->Start(Arguments({"--pid-file-path=" + PidPath()})));
  ASSERT_TRUE(WaitUntilServing()) << Log();

  EXPECT_EQ("2\n", ReadFile(PidPath()));  // process 1 is the namespace's init
  struct stat status {};
  ASSERT_EQ(0, stat(PidPath().c_str(), &status));
  // The mask drops the file type and keeps the permission and special bits: a regular file's
  // 0100644 becomes 0644.
  EXPECT_EQ(0644u, status.st_mode & 07777);
  // The pid is written under a temporary name ending in the pid and then renamed, so that name
  // must be gone by now.
  EXPECT_NE(0, access((PidPath() + ".tmp.2").c_str(), F_OK));
  EXPECT_THAT(Log(), Not(HasSubstr("earlier run")));  // truncated at start

  agent_->Signal(SIGTERM);
  // The pid file is deleted during the exit, so its absence can be checked only after Wait has
  // returned.
  EXPECT_EQ(0, agent_->Wait());
  EXPECT_NE(0, access(PidPath().c_str(), F_OK));
  EXPECT_EQ(1u, LogLines("NOTICE: tessaro-sensor-agent[2]: delete pid file").size());
}

TEST_F(AgentStartUpTest, PidFileOfAnotherProcessIsLeftInPlace) {
  database_->Start();
  ASSERT_TRUE(agent_->Start(Arguments({"--pid-file-path=" + PidPath()})));
  ASSERT_TRUE(WaitUntilServing()) << Log();
  // The agent compares the file's pid with its own at exit; 99999 differs from its 2, so it must
  // not delete the file.
  std::ofstream(PidPath()) << "99999\n";  // a newer agent took it over
  struct stat status {};
  ASSERT_EQ(0, stat(LogPath().c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);  // a new log file

  agent_->Signal(SIGINT);
  EXPECT_EQ(0, agent_->Wait());
  // Unchanged content shows that the file was neither deleted nor rewritten.
  EXPECT_EQ("99999\n", ReadFile(PidPath()));
  EXPECT_EQ(1u, LogLines("This process is not an owner of the pid file").size());
  // Leaving a foreign pid file counts as a case of its own, not as a failed deletion.
  EXPECT_TRUE(LogLines("failed to delete pid file").empty());
}

TEST_F(AgentStartUpTest, APidFileIsNeverWrittenThroughASymbolicLink) {
  const std::string victim = work_.Join("victim");
  // Known content in the link's target reveals any write that went through the link.
  std::ofstream(victim) << "precious\n";
  // The temporary name of the agent, process 2 of its namespace.
  ASSERT_EQ(0, symlink(victim.c_str(), (PidPath() + ".tmp.2").c_str()));
  database_->Start();
  ASSERT_TRUE(agent_->Start(Arguments({"--pid-file-path=" + PidPath()})));
  // No signal is sent here: the agent has to give up by itself.
  EXPECT_EQ(kStartUpFailure, agent_->Wait());
  EXPECT_EQ("precious\n", ReadFile(victim));
  // The failure comes at the temporary file, before the rename that would create the final name.
  EXPECT_NE(0, access(PidPath().c_str(), F_OK));
  EXPECT_THAT(Log(), HasSubstr("failed to write pid to the file: "));
  // On Linux, opening a symbolic link with O_NOFOLLOW gives ELOOP, so the number shows that the
  // link itself was refused.
  EXPECT_THAT(Log(), HasSubstr("errno=40"));  // ELOOP
}

TEST_F(AgentStartUpTest, APidFileThatCannotBeWrittenStopsTheStart) {
  const std::string directory_in_the_way = work_.Join("pid-is-a-directory");
  // A file cannot be renamed over a directory. The temporary file is therefore written
  // successfully and the start fails at the last step, with EISDIR (21).
  ASSERT_EQ(0, mkdir(directory_in_the_way.c_str(), 0700));
  ProgramResult result = RunFailingStart({"--pid-file-path=" + directory_in_the_way});
  EXPECT_EQ(kStartUpFailure, result.exit_status);
  // Standard error gets just the general text; the reason is found in the log, checked next.
  EXPECT_EQ("could not start\n", result.standard_error);
  EXPECT_THAT(Log(), testing::ContainsRegex(
                         "ERR: tessaro-sensor-agent\\[[0-9]+\\]: failed to write pid to the file: "
                         "'renameat\\(2\\): Is a directory': errno=21"));
  // The temporary file was removed again.
  std::vector<std::string> left;
  DIR* work = opendir(work_.path().c_str());
  while (dirent* entry = work == nullptr ? nullptr : readdir(work)) {
    // With start position 0, rfind tests for a prefix. The directory itself does not match, as its
    // name lacks ".tmp."; the pid that ends the name is not known here, so the prefix has to do.
    if (std::string(entry->d_name).rfind("pid-is-a-directory.tmp.", 0) == 0) {
      left.push_back(entry->d_name);
    }
  }
  if (work != nullptr) closedir(work);
  EXPECT_THAT(left, IsEmpty());
}

TEST_F(AgentStartUpTest, ConfigurationErrorsEndTheStartWithStatusSix) {
  const std::string bad_toml = work_.Join("bad.toml");
  std::ofstream(bad_toml) << "key = \n";
  const std::string good_toml = work_.Join("good.toml");
  std::ofstream(good_toml) << "[anything]\nkey = 1\n";
  const std::string directory = work_.Join("a-directory");
  // A directory cannot be opened for writing as a log file.
  ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
  struct Case {
    std::vector<std::string> arguments;
    // Holds the beginning of the expected text; the parser's own detail may follow it.
    std::string standard_error;
  } cases[] = {
      {{"--handler=nope"}, "command line argument error: unknown hanlder: 'nope'\n"},
      {{"--handler-config-file-path=" + bad_toml}, "command line argument error: Error: line 1: "},
      {{"--log-file-path=" + directory}, "could not start\n"},
  };
  for (const Case& c : cases) {
    ProgramResult result = RunFailingStart(c.arguments);
    EXPECT_EQ(kStartUpFailure, result.exit_status) << c.arguments[0];
    EXPECT_THAT(result.standard_error, StartsWith(c.standard_error)) << c.arguments[0];
    EXPECT_THAT(result.standard_output, IsEmpty()) << c.arguments[0];
  }
}

TEST_F(AgentStartUpTest, AServiceDirectoryThatOthersCouldHavePlantedIsABadOption) {
  const std::string link = work_.Join("link");
  // The link leads to the fixture's ordinary service directory, so what is refused is the link and
  // not its target.
  ASSERT_EQ(0, symlink(service_.path().c_str(), link.c_str()));
  const std::string open_to_all = work_.Join("open-to-all");
  ASSERT_EQ(0, mkdir(open_to_all.c_str(), 0700));
  // The umask cuts the mode given to mkdir (0777 under umask 022 gives 0755), so chmod sets the
  // open mode exactly.
  ASSERT_EQ(0, chmod(open_to_all.c_str(), 0777));
  const std::string open_sinks = work_.Join("open-sinks");
  ASSERT_EQ(0, mkdir(open_sinks.c_str(), 0700));
  ASSERT_EQ(0, mkdir((open_sinks + "/sensor-data-source").c_str(), 0700));
  // Here the outer directory is private and the inner one is open. The sticky bit in 01777 does
  // not make it acceptable.
  ASSERT_EQ(0, chmod((open_sinks + "/sensor-data-source").c_str(), 01777));
  const struct {
    std::string directory;
    std::string reason;
  } cases[] = {
      {link, "service directory '" + link + "' is a symbolic link"},
      {open_to_all, "service directory '" + open_to_all + "' is writable by others"},
      {open_sinks,
       "service directory '" + open_sinks + "/sensor-data-source' is writable by others"},
  };
  for (const auto& c : cases) {
    ProgramResult result = RunFailingStart({"--service-directory-path=" + c.directory});
    EXPECT_EQ(kStartUpFailure, result.exit_status) << c.directory;
    EXPECT_EQ("command line argument error: " + c.reason + "\n", result.standard_error);
    // Nothing was made in it.
    EXPECT_NE(0, access((c.directory + "/sensor-data-source/__SERVICE__.lock").c_str(), F_OK));
  }
}

TEST_F(AgentStartUpTest, ASecondAgentOnTheSameServiceDirectoryIsRefused) {
  database_->Start();
  ASSERT_TRUE(agent_->Start(Arguments()));
  ASSERT_TRUE(WaitUntilServing()) << Log();

  // The second agent has its own work directory, so the service directory is what the two contend
  // for.
  TemporaryDirectory second_work;
  NamespacedAgent second(second_work.path());
  ASSERT_TRUE(second.Start({"--no-daemon", "--use-dummy-device",
                            "--device-file-path=" + player_.device_path(),
                            "--service-directory-path=" + service_.path()}));
  // The second agent ends without a signal, while the first still holds the lock.
  EXPECT_EQ(kStartUpFailure, second.Wait());
  // Cuts off whatever was printed before the message. If the message is missing, find gives npos
  // and substr throws, which fails the test.
  EXPECT_EQ("could not start: another agent is running on the service directory: '" +
                service_.path() + "'\n",
            second.standard_error().substr(second.standard_error().find("could not start")));
  // The first one still serves on its socket.
  EXPECT_EQ(0, access(service_.Join("sensor-data-source/__SERVICE__").c_str(), F_OK));
  // Checked after the second agent's exit, to show that its refusal did not disturb the first.
  EXPECT_TRUE(agent_->running());
  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
}

TEST_F(AgentStartUpTest, ADaemonRunsDetachedAndStopsOnSigterm) {
  database_->Start();
  std::vector<std::string> arguments = Arguments({"--pid-file-path=" + PidPath()});
  // Relies on Arguments() putting --no-daemon first; another order there would remove a different
  // option.
  arguments.erase(arguments.begin());  // no --no-daemon
  ASSERT_TRUE(agent_->Start(arguments));
  ASSERT_TRUE(WaitUntilServing()) << Log();
  // Its own pid: the process that main started has ended after forking.
  EXPECT_EQ("3\n", ReadFile(PidPath()));
  EXPECT_TRUE(agent_->running());

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
  // One line for each of the four workers, so the daemon stops them as a foreground agent does.
  EXPECT_EQ(4u, LogLines("' stopped").size());
  EXPECT_NE(0, access(PidPath().c_str(), F_OK));
}

}  // namespace
}  // namespace tessaro_sensor_agent
