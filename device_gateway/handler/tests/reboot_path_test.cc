// The reboot request takes the path that the init running the agent
// understands: a table of (init, service manager) -> what process 1 or the
// process's exit status receives, on the fake System.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/process/helper_thread.h"
#include "device_gateway/process/reboot_request.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/manual_clock_system.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the endless request loop on a thread of its own. The base destructor does not stop the
// thread, so this class must do it while its own DoExecute still exists; after an explicit Stop it
// does nothing more.
class RebootLoop final : public HelperThread {
 public:
  ~RebootLoop() override { StopQuietly(); }

 protected:
  void DoExecute() override {
    RunHelperBody(this, "reboot", [] { RequestSystemRebootForever(); });
  }
};

// One row of the table. A row expects either signals or exits, and the other list stays empty.
struct RebootPathCase {
  const char* init;
  bool systemd;
  // nullopt leaves the variable unset, which differs from an empty string; under systemd both lead
  // to the signal path.
  std::optional<std::string> notify_socket;
  RebootPath path;
  // Pairs of process ID and signal number: {1, 15} is SIGTERM to process 1, {1, 2} is SIGINT.
  std::vector<std::pair<pid_t, int>> kills;  // two rounds
  // Two entries are possible because the fake records an exit and lets the loop go on.
  std::vector<int> exits;                    // two rounds
  const char* log;                           // the line that names the path, once
};

TEST(RebootPathTest, EachInitGetsTheRequestItUnderstands) {
  const std::vector<RebootPathCase> cases = {
      {"busybox init",
       false,
       std::nullopt,
       RebootPath::kInitSignal,
       {{1, 15}, {1, 15}},
       {},
       "NOTICE: reboot request: init other than systemd: SIGTERM to process 1"},
      {"busybox init with a stray NOTIFY_SOCKET",
       false,
       "/run/notify",
       RebootPath::kInitSignal,
       {{1, 15}, {1, 15}},
       {},
       "NOTICE: reboot request: init other than systemd: SIGTERM to process 1"},
      {"systemd, agent as its service",
       true,
       "/run/systemd/notify",
       RebootPath::kServiceExitStatus,
       {},
       {9, 9},
       "NOTICE: reboot request: systemd service: exit with status 9 for the unit's "
       "FailureAction=reboot"},
      {"systemd, agent from a shell",
       true,
       std::nullopt,
       RebootPath::kSystemdSignal,
       {{1, 2}, {1, 2}},
       {},
       "NOTICE: reboot request: systemd, not started as its service: SIGINT to process 1 "
       "(ctrl-alt-del.target)"},
      {"systemd, empty NOTIFY_SOCKET",
       true,
       "",
       RebootPath::kSystemdSignal,
       {{1, 2}, {1, 2}},
       {},
       "NOTICE: reboot request: systemd, not started as its service: SIGINT to process 1 "
       "(ctrl-alt-del.target)"},
  };
  for (const RebootPathCase& c : cases) {
    SCOPED_TRACE(c.init);
    // Each case has its own fake and log, so counts start from zero. The loop is declared after
    // them and is therefore destroyed first, while both still exist.
    ScopedFakeSystem<ManualClockSystem> fake;
    LogWatch log;
    fake->SetInit(c.systemd, c.notify_socket);
    EXPECT_EQ(c.path, DetectRebootPath());

    RebootLoop loop;
    loop.Start(nullptr);
    // Two requests, ten minutes apart.
    ASSERT_TRUE(fake->WaitForSleep(kRebootRequestIntervalSeconds));
    // The clock may move only once the thread sleeps; moved earlier, the step would not count
    // towards that sleep and the second request would not come.
    fake->Advance(kRebootRequestIntervalSeconds);
    ASSERT_TRUE(log.WaitFor("NOTICE: try to request to reboot system", 2));
    // Reaching the second sleep shows that the second request is finished, which the log line
    // alone does not.
    ASSERT_TRUE(fake->WaitForSleep(kRebootRequestIntervalSeconds));
    loop.Stop();

    EXPECT_EQ(c.kills, fake->kills());
    EXPECT_EQ(c.exits, fake->exits());
    // Two requests were made, yet the path is named once.
    EXPECT_EQ(1u, log.Count(c.log));
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
