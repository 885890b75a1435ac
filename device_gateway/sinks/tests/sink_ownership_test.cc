// Registrations belong to the user that made them: the ownership table on
// its own, and the source server called by a process of another user.
#include "device_gateway/sinks/sink_ownership.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "device_gateway/sinks/peer_credentials.h"
#include "device_gateway/sinks/tests/source_server_fixture.h"
#include "device_gateway/testing/program_command.h"
#include "device_gateway/testing/run_program.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::HasSubstr;

constexpr uid_t kOther = 65534;  // nobody

// One row: `holder`, if set, claims `name` first, then `caller` makes a single call, and `refusal`
// is a part of the expected error text.
struct OwnershipCase {
  const char* rule;
  const char* name;
  std::optional<uid_t> holder;  // who registered the name before
  uid_t caller;
  bool unregistering;
  const char* refusal;  // empty: allowed
};

TEST(SinkOwnershipTable, ANameIsHeldByTheUserThatRegisteredIt) {
  // The uid this test runs under; `self + 1` in the last row is then certain to be a different
  // user, whoever runs the test.
  const uid_t self = geteuid();
  // The database service's socket is absent: "database-manager" is the
  // agent's own user's.
  const std::vector<OwnershipCase> cases = {
      {"a free name is taken", "app", std::nullopt, 1000, false, ""},
      {"its holder registers it again", "app", 1000, 1000, false, ""},
      {"another user cannot take it", "app", 1000, 1001, false,
       "'app' is registered by another user (uid 1000)"},
      {"its holder unregisters it", "app", 1000, 1000, true, ""},
      {"another user cannot unregister it", "app", 1000, 1001, true,
       "'app' is registered by another user (uid 1000)"},
      {"anyone unregisters a free name", "app", std::nullopt, 1001, true, ""},
      {"the database service's user registers database-manager", "database-manager", std::nullopt,
       self, false, ""},
      {"another user cannot register database-manager", "database-manager", std::nullopt, self + 1,
       false, "'database-manager' is reserved for the database service's user"},
  };
  TemporaryDirectory directory;
  for (const OwnershipCase& c : cases) {
    SCOPED_TRACE(c.rule);
    // A new table for each row, so a claim of "app" in one row cannot decide the outcome of the
    // next. Nothing creates the socket path under `directory`, which gives the case without a
    // database socket.
    SinkOwnership ownership(directory.Join("database-service/__SERVICE__"));
    if (c.holder) {
      // The earlier registration has to succeed, or the row would test a free name instead. In the
      // third row 1000 claims "app" here, and the claim by 1001 below must then throw with "(uid
      // 1000)" in its text.
      ASSERT_TRUE(ownership.Claim(c.name, *c.holder));
    }
    std::string refusal;
    try {
      if (c.unregistering) {
        // Unregistering rows check only the permission: TestHolder throws for a user other than
        // the holder and passes for a free name.
        ownership.TestHolder(c.name, c.caller);
      } else {
        ownership.Claim(c.name, c.caller);
      }
    } catch (const SinkOwnerError& e) {
      refusal = e.what();
    }
    // Allowed rows need an exact comparison, because every text contains the empty string and
    // HasSubstr would accept any error.
    if (*c.refusal == '\0') {
      EXPECT_EQ("", refusal);
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
  }
}

TEST(SinkOwnershipTable, DatabaseManagerBelongsToTheOwnerOfTheDatabaseSocket) {
  TemporaryDirectory directory;
  const std::string socket_path = directory.Join("__SERVICE__");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // string::copy writes no terminator; the zeroed struct and the one byte held back keep the path
  // terminated.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // bind has created the socket file, and closing the descriptor leaves it in place. Its owner is
  // the effective uid of this process, which is what the claims below are judged by.
  close(fd);
  SinkOwnership ownership(socket_path);
  // The refused claim comes first, so the successful one after it also shows that a refusal leaves
  // the name free.
  EXPECT_THROW(ownership.Claim("database-manager", geteuid() + 1), SinkOwnerError);
  EXPECT_TRUE(ownership.Claim("database-manager", geteuid()));
}

TEST(SinkOwnershipTable, ReleaseForgetsOnlyItsHoldersClaim) {
  SinkOwnership ownership("/nonexistent/__SERVICE__");
  ASSERT_TRUE(ownership.Claim("app", 1000));
  // A release by a user who is not the holder does nothing and does not throw: 1000 still holds
  // "app", so the next claim by 1001 is refused until 1000 releases it.
  ownership.Release("app", 1001);
  EXPECT_THROW(ownership.Claim("app", 1001), SinkOwnerError);
  ownership.Release("app", 1000);
  EXPECT_TRUE(ownership.Claim("app", 1001));
}

TEST(PeerCredentials, OnlyConnectedSocketsOfThisProcessNameAPeer) {
  int pair[2];
  // Both ends are made by this process, so the kernel reports its own uid and pid as the peer.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  const std::optional<ucred> credentials = GetPeerCredentials("fd:" + std::to_string(pair[0]));
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(getuid(), credentials->uid);
  EXPECT_EQ(getpid(), credentials->pid);
  // Peers without a usable descriptor number give no credentials. "fd:0x3" matters because a
  // parser that stops at the first bad character would read it as descriptor 0.
  for (const std::string peer : {"unix:", "fd:", "fd:x", "fd:-1", "fd:0x3", "ipv4:1.2.3.4:5"}) {
    EXPECT_FALSE(GetPeerCredentials(peer)) << peer;
  }
  close(pair[0]);
  close(pair[1]);
}

// The server as two users meet it: the test process (root) and a client
// process that runs as nobody with root's group, so that the group's
// access to the service directory lets it in.
class SourceServerOwnerTest : public SourceServerTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before anything is created. TearDown still runs, and copes
    // because it tests the thread pointers first.
    if (geteuid() != 0) GTEST_SKIP() << "a caller of another user needs root";
    SourceServerTest::SetUp();
    StartFanOut();
    StartServer();
    // Group 0 may now pass through the service directory, which the client needs to reach the
    // socket. The modes are set after StartServer, which waits for the socket file to appear.
    ASSERT_EQ(0, chmod(directory_.path().c_str(), 0750));
    // The group may create files here too, while the sticky bit keeps its members from removing
    // files that belong to others.
    ASSERT_EQ(0, chmod(directory_.Join("sensor-data-source").c_str(), 01770));
  }

  // Register or Unregister as nobody: the exit status (0 ok, 1 refused)
  // and the reply's reason.
  ProgramResult CallAsOther(const char* procedure, const std::string& name) {
    const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
    // Without TESSARO_BINARY_DIR the client is looked up below the current directory.
    const std::string client = std::string(binary_dir == nullptr ? "." : binary_dir) +
                               "/device_gateway/tessaro-sink-registration-client";
    // Under an emulator the client runs through it (TESSARO_PROGRAM_RUNNER).
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOther),
                                        "--regid=0", "--clear-groups"};
    // The client command can be several words when a runner is set. They follow setpriv's options,
    // so the runner also runs as the other user, with gid 0 and no supplementary groups.
    for (const std::string& word : ProgramCommand(client)) command.push_back(word);
    command.insert(command.end(), {server_->address(), procedure, name});
    return RunProgram(command);
  }
};

TEST_F(SourceServerOwnerTest, AnotherUsersNameCanBeNeitherReplacedNorUnregistered) {
  ProgramResult registered = CallAsOther("register", "app");
  ASSERT_EQ(0, registered.exit_status) << registered.standard_output << registered.standard_error;

  // The fixture's stub calls from the test process, so this is root asking for a name that uid
  // 65534 holds; root gets no exception.
  const auto refused = Register("app");
  EXPECT_FALSE(refused.ok());
  EXPECT_THAT(refused.reason(), HasSubstr("'app' is registered by another user (uid 65534)"));
  EXPECT_THAT(Unregister("app").reason(),
              HasSubstr("'app' is registered by another user (uid 65534)"));
  EXPECT_FALSE(log_.Find("'app' is registered by another user (uid 65534)").empty());
  // Neither refused call touched the sink: the registration made by the other user is still
  // active.
  EXPECT_EQ(1u, Registered().count("app"));

  ProgramResult unregistered = CallAsOther("unregister", "app");
  EXPECT_EQ(0, unregistered.exit_status) << unregistered.standard_output;
  EXPECT_EQ(0u, Registered().count("app"));
  // Unregistering dropped the ownership along with the sink, so another user can take the name.
  EXPECT_TRUE(Register("app").ok());  // free again
}

TEST_F(SourceServerOwnerTest, OnlyTheDatabaseServicesUserRegistersDatabaseManager) {
  // The fake database service's socket belongs to root.
  ProgramResult refused = CallAsOther("register", "database-manager");
  EXPECT_EQ(1, refused.exit_status) << refused.standard_error;
  EXPECT_THAT(refused.standard_output,
              HasSubstr("'database-manager' is reserved for the database service's user (uid 0), "
                        "not uid 65534"));
  // The refusal must come before a sink is added, not only show in the reply.
  EXPECT_EQ(0u, Registered().count("database-manager"));
  // The same name is accepted from the test process, whose uid 0 is the one the refusal named.
  EXPECT_TRUE(Register("database-manager").ok());
}

}  // namespace
}  // namespace tessaro_sensor_agent
