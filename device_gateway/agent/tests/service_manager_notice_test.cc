// The built agent under a service manager (systemd's Type=notify): it says
// "READY=1" on $NOTIFY_SOCKET once its source server serves, and runs the
// same when nobody listens there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_gateway/agent/tests/agent_process_fixture.h"
#include "device_gateway/testing/service_manager_socket.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::IsEmpty;

class ServiceManagerNoticeTest : public AgentProcessTest {
 protected:
  void TearDown() override { unsetenv("NOTIFY_SOCKET"); }

  // Starts the agent with NOTIFY_SOCKET=`notify_socket`, and the database
  // service.
  void StartAgent(const std::string& notify_socket) {
    setenv("NOTIFY_SOCKET", notify_socket.c_str(), 1);
    ASSERT_TRUE(agent_->Start(Arguments()));
    unsetenv("NOTIFY_SOCKET");
    database_->Start();
  }

  // True when something accepts connections on the source server's socket.
  bool SourceSocketListens() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = service_.Join("sensor-data-source/__SERVICE__");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool listens = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listens;
  }
};

TEST_F(ServiceManagerNoticeTest, TheAgentIsReadyOnceItsSourceServerServes) {
  ServiceManagerSocket manager(work_.Join("notify"));
  ASSERT_TRUE(manager.bound());
  StartAgent(work_.Join("notify"));

  EXPECT_EQ("READY=1", manager.Receive(30000)) << Log();
  EXPECT_TRUE(SourceSocketListens());
  EXPECT_TRUE(WaitForLog("service manager notified: ready")) << Log();

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
  EXPECT_EQ("", manager.Receive(0));  // one notice only
}

TEST_F(ServiceManagerNoticeTest, AnUnreachableServiceManagerChangesNothingButAWarning) {
  StartAgent(work_.Join("nobody-listens-here"));

  ASSERT_TRUE(WaitForLog("failed to notify the service manager: errno=", 30000)) << Log();
  EXPECT_TRUE(SourceSocketListens());
  EXPECT_TRUE(agent_->running());

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
  EXPECT_EQ("", agent_->signals_to_init());
  EXPECT_THAT(LogLines("grace period"), IsEmpty());
}

}  // namespace
}  // namespace tessaro_sensor_agent
