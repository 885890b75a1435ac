// What the tool says when a service's socket does not answer: not running
// (no socket, or one left behind), or, for a user outside the service
// directory's group, permission denied, which is no reason to wait. The
// checks run as an ordinary user (root may open anything): in a child
// process that drops root before it looks.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "service_clients/rpc_call.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

constexpr uid_t kNobody = 65534;

// Leaves a socket file at `path` that nobody listens on, with `mode`.
bool MakeDeadSocket(const std::string& path, mode_t mode) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound && chmod(path.c_str(), mode) == 0;
}

// "unavailable: TEXT", "failure: TEXT" or "none", as CheckStatus judged an
// UNAVAILABLE call to `socket_path`, seen by the user nobody.
std::string JudgedAsNobody(const std::string& socket_path) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string verdict = "none";
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      verdict = "cannot drop root";
    } else {
      try {
        CheckStatus({"the agent", socket_path}, "GetStatus",
                    grpc::Status(grpc::StatusCode::UNAVAILABLE, "failed to connect"));
      } catch (const ServiceUnavailable& unavailable) {
        verdict = std::string("unavailable: ") + unavailable.what();
      } catch (const Failure& failure) {
        verdict = std::string("failure: ") + failure.what();
      }
    }
    const ssize_t written = write(pipe_fds[1], verdict.data(), verdict.size());
    _exit(written == static_cast<ssize_t>(verdict.size()) ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string verdict;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, n);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return verdict;
}

TEST(ServiceReachTest, AnUnreachableSocketIsToldApartFromAForbiddenOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to look as another user";
  TemporaryDirectory work;
  ASSERT_EQ(0, chmod(work.path().c_str(), 0755));
  struct Case {
    const char* name;
    mode_t directory_mode;
    bool socket;
    mode_t socket_mode;
    std::string expected;
  };
  const Case cases[] = {
      {"no socket", 0755, false, 0, "unavailable: the agent is not running (no socket at '"},
      {"socket left behind", 0755, true, 0666,
       "unavailable: the agent is not running (nothing answers on '"},
      {"directory closed to others", 0750, true, 0666, "failure: permission denied on '"},
      {"socket closed to others", 0755, true, 0660, "failure: permission denied on '"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string directory = work.Join("service-" + std::to_string(++index));
    ASSERT_EQ(0, mkdir(directory.c_str(), c.directory_mode)) << c.name;
    ASSERT_EQ(0, chmod(directory.c_str(), c.directory_mode)) << c.name;
    const std::string socket_path = directory + "/__SERVICE__";
    if (c.socket) {
      ASSERT_TRUE(MakeDeadSocket(socket_path, c.socket_mode)) << c.name;
    }
    const std::string verdict = JudgedAsNobody(socket_path);
    EXPECT_EQ(0u, verdict.rfind(c.expected + socket_path, 0)) << c.name << ": " << verdict;
    // A refusal says what to do about it.
    if (c.expected.rfind("failure", 0) == 0) {
      EXPECT_NE(std::string::npos,
                verdict.find("to reach the agent, be a member of the group that owns the "
                             "service directory"))
          << c.name << ": " << verdict;
    }
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
