// The MQTT bridge against a broker that makes trouble, without the agent:
// the test itself calls the bridge's Notify as the agent would. TLS with a
// test CA (a file, or a hashed CA directory) delivers, a wrong CA is a
// clear error, refused credentials are a clear error and a retry (and the
// password shows nowhere), a backlog of 10,000 messages while the broker
// does not answer keeps the bridge's memory bounded and arrives in order
// once the broker goes on, a broker host that never answers does not hold
// up a stop, and without the agent the bridge still tells systemd it is
// ready.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/testing/service_manager_socket.h"
#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/gateway_system.h"
#include "end_to_end_tests/silent_broker.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

namespace pb = tessaro_sensor_grpc_service;

constexpr char kGateway[] = "NSX-MQTT-00001";
constexpr char kPassword[] = "pass-9f3Kq";
// Publications the bridge has out unacknowledged at most.
constexpr int kInFlight = 100;
// From SIGTERM to the bridge's exit while it waits for a broker, at most.
constexpr std::chrono::seconds kPromptStop{2};

class MqttBrokerFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_EQ(0, mkdir(service_directory().c_str(), 0700));
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "--- bridge log:\n" << bridge_.Log() << std::endl;
  }

  std::string service_directory() const { return work_.Join("service"); }
  std::string StartBridge(std::vector<std::string> arguments) {
    arguments.push_back(std::string("--platform-serial-number=") + kGateway);
    return bridge_.Start(service_directory(), broker_, arguments);
  }
  // Calls the bridge's Notify with readings of child `child` stamped
  // `first` to `last`; false when a call failed.
  bool Notify(int first, int last, int child = 1) {
    auto stub = pb::SensorDataSink::NewStub(grpc::CreateChannel(
        "unix:" + service_directory() + "/sensor-data-source/" + BridgeUnderTest::kSinkName,
        grpc::InsecureChannelCredentials()));
    for (int timestamp = first; timestamp <= last; ++timestamp) {
      pb::SensorDataMessage message;
      message.set_serial_number("SIMCHILD00000" + std::to_string(child));
      message.set_child_number(child);
      message.set_timestamp(timestamp);
      pb::SensorData* data = message.add_data();
      data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
      data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
      data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
      data->set_double_value(20.0 + timestamp % 100 / 10.0);
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      pb::ResultMessage reply;
      if (!stub->Notify(&context, message, &reply).ok() || !reply.ok()) return false;
    }
    return true;
  }
  // Notify for children 1 to kCallers at once, as the agent's sinks are
  // called for a network's readings; false when a call failed.
  static constexpr int kCallers = 4;
  bool NotifyChildren(int first, int last) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> callers;
    for (int child = 1; child <= kCallers; ++child) {
      callers.emplace_back([&, child] { ok = Notify(first, last, child) && ok; });
    }
    for (std::thread& caller : callers) caller.join();
    return ok;
  }
  // Subscribes to the gateway's readings with a session the broker keeps.
  void Subscribe() {
    std::vector<std::string> arguments = broker_.ClientArguments();
    arguments.insert(arguments.end(),
                     {"-v", "-q", "1", "-c", "-i", "faults-subscriber", "-t",
                      std::string(BridgeUnderTest::kTopicPrefix) + "/" + kGateway + "/+/reading"});
    subscriber_.Start("/usr/bin/mosquitto_sub", arguments, work_.Join("subscriber.out"),
                      work_.Join("subscriber.err"), false);
    ASSERT_TRUE(WaitUntil([&] {
      return broker_.Log().find("as faults-subscriber") != std::string::npos;
    })) << broker_.Log();
  }
  // The timestamps received for `serial_number`, in order.
  std::vector<long long> ReceivedTimestamps(
      const std::string& serial_number = "SIMCHILD000001") const {
    std::vector<long long> timestamps;
    for (const ReceivedMessage& message : ReadSubscriberOutput(work_.Join("subscriber.out"))) {
      std::optional<Reading> reading = ParseMonitorLine(message.payload);
      if (reading && reading->serial_number == serial_number)
        timestamps.push_back(reading->timestamp);
    }
    return timestamps;
  }
  std::size_t ReceivedCount() const {
    return ReadSubscriberOutput(work_.Join("subscriber.out")).size();
  }

  TemporaryDirectory work_;
  MosquittoBroker broker_{work_.path()};
  ProgramProcess subscriber_;
  BridgeUnderTest bridge_{work_.path()};
};

std::vector<long long> Range(long long first, long long last) {
  std::vector<long long> numbers;
  for (long long n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// The resident memory of process `pid` in KiB, from /proc.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// As on a fresh Debian machine, "localhost" stands for ::1 first and for
// 127.0.0.1, where alone the broker listens: the bridge tries the next
// address, saying why the first one failed, and delivers over TLS.
TEST_F(MqttBrokerFaultsTest, TlsWithTheTestCaDeliversTheReadings) {
  if (geteuid() != 0) GTEST_SKIP() << "a hosts file of the test's own needs root";
  TestCertificates certificates;
  ASSERT_EQ("", MakeTestCertificates(work_.path(), &certificates));
  broker_.UseTls(certificates);
  ASSERT_EQ("", broker_.Start());
  Subscribe();
  const std::string hosts = work_.Join("hosts");
  std::ofstream(hosts) << "::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n";
  bridge_.UseHostsFile(hosts);
  ASSERT_EQ("", StartBridge({"--cafile=" + certificates.ca}));
  const std::string endpoint = "'localhost:" + std::to_string(broker_.port()) + "'";
  ASSERT_TRUE(WaitUntil([&] { return bridge_.LogHas("connected to the broker"); }))
      << bridge_.Log();
  EXPECT_TRUE(bridge_.LogHas("cannot connect to the broker " + endpoint +
                             " (::1): Connection refused; trying the next address"));
  EXPECT_TRUE(bridge_.LogHas("connected to the broker " + endpoint + " (127.0.0.1) as "));
  ASSERT_TRUE(Notify(1, 5));
  EXPECT_TRUE(WaitUntil([&] { return ReceivedTimestamps() == Range(1, 5); }));
}

TEST_F(MqttBrokerFaultsTest, AWrongCaIsAClearErrorAndTheBridgeKeepsTrying) {
  TestCertificates certificates;
  ASSERT_EQ("", MakeTestCertificates(work_.path(), &certificates));
  broker_.UseTls(certificates);
  ASSERT_EQ("", broker_.Start());
  ASSERT_EQ("", StartBridge({"--cafile=" + certificates.other_ca}));
  EXPECT_TRUE(WaitUntil([&] {
    return bridge_.LogHas("cannot connect to the broker 'localhost:" +
                          std::to_string(broker_.port()) + "': TLS failed") &&
           bridge_.LogHas("certificate verify failed") && bridge_.LogHas("next attempt in 2 s");
  }));
  EXPECT_TRUE(Notify(1, 3)) << "the agent's notifications are still taken";
  EXPECT_FALSE(bridge_.LogHas("connected to the broker"));
  EXPECT_EQ(0, bridge_.process().Stop(std::chrono::seconds(20)));
  EXPECT_TRUE(bridge_.LogHas("3 MQTT messages not published at exit"));
}

// --capath names a directory of CAs found by their hashes, as the system's
// store /etc/ssl/certs is: the test CA there lets the readings through; a
// directory with only another CA is a clear error that names the option.
TEST_F(MqttBrokerFaultsTest, TlsWithACaDirectoryTrustsOnlyItsCas) {
  TestCertificates certificates;
  ASSERT_EQ("", MakeTestCertificates(work_.path(), &certificates));
  const std::string store = work_.Join("certs");
  const std::string other_store = work_.Join("other-certs");
  ASSERT_EQ(0, mkdir(store.c_str(), 0755));
  ASSERT_EQ(0, mkdir(other_store.c_str(), 0755));
  ASSERT_EQ("", MakeHashedCaDirectory(certificates.ca, store));
  ASSERT_EQ("", MakeHashedCaDirectory(certificates.other_ca, other_store));
  broker_.UseTls(certificates);
  ASSERT_EQ("", broker_.Start());
  Subscribe();
  ASSERT_EQ("", StartBridge({"--capath=" + other_store}));
  EXPECT_TRUE(WaitUntil([&] {
    return bridge_.LogHas("certificate verify failed") &&
           bridge_.LogHas("not signed by a CA of --cafile or --capath");
  })) << bridge_.Log();
  EXPECT_FALSE(bridge_.LogHas("connected to the broker"));
  ASSERT_EQ(0, bridge_.process().Stop(std::chrono::seconds(20)));

  ASSERT_EQ("", StartBridge({"--capath=" + store}));
  ASSERT_TRUE(WaitUntil([&] { return bridge_.LogHas("connected to the broker"); }))
      << bridge_.Log();
  ASSERT_TRUE(Notify(1, 5));
  EXPECT_TRUE(WaitUntil([&] { return ReceivedTimestamps() == Range(1, 5); }));
}

TEST_F(MqttBrokerFaultsTest, RefusedCredentialsAreAClearErrorAndARetryAndThePasswordShowsNowhere) {
  broker_.RequireUser("gateway", "the-right-one");
  ASSERT_EQ("", broker_.Start());
  std::ofstream(work_.Join("password")) << kPassword << "\n";
  ASSERT_EQ(0, chmod(work_.Join("password").c_str(), 0600));  // others may not read it
  ASSERT_EQ("", StartBridge({"--username=gateway", "--password-file=" + work_.Join("password"),
                             "--log-level=debug"}));
  EXPECT_TRUE(WaitUntil([&] {
    return bridge_.LogCount(
               "refused the connection: Connection Refused: not authorised. (check "
               "--username and --password-file); next attempt in") >= 2;
  }));
  EXPECT_TRUE(bridge_.process().running());
  EXPECT_EQ(0, bridge_.process().Stop(std::chrono::seconds(20)));
  for (const std::string& text : {bridge_.Log(), bridge_.StandardError(), broker_.Log()}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
  }
}

TEST_F(MqttBrokerFaultsTest, ABacklogOfTenThousandKeepsMemoryBoundedAndArrivesInOrder) {
  ASSERT_EQ("", broker_.Start());
  Subscribe();
  ASSERT_EQ("", StartBridge({"--buffer-size=10000", "--spool-size=0"}));
  ASSERT_TRUE(WaitUntil([&] { return bridge_.LogHas("connected to the broker"); }));
  // The broker stops answering: 100 publications go out unacknowledged,
  // the rest wait in the buffer.
  broker_.Freeze();
  ASSERT_TRUE(NotifyChildren(1, 10000 / kCallers));
  const long full = ResidentKib(bridge_.process().pid());
  // Another 2,000: each pushes the oldest waiting one out. The 100 that
  // went out before the broker froze are not in the buffer.
  ASSERT_TRUE(NotifyChildren(10000 / kCallers + 1, 12000 / kCallers));
  const long still_full = ResidentKib(bridge_.process().pid());
  constexpr int kLost = 2000 - kInFlight;
  EXPECT_EQ(kLost, bridge_.LogCount("MQTT MESSAGE LOST (the buffer is full)"));
  EXPECT_TRUE(bridge_.LogHas("; " + std::to_string(kLost) + " lost so far"));
  std::cout << "bridge RSS with a full buffer: " << full << " KiB, after 2,000 more: " << still_full
            << " KiB" << std::endl;
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory in quarantine; elsewhere a
  // full buffer stays the same size.
  EXPECT_LT(still_full, full + full / 5);
#endif
  broker_.Thaw();
  // Everything not dropped arrives, each child's readings in order and
  // ending with its last one.
  EXPECT_TRUE(WaitUntil([&] { return ReceivedCount() >= 12000 - kLost; }, std::chrono::seconds(90)))
      << ReceivedCount();
  EXPECT_EQ(static_cast<std::size_t>(12000 - kLost), ReceivedCount());
  for (int child = 1; child <= kCallers; ++child) {
    const std::vector<long long> timestamps =
        ReceivedTimestamps("SIMCHILD00000" + std::to_string(child));
    ASSERT_FALSE(timestamps.empty()) << child;
    EXPECT_TRUE(std::is_sorted(timestamps.begin(), timestamps.end())) << child;
    EXPECT_EQ(std::adjacent_find(timestamps.begin(), timestamps.end()), timestamps.end()) << child;
    EXPECT_EQ(12000 / kCallers, timestamps.back()) << child;
  }
}

TEST_F(MqttBrokerFaultsTest, AStopIsPromptWhileTheBrokerHostDoesNotAnswer) {
  const struct {
    SilentBroker::Kind kind;
    const char* name;
  } cases[] = {
      {SilentBroker::Kind::kDropsConnections, "the TCP connection is never made"},
      {SilentBroker::Kind::kAcceptsAndSaysNothing, "CONNECT is never answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentBroker broker(c.kind);
    ASSERT_GT(broker.port(), 0);
    const std::string directory = work_.Join(
        c.kind == SilentBroker::Kind::kDropsConnections ? "drops-connections" : "says-nothing");
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    BridgeUnderTest bridge(directory);
    ASSERT_EQ("", bridge.Start(service_directory(), "127.0.0.1", broker.port(),
                               {std::string("--platform-serial-number=") + kGateway}));
    ASSERT_TRUE(WaitUntil([&] { return broker.ClientWaiting(); })) << bridge.Log();
    const auto signalled = std::chrono::steady_clock::now();
    bridge.process().Signal(SIGTERM);
    const int status = bridge.process().Wait(kPromptStop);
    EXPECT_EQ(0, status) << bridge.Log();
    if (status != ProgramProcess::kStillRunning) {
      std::cout << c.name << ": the bridge stopped in "
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - signalled)
                       .count()
                << " ms" << std::endl;
    }
  }
}

TEST_F(MqttBrokerFaultsTest, WithoutTheAgentTheBridgeIsReadyAllTheSame) {
  ServiceManagerSocket manager(work_.Join("notify"));
  ASSERT_TRUE(manager.bound());
  setenv("NOTIFY_SOCKET", work_.Join("notify").c_str(), 1);
  const std::string problem = StartBridge({});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_EQ("", problem);
  EXPECT_EQ("READY=1", manager.Receive(30000));
  EXPECT_TRUE(bridge_.LogHas("the agent has not taken the registration yet; trying again"));
  EXPECT_EQ(0, bridge_.process().Stop(std::chrono::seconds(20)));
  EXPECT_EQ("", manager.Receive(0));  // one notice only
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
