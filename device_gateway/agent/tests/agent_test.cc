// The supervisor in-process: its start, its signal handling, the stop of
// the workers and the grace period, with a scripted gateway handler, a fake
// database service and a fake clock for the long waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "device_gateway/agent/tests/agent_fixture.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/process/worker_stack.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Runs the supervisor on a thread of the test process and judges it by its log lines, its failure
// text and the handler's state. A test scripts the database, the handler or the fake system first,
// then starts the agent, lets a signal or a worker end it, and joins it before reading the final
// results. Lines carry the name of the thread that logged them: thread-0 is the supervisor,
// thread-2 the gateway worker. The list below follows the order in which workers are told to stop,
// so index 1 is the gateway's line.
const std::vector<std::string> kStopped = {
    "thread-0: 'thread-3' stopped", "thread-0: 'thread-2' stopped", "thread-0: 'thread-1' stopped",
    "thread-0: 'thread-4' stopped"};

TEST_F(AgentTest, StopSignalStopsTheWorkersInOrderAfterLoadingTheStoredState) {
  database_->config_all_reply.set_ok(true);
  // Child 9 lies outside the default 1 to 4, so it can reach the list only from the stored
  // configuration.
  database_->config_all_reply.add_child_device_configs()->set_child_number(9);
  database_->correction_all_reply.set_ok(true);
  database_->Start();
  std::string child_numbers;
  bool server_gone_at_handler_shutdown = false;
  // The callbacks have to be in place before StartAgent, since the handler runs as soon as its
  // worker does.
  ScriptedGatewayHandler& handler = PrepareHandler();
  handler.on_run = [&](ScriptedGatewayHandler& running) {
    // The default configurations of 1 to 4, and the stored one of 9.
    auto list = running.child_device_set()->GetChildNumberListPayload();
    for (unsigned n = 1; n <= 64; ++n) {
      // Bit n - 1 stands for child n. Children 1 to 4 and 9 set bits 0 to 3 and 8, that is 0x10F,
      // which gives "1 2 3 4 9 ". The largest shift is 63, within a 64-bit value.
      if ((list.child_numbers >> (n - 1)) & 1) child_numbers += std::to_string(n) + " ";
    }
  };
  handler.on_shutdown = [&] {
    // A missing socket at this moment means that the server was stopped before the handler was
    // asked to shut down.
    server_gone_at_handler_shutdown =
        access(directory_.Join("sensor-data-source/__SERVICE__").c_str(), F_OK) != 0;
  };
  StartAgent();
  ASSERT_TRUE(WaitUntilWorking());
  // The write comes from another thread, so the test waits up to five seconds for it before
  // reading the list.
  EXPECT_TRUE(database_->WaitForWrites(1, 5000));
  EXPECT_THAT(database_->writes(),
              Contains("SetPlatformDevice platform_device { serial_number: \"NSX-TEST-1\" }"));
  EXPECT_EQ("1 2 3 4 9 ", child_numbers);

  Signal(SIGTERM);
  ASSERT_TRUE(Join());
  EXPECT_EQ("", agent_thread_->failure());
  EXPECT_TRUE(handler_->shut_down());
  EXPECT_TRUE(server_gone_at_handler_shutdown);  // "thread-3" before "thread-2"
  // Stopped in the order 3, 2, 1, 4; each ends at its own pace.
  EXPECT_THAT(Lines("stopped"),
              UnorderedElementsAre(kStopped[0], kStopped[1], kStopped[2], kStopped[3]));
  EXPECT_THAT(Lines("End: signal number: "), ElementsAre("thread-0: End: signal number: 15"));
  // Every worker ended in time, so the grace period did not run out.
  EXPECT_THAT(Lines("grace period"), IsEmpty());
  EXPECT_EQ(1u, log_.Find("thread-0: Start").size());
}

TEST_F(AgentTest, KeyboardStopIsOnlyLogged) {
  database_->Start();
  StartAgent();
  ASSERT_TRUE(WaitUntilWorking());
  Signal(SIGTSTP);
  // Waiting for this line makes sure the signal has been handled; without it the two checks below
  // could pass too early.
  ASSERT_TRUE(log_.WaitFor("Received Keyboard stop signal", 5000));
  EXPECT_FALSE(handler_->shut_down());
  EXPECT_EQ(PthreadState::kRunning, agent_thread_->GetState());

  Signal(SIGINT);
  ASSERT_TRUE(Join());
  EXPECT_EQ("", agent_thread_->failure());
  // A single line, for SIGINT (2): the earlier SIGTSTP did not begin a stop.
  EXPECT_THAT(Lines("End: signal number: "), ElementsAre("thread-0: End: signal number: 2"));
}

TEST_F(AgentTest, WithoutADatabaseServiceTheAgentGivesUpAfterSixtyChecks) {
  StartAgent();
  ASSERT_TRUE(Join());
  EXPECT_EQ("database_manager missing", agent_thread_->failure());
  std::vector<std::string> expected;
  // A wait lies between two checks, so sixty checks have 59 waits and log the numbers 1 to 59.
  for (int n = 1; n <= 59; ++n)
    expected.push_back("thread-0: Wait database_manager: " + std::to_string(n));
  EXPECT_EQ(expected, Lines("Wait database_manager"));
  for (const LogRecord& record : log_.Find("Wait database_manager")) {
    EXPECT_EQ(LogLevel::kDebug, record.level);
  }
  // The waits run on the fake clock, so the test does not take the real time.
  EXPECT_EQ(59, system_->timed_waits());
  EXPECT_FALSE(handler_->running());
  // St13runtime_error is the mangled name of std::runtime_error, as typeid gives it with GCC.
  EXPECT_THAT(Lines("std::exception occurred: void tessaro_sensor_agent::Agent::Run(): "
                    "St13runtime_error: 'database_manager missing'"),
              ElementsAre(HasSubstr("thread-0: ")));
}

TEST_F(AgentTest, StopSignalDuringTheDatabaseWaitEndsWithoutStartingWorkers) {
  // The first number selects the wait, counted from 1. Wait 1 times out and logs its line, wait 2
  // delivers SIGTSTP and wait 3 SIGINT. The keyboard stop adds no "Wait" line, which is why the
  // expected log shows just number 1.
  system_->Script(2, {SIGTSTP, nullptr});
  system_->Script(3, {SIGINT, nullptr});
  StartAgent();
  ASSERT_TRUE(Join());
  // A stop during the database wait is a normal end, not a failure.
  EXPECT_EQ("", agent_thread_->failure());
  EXPECT_THAT(
      Lines("thread-0: "),
      ElementsAre("thread-0: Start", "thread-0: Wait database_manager: 1",
                  "thread-0: Received Keyboard stop signal", "thread-0: End: signal number: 2"));
  EXPECT_FALSE(handler_->running());
}

TEST_F(AgentTest, ADatabaseServiceThatComesUpDuringTheWaitIsUsed) {
  // Signal 0 means that none is delivered: the fifth wait runs the action and times out. Its line
  // is still logged and the next check finds the service, hence five lines below.
  system_->Script(5, {0, [this] { database_->Start(); }});
  StartAgent();
  ASSERT_TRUE(WaitUntilWorking());
  EXPECT_EQ(5u, Lines("Wait database_manager").size());
  Signal(SIGTERM);
  ASSERT_TRUE(Join());
  EXPECT_EQ("", agent_thread_->failure());
}

TEST_F(AgentTest, AFailingWorkerStopsTheOthersAndFailsTheRun) {
  database_->Start();
  StartAgent(Script::kFail);
  ASSERT_TRUE(Join());
  // The run fails with the supervisor's own text; the worker's reason is found in the log.
  EXPECT_EQ("execution failed", agent_thread_->failure());
  // The worker catches and logs its exception itself, so the line carries thread-2.
  EXPECT_THAT(Lines("the port broke"),
              ElementsAre("thread-2: std::exception occurred: virtual void "
                          "{anonymous}::GatewayThread::DoExecute(): St13runtime_error: "
                          "'the port broke'"));
  EXPECT_THAT(Lines("unexpected error"),
              ElementsAre("thread-0: 'thread-2' is terminated by unexpected error"));
  // A worker's unexpected end takes the same path as a stop signal, under a number of its own that
  // tells the two apart.
  EXPECT_THAT(Lines("End: signal number: "),
              ElementsAre("thread-0: End: signal number: " +
                          std::to_string(Agent::UnexpectedTerminationSignal())));
  // The failed worker counts too: it is also reported as stopped.
  EXPECT_EQ(4u, Lines("stopped").size());
  EXPECT_THAT(Lines("execution failed"), ElementsAre(HasSubstr("thread-0: ")));
}

TEST_F(AgentTest, AHandlerThatEndsWithTestDoneStopsTheAgentNormally) {
  database_->Start();
  StartAgent(Script::kTestDone);
  ASSERT_TRUE(Join());
  EXPECT_EQ("", agent_thread_->failure());
  EXPECT_THAT(Lines("test: done"), ElementsAre("thread-2: test: done"));
  // The test sends no signal. The handler's normal end makes the agent stop as if SIGTERM (15) had
  // arrived.
  EXPECT_THAT(Lines("End: signal number: "), ElementsAre("thread-0: End: signal number: 15"));
  EXPECT_EQ(4u, Lines("stopped").size());
}

TEST_F(AgentTest, AWorkerThatIgnoresItsStopIsAbandonedAfterTheGracePeriod) {
  database_->Start();
  StartAgent(Script::kHang);
  ASSERT_TRUE(WaitUntilWorking());
  // Read before the signal, so the difference covers the whole stop.
  const TimeSpec before = system_->raw_now();
  Signal(SIGTERM);
  ASSERT_TRUE(Join());
  // Abandoning a worker does not make the run a failure.
  EXPECT_EQ("", agent_thread_->failure());
  EXPECT_THAT(Lines("grace period"), ElementsAre("thread-0: threads' grace period expired"));
  // Index 1, the line of thread-2, is left out: the hanging gateway worker has not stopped.
  EXPECT_THAT(Lines("stopped"), UnorderedElementsAre(kStopped[0], kStopped[2], kStopped[3]));
  // The grace period is 30 seconds of the fake clock; the upper bound allows two more for the rest
  // of the stop.
  EXPECT_GE((system_->raw_now() - before).seconds, 30);
  EXPECT_LE((system_->raw_now() - before).seconds, 32);
  // The abandoned gateway thread may end later on; it keeps what it uses.
  agent_.reset();
  // Released after the agent is destroyed, so the thread has to finish without it. The opposite
  // order would not test that.
  handler_->Release();
}

// A worker that does not stop may be stuck inside the log and hold it (here
// a line of another thread stays in it), and the stop of another may wait
// for the log (here the handler's shutdown logs). The agent must end all the
// same after the grace period, at the level of a gateway and at info level,
// where each worker's stop is logged.
class AgentLogHeldTest : public AgentTest, public ::testing::WithParamInterface<LogLevel> {};

TEST_P(AgentLogHeldTest, AWorkerHoldingTheLogDoesNotKeepTheAgentFromEndingAfterTheGrace) {
  database_->Start();
  // This line is written during the stop, while another thread holds the log, so the shutdown call
  // itself gets stuck.
  PrepareHandler(Script::kHang).on_shutdown = [] {
    WriteLog(LogLevel::kErr, "handler: shutting down");
  };
  StartAgent();
  ASSERT_TRUE(WaitUntilWorking());
  log_.SetLevel(GetParam());
  // Set before the holder thread starts, or its line could pass through the log without being
  // held.
  log_.HoldLinesContaining("stuck in the log");
  std::thread holder([] { WriteLog(LogLevel::kErr, "stuck in the log"); });
  // The signal must find the log already held, so the test waits until the line is inside it.
  ASSERT_TRUE(log_.WaitUntilHolding(5000));
  const TimeSpec before = system_->raw_now();
  Signal(SIGTERM);
  // The result is kept and asserted later: the holder can end only after Release, and destroying a
  // std::thread that was not joined terminates the process.
  const bool joined = Join();
  log_.Release();
  holder.join();
  ASSERT_TRUE(joined);
  EXPECT_EQ("", agent_thread_->failure());
  EXPECT_GE((system_->raw_now() - before).seconds, 30);
  // The same bounds as for a plain hang: waiting for the log must not be added to the grace
  // period.
  EXPECT_LE((system_->raw_now() - before).seconds, 32);
  agent_.reset();
  handler_->Release();
}

INSTANTIATE_TEST_SUITE_P(Levels, AgentLogHeldTest,
                         ::testing::Values(LogLevel::kNotice, LogLevel::kInfo),
                         [](const ::testing::TestParamInfo<LogLevel>& param) {
                           // The level's name becomes part of the test name, so each run can be
                           // told apart and selected.
                           return std::string(LogLevelToCString(param.param));
                         });

TEST_F(AgentTest, RunTwiceIsRefused) {
  // No database is started, so the first run is still waiting for one when SIGTERM arrives, and
  // ends quickly.
  system_->Script(1, {SIGTERM, nullptr});
  StartAgent();
  ASSERT_TRUE(Join());
  EXPECT_EQ("", agent_thread_->failure());
  // Uses the same agent object after its first run has been joined: a finished agent cannot be run
  // again either.
  AgentThread second(*agent_);
  second.Fork();
  ASSERT_TRUE(second.Join(GetDeadline(ClockId::kRealTime, 5000)));
  EXPECT_EQ("void tessaro_sensor_agent::Agent::Run(): agent thread is running", second.failure());
}

TEST_F(AgentTest, ThreadsGetTheirStackSizes) {
  system_->Script(1, {SIGTERM, nullptr});
  StartAgent();
  ASSERT_TRUE(Join());
  pthread_attr_t attribute;
  // Reads the process-wide default for new threads, a glibc extension. The agent ran in this
  // process, so the value it set is still there after its end.
  ASSERT_EQ(0, pthread_getattr_default_np(&attribute));
  size_t size = 0;
  pthread_attr_getstacksize(&attribute, &size);
  pthread_attr_destroy(&attribute);
  EXPECT_EQ(kDefaultThreadStackSize, size);
}

TEST_F(AgentTest, WorkerStacksAreMeasuredOnRequest) {
  // Set before StartAgent so that the workers find it when they start.
  ASSERT_EQ(0, setenv(WorkerStackProbe::kEnvironmentVariable, "1", 1));
  database_->Start();
  StartAgent();
  // Kept for later: the agent is stopped and the variable removed before a failed wait can end the
  // test.
  const bool working = WaitUntilWorking();
  Signal(SIGTERM);
  ASSERT_TRUE(Join());
  unsetenv(WorkerStackProbe::kEnvironmentVariable);
  ASSERT_TRUE(working);
  EXPECT_EQ(4u, Lines("stack: ").size());
  auto lines = Lines("'thread-3' stack: ");
  ASSERT_EQ(1u, lines.size());
  // The line for thread-3 must name the size that is in force now, which depends on gRPC's tracing
  // variable.
  EXPECT_THAT(lines[0], HasSubstr(" of " + std::to_string(WorkerStackSize()) + " bytes used"));
}

// The workers get 32 KiB, and 64 KiB while gRPC's tracing (a diagnostic
// mode that takes more) is switched on.
TEST(WorkerStackSize, IsThirtyTwoKibibytesOrSixtyFourWhileGrpcTraces) {
#if !defined(TESSARO_SANITIZED_STACKS)
  EXPECT_EQ(32768u, kWorkerStackSize);
  EXPECT_EQ(65536u, kTracingWorkerStackSize);
#endif
  const char* set = std::getenv(kGrpcTraceVariable);
  // Copied because unsetenv and setenv may invalidate the string that getenv returned.
  const std::string saved = set == nullptr ? "" : set;
  ASSERT_EQ(0, unsetenv(kGrpcTraceVariable));
  EXPECT_EQ(kWorkerStackSize, WorkerStackSize());
  ASSERT_EQ(0, setenv(kGrpcTraceVariable, "", 1));
  // An empty value counts as tracing switched off, the same as no variable.
  EXPECT_EQ(kWorkerStackSize, WorkerStackSize());
  ASSERT_EQ(0, setenv(kGrpcTraceVariable, "api,channel", 1));
  EXPECT_EQ(kTracingWorkerStackSize, WorkerStackSize());
  // Unset and empty are different states, so the pointer, here only compared with null, decides
  // which of them is restored.
  if (set == nullptr) {
    unsetenv(kGrpcTraceVariable);
  } else {
    setenv(kGrpcTraceVariable, saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
