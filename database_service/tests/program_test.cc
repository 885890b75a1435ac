// The program as an operator meets it: its command line, its stop signals,
// its pid file and its refusal to run twice on one service directory.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

// A file that cannot be opened gives an empty string, so a missing output file shows up as a
// failed comparison and not as an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& arguments) {
    return ServiceProcess::RunToExit(ServiceProcess::ProgramPath(), arguments, output_path());
  }
  std::string output_path() const { return directory_.path() + "/output.txt"; }
  TemporaryDirectory directory_;
};

TEST_F(ProgramTest, InformationRequestsEndWithStatusZero) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(ReadFile(output_path()), "1.0.0\n");
  // An unknown log level ends with status 8 when given alone, as the test of bad values shows;
  // with --help after it, the help is printed and the status is 0.
  EXPECT_EQ(Run({"--log-level=nonsense", "--help"}), 0);
  EXPECT_NE(ReadFile(output_path()).find("--database-file-path=FILE-PATH"), std::string::npos);
}

// argp answers abbreviations of its requests too; the service then starts
// nothing, even in the foreground.
TEST_F(ProgramTest, AbbreviatedInformationRequestsStartNothing) {
  const std::string database = directory_.path() + "/sensor.db";
  // The first three are cut-off long options, which are accepted while they are unambiguous. The
  // last one bundles two short requests, help and version, in one argument.
  for (const char* request : {"--hel", "--usa", "--vers", "-?V"}) {
    EXPECT_EQ(Run({"--no-daemon", "--service-directory-path=" + directory_.path() + "/service",
                   "--database-file-path=" + database, request}),
              0)
        << request;
    EXPECT_NE(ReadFile(output_path()), "") << request;
    // access returns nonzero when the file is absent. A service that had started in spite of the
    // request would have created its database there.
    EXPECT_NE(0, access(database.c_str(), F_OK)) << request;
  }
}

TEST_F(ProgramTest, BadOptionValuesEndWithStatusEightAndSayWhy) {
  // Service directories that someone else could have planted.
  const std::string link = directory_.path() + "/link";
  ASSERT_EQ(symlink(directory_.path().c_str(), link.c_str()), 0);
  const std::string open_to_all = directory_.path() + "/open-to-all";
  ASSERT_EQ(mkdir(open_to_all.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, for example from 0777 to 0755 with a umask of 022. chmod
  // is not, so it is what really opens the directory to others.
  ASSERT_EQ(chmod(open_to_all.c_str(), 0777), 0);
  // Both messages live in variables because the table keeps only their c_str() pointers, which
  // must stay valid until the loop is done.
  const std::string link_says =
      "command line argument error: service directory '" + link + "' is a symbolic link";
  const std::string open_says =
      "command line argument error: service directory '" + open_to_all + "' is writable by others";
  // The age 010 is refused for its leading zero, so it is taken neither as 10 nor as octal 8. A
  // zero row limit is a proper number and fails on its range instead, with a different message.
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--log-level=loud"}, "'--log-level': unknown log level: 'loud'"},
      {{"--sensor-data-max-rows=0"}, "'--sensor-data-max-rows': out of range: '0'"},
      {{"--sensor-data-max-age=010"}, "'--sensor-data-max-age': not valid number: '010'"},
      {{"--sensor-data-max-age=-5"}, "not valid number: '-5'"},
      {{"--database-file-path="}, "'--database-file-path': argument is null"},
      {{"--pid-file-path=/no/such/dir/pid"}, "cannot create pid file: '/no/such/dir'"},
      {{"--no-such-option"}, "unrecognized option"},
      {{"stray"}, "Usage:"},
      {{"--no-daemon", "--service-directory-path=" + link}, link_says.c_str()},
      {{"--no-daemon", "--service-directory-path=" + open_to_all}, open_says.c_str()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), 8) << c.arguments[0];
    EXPECT_NE(ReadFile(output_path()).find(c.says), std::string::npos)
        << c.arguments[0] << ": " << ReadFile(output_path());
  }
}

TEST_F(ProgramTest, PidFileLivesAsLongAsTheServiceAndSigintStopsIt) {
  const std::string pid_file = directory_.path() + "/service.pid";
  ServiceProcess service(ServiceProcess::ProgramPath(), directory_.path(),
                         {"--pid-file-path=" + pid_file});
  ASSERT_NO_THROW(service.Start());
  // The file must name the very process that the fixture started, followed by a newline.
  EXPECT_EQ(ReadFile(pid_file), std::to_string(service.pid()) + "\n");
  struct stat status;
  ASSERT_EQ(stat(pid_file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((directory_.path() + "/database-service").c_str(), &status), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so this asserts that none of
  // them is set, which 0777 would not notice.
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((directory_.path() + "/database-service/__SERVICE__").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0660u);
  ASSERT_EQ(stat((directory_.path() + "/sensor-data-source").c_str(), &status), 0);
  // 03770 is setgid (02000) plus sticky (01000) plus 0770: the group may create entries, these
  // inherit the directory's group, and members cannot remove each other's.
  EXPECT_EQ(status.st_mode & 07777, 03770u);
  // The database: the service writes, its group may read.
  ASSERT_EQ(stat(service.database_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Stopping by SIGINT has to end with status 0 and take the pid file along, which the next check
  // confirms.
  EXPECT_EQ(service.Stop(SIGINT), 0);
  EXPECT_NE(access(pid_file.c_str(), F_OK), 0);
  EXPECT_NE(service.LogTail().find("stop requested: signal 2"), std::string::npos);
}

TEST_F(ProgramTest, SecondInstanceOnTheSameDirectoryIsRefused) {
  ServiceProcess first(ServiceProcess::ProgramPath(), directory_.path());
  ASSERT_NO_THROW(first.Start());
  // The second instance gets a database file of its own, so the shared service directory is the
  // only thing the two can collide on. Status 6 sets this refusal apart from the 8 of a bad
  // command line.
  EXPECT_EQ(Run({"--no-daemon", "--service-directory-path=" + directory_.path(),
                 "--database-file-path=" + directory_.path() + "/other.sqlite3"}),
            6);
  EXPECT_NE(ReadFile(output_path()).find("another database service holds"), std::string::npos)
      << ReadFile(output_path());
  // The first one still serves.
  pb::SQLResultMessage reply =
      Call(*first.NewStub(), &Stub::ExecuteSQL, SqlMessage("SELECT 1 AS x"));
  // An answer from the first instance shows that the refused start did not take its socket away.
  EXPECT_EQ(reply.result_json(), "[{\"x\":1}]");
}

}  // namespace
}  // namespace tessaro_sensor_agent
