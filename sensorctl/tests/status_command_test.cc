// `tessaro-sensorctl status` against a stand-in for the agent's AgentStatus
// service: one report in each shape, a refresh every second with --watch
// until Ctrl-C, and the command-line mistakes.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "agent_status.grpc.pb.h"
#include "database_service/testing/agent_socket_server.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "sensorctl/tests/tool_process.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace status = tessaro_sensor_status;

// Answers every GetStatus with one more line read than the last time.
class FakeStatusAgent final : public status::AgentStatus::Service {
 public:
  explicit FakeStatusAgent(const std::string& service_directory) {
    server_ = ServeOnAgentSocket(service_directory, this);
  }
  // The server calls into this object, so it has to stop before the members go. Calls still
  // running get one second to finish before they are cancelled, and Wait returns once the shutdown
  // is complete.
  ~FakeStatusAgent() override {
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server_->Wait();
  }
  // Tests with a one-shot run assert this first, so that a socket that could not be served is not
  // taken for a fault of the tool.
  bool listening() const { return server_ != nullptr; }

  grpc::Status GetStatus(grpc::ServerContext*, const status::StatusRequest*,
                         status::StatusReport* reply) override {
    // Counts before it answers, so the first report says 1. The fields not set here stay zero,
    // which is where "up 0 s" and "unix_time_milliseconds":0 in the expected texts come from.
    reply->mutable_link()->set_lines_read(++calls_);
    reply->mutable_queue()->set_capacity(100);
    return grpc::Status::OK;
  }

 private:
  // Atomic because gRPC runs handlers on threads of its own.
  std::atomic<int> calls_{0};
  std::unique_ptr<grpc::Server> server_;
};

class StatusCommandTest : public ::testing::Test {
 protected:
  // Puts the directory option ahead of the subcommand and the test's options behind it: {"--json"}
  // becomes the directory option, status, --json.
  std::vector<std::string> Arguments(std::vector<std::string> options) const {
    options.insert(options.begin(), {"--service-directory-path=" + directory_.path(), "status"});
    return options;
  }

  TemporaryDirectory directory_;
};

// One agent serves all three runs, so the counts 1, 2 and 3 also show that each run asks for
// exactly one report.
TEST_F(StatusCommandTest, EachShapeOfOneReport) {
  FakeStatusAgent agent(directory_.path());
  ASSERT_TRUE(agent.listening());
  const ToolResult text = RunTool(Arguments({}));
  EXPECT_EQ(text.status, 0) << text.error;
  // rfind with position 0 tests for a prefix; the rest of the report is left to the format tests.
  EXPECT_EQ(text.output.rfind("agent: up 0 s\nserial link: 1 lines read, 0 written;", 0), 0u)
      << text.output;
  const ToolResult json = RunTool(Arguments({"--json"}));
  EXPECT_EQ(json.status, 0) << json.error;
  EXPECT_EQ(json.output.rfind("{\"unix_time_milliseconds\":0,\"uptime_seconds\":0.0,\"link\":{"
                              "\"lines_read\":2,",
                              0),
            0u)
      << json.output;
  EXPECT_EQ(json.output.back(), '\n');
  const ToolResult prometheus = RunTool(Arguments({"--prometheus"}));
  EXPECT_EQ(prometheus.status, 0) << prometheus.error;
  // The newline in front ties the match to the start of a sample line, so that a HELP or TYPE
  // comment naming the metric can't satisfy it.
  EXPECT_NE(prometheus.output.find("\ntessaro_serial_lines_read_total 3\n"), std::string::npos)
      << prometheus.output;
}

// With --json a report takes one line, so two lines are two reports. Their counts, 1 and 2, prove
// that the second was fetched anew and not printed again.
TEST_F(StatusCommandTest, WatchPrintsAFreshReportEverySecondUntilCtrlC) {
  FakeStatusAgent agent(directory_.path());
  ToolProcess tool(Arguments({"--watch", "--json"}));
  const auto first = tool.ReadOutputLine();
  const auto second = tool.ReadOutputLine();
  ASSERT_TRUE(first && second) << tool.error();
  EXPECT_NE(first->find("\"lines_read\":1,"), std::string::npos) << *first;
  EXPECT_NE(second->find("\"lines_read\":2,"), std::string::npos) << *second;
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(), 0);
}

TEST_F(StatusCommandTest, WithoutTheAgentItFailsAndWatchKeepsTrying) {
  const ToolResult result = RunTool(Arguments({}));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.error.find("the agent"), std::string::npos) << result.error;

  // Under --watch the failure appears on standard output, where a report would be, and the tool
  // keeps running.
  ToolProcess tool(Arguments({"--watch"}));
  const auto line = tool.ReadOutputLine();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("the agent"), std::string::npos) << *line;
  // Started after the first failure has been read, which guarantees that the tool began without an
  // agent and had to connect later.
  FakeStatusAgent agent(directory_.path());
  bool answered = false;
  // More failure lines may come before the first report, and the serial link is not on the
  // report's first line, so up to 20 lines are read. The end of the output stops the search early.
  for (int i = 0; i < 20 && !answered; ++i) {
    const auto next = tool.ReadOutputLine();
    if (!next) break;
    answered = next->find("serial link: ") != std::string::npos;
  }
  EXPECT_TRUE(answered) << tool.output();
  tool.Signal(SIGTERM);
  EXPECT_EQ(tool.Wait(), 0);
}

// Mistakes on the command line exit with 2, apart from the 1 of an agent that can't be reached,
// and print nothing to standard output. No agent is needed, as the tool refuses before it asks for
// a report.
TEST_F(StatusCommandTest, ShapesThatDoNotGoTogetherAreRefused) {
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--json", "--prometheus"}, {"--watch", "--prometheus"}, {"extra"}}) {
    const ToolResult result = RunTool(Arguments(options));
    EXPECT_EQ(result.status, 2) << options.front();
    EXPECT_EQ(result.output, "");
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
