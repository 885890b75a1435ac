/*
 * Checks on real files which service directories are accepted or refused, and which modes newly
 * made directories and a socket end up with. Refusals run from a table: each case spoils a fresh
 * directory, names the owners to check against, and gives a part of the expected message. The
 * fixture only supplies a path, so a test that needs the directory makes it first or lets the code
 * under test do so.
 */
#include "device_gateway/platform/service_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "device_gateway/platform/tests/temporary_directory.h"

namespace tessaro_sensor_agent {
namespace {

// Uses lstat, so a link is judged itself and not its target. The mask 07777 drops the file type
// but keeps the setuid, setgid and sticky bits, which the sink directory's mode needs.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
  return status.st_mode & 07777;
}

// Some other user owns `path`: root hands it to another uid; anybody else
// checks it as if it were another user (the one above its own uid), which
// takes the same branch.
std::vector<uid_t> OwnersThatExclude(const std::string& path) {
  if (geteuid() == 0) {
    // A group of -1 leaves the group unchanged. With uid 4242 as owner and only 0 in the returned
    // list, the owner is excluded.
    EXPECT_EQ(0, chown(path.c_str(), 4242, static_cast<gid_t>(-1)));
    return {0};
  }
  // Without root the file cannot be given away, so the list is shifted instead: for uid 1000 it
  // holds 1001 and 0, and the real owner 1000 is missing from it.
  return {geteuid() + 1, 0};
}

struct RefusedCase {
  const char* name;
  // Spoils the service directory (or a subdirectory) and returns the owners
  // to check with.
  std::function<std::vector<uid_t>(const std::string& service)> spoil;
  // A fragment searched for anywhere in the message, as the rest holds paths that differ on each
  // run.
  const char* reason;
};

class ServiceDirectoryTest : public ::testing::Test {
 protected:
  // Only builds the path; nothing exists there until a test creates it.
  std::string service() const { return directory_.Join("service"); }
  TemporaryDirectory directory_;
};

TEST_F(ServiceDirectoryTest, RefusesWhatSomeoneElseCouldHavePlanted) {
  const RefusedCase cases[] = {
      {"symbolic link",
       [this](const std::string& service) {
         // The link's target is a proper directory, so the refusal can come only from the link.
         EXPECT_EQ(0, mkdir(directory_.Join("elsewhere").c_str(), 0750));
         EXPECT_EQ(0, symlink(directory_.Join("elsewhere").c_str(), service.c_str()));
         return DaemonDirectoryOwners();
       },
       "is a symbolic link"},
      {"file",
       [](const std::string& service) {
         EXPECT_EQ(0, mkfifo(service.c_str(), 0600));
         return DaemonDirectoryOwners();
       },
       "is not a directory"},
      {"writable by others",
       [](const std::string& service) {
         EXPECT_EQ(0, mkdir(service.c_str(), 0700));
         // A separate chmod is needed because mkdir applies the umask: with 022, a requested 0777
         // would become 0755 and not be writable by others.
         EXPECT_EQ(0, chmod(service.c_str(), 0777));
         return DaemonDirectoryOwners();
       },
       "is writable by others"},
      {"another user's",
       [](const std::string& service) {
         EXPECT_EQ(0, mkdir(service.c_str(), 0750));
         return OwnersThatExclude(service);
       },
       ", neither to this program's user nor to root"},
      {"a symbolic link for the sink directory",
       [this](const std::string& service) {
         // The service directory itself is acceptable here; the link one level below is what has
         // to be found.
         EXPECT_EQ(0, mkdir(service.c_str(), 0750));
         EXPECT_EQ(0,
                   symlink(directory_.path().c_str(), (service + "/sensor-data-source").c_str()));
         return DaemonDirectoryOwners();
       },
       "sensor-data-source' is a symbolic link"},
  };
  for (const RefusedCase& refused : cases) {
    SCOPED_TRACE(refused.name);
    // A new parent for each case, so the name "service" is free again.
    TemporaryDirectory directory;
    const std::string service = directory.Join("service");
    const std::vector<uid_t> owners = refused.spoil(service);
    try {
      CheckServiceDirectory(service, owners);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UntrustedServiceDirectory& e) {
      EXPECT_NE(std::string(e.what()).find(refused.reason), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the very start, so this tests a
      // prefix.
      EXPECT_EQ(std::string(e.what()).rfind("service directory '", 0), 0u) << e.what();
    }
    // Nothing was changed or removed.
    struct stat status {};
    EXPECT_EQ(0, lstat(service.c_str(), &status));
  }
}

TEST_F(ServiceDirectoryTest, AcceptsItsOwnAGroupsOrAMissingDirectory) {
  EXPECT_NO_THROW(CheckServiceDirectory(service(), DaemonDirectoryOwners()));  // missing
  ASSERT_EQ(0, mkdir(service().c_str(), 0750));
  EXPECT_NO_THROW(CheckServiceDirectory(service(), DaemonDirectoryOwners()));
  MakeServiceSubdirectory(service() + "/" + kSinkSubdirectory, kSinkDirectoryMode);
  MakeServiceSubdirectory(service() + "/" + kDatabaseSubdirectory, kDatabaseDirectoryMode);
  // Checked again with the subdirectories in place: the sink directory's group write permission is
  // accepted, unlike write permission for others.
  EXPECT_NO_THROW(CheckServiceDirectory(service(), DaemonDirectoryOwners()));
  EXPECT_NO_THROW(CheckServiceDirectory(service(), ToolDirectoryOwners()));
}

TEST_F(ServiceDirectoryTest, MakesTheSubdirectoriesWithTheirModesWhateverTheUmask) {
  // This umask would cut 0750 to 0700, so the expected modes appear only if they are set
  // explicitly after creation. The umask is process-wide and is restored before the checks.
  const mode_t old_mask = umask(0077);
  const std::string sinks = service() + "/" + kSinkSubdirectory;
  MakeServiceSubdirectory(sinks, kSinkDirectoryMode);
  MakeServiceSubdirectory(service() + "/" + kDatabaseSubdirectory, kDatabaseDirectoryMode);
  umask(old_mask);
  EXPECT_EQ(0750u, ModeOf(service()));  // the parent that was made too
  // 03770 is setgid (02000) plus sticky (01000) plus full access for owner and group (0770).
  EXPECT_EQ(03770u, ModeOf(sinks));
  EXPECT_EQ(0750u, ModeOf(service() + "/" + kDatabaseSubdirectory));

  // An earlier version's mode is mended; a second call changes nothing.
  ASSERT_EQ(0, chmod(sinks.c_str(), 0700));
  MakeServiceSubdirectory(sinks, kSinkDirectoryMode);
  MakeServiceSubdirectory(sinks, kSinkDirectoryMode);
  EXPECT_EQ(03770u, ModeOf(sinks));
}

TEST_F(ServiceDirectoryTest, ASocketLetsTheGroupConnect) {
  const std::string path = directory_.Join("socket");
  // Makes a socket node with no listener, enough for a test of modes. Connecting needs write
  // permission, so 0700 has to become 0660.
  ASSERT_EQ(0, mknod(path.c_str(), S_IFSOCK | 0700, 0));
  LetGroupConnect(path);
  EXPECT_EQ(0660u, ModeOf(path));
  EXPECT_THROW(LetGroupConnect(directory_.Join("missing")), std::system_error);
}

TEST_F(ServiceDirectoryTest, TheDefaultIsAnAbsolutePath) {
  EXPECT_EQ('/', DefaultServiceDirectory()[0]);
  EXPECT_NE(std::string(DefaultServiceDirectory()).find("tessaro-sensor"), std::string::npos);
  EXPECT_STRNE("", ServiceUserName());
}

}  // namespace
}  // namespace tessaro_sensor_agent
