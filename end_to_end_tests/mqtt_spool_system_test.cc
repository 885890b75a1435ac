// The MQTT bridge's spool with a real broker, without the agent: the test
// calls Notify as the agent would. A broker that is away while the bridge
// is killed and started again costs no reading, and each child's readings
// arrive in order (a message whose acknowledgement was not yet recorded is
// published again: a repeat, never a gap). A spool file that is not the
// bridge's is moved aside, and the retained "<prefix>/<gateway>/bridge"
// topic and the metrics file show the backlog.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/gateway_system.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

namespace pb = tessaro_sensor_grpc_service;

constexpr char kGateway[] = "NSX-SPOOL-0001";
constexpr int kChildren = 4;

class MqttSpoolSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_EQ(0, mkdir(service_directory().c_str(), 0700));
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "--- bridge log:\n" << bridge_.Log() << std::endl;
  }

  std::string service_directory() const { return work_.Join("service"); }
  std::string spool_path() const { return work_.Join("bridge-state/mqtt-bridge.spool"); }
  std::string StartBridge() {
    return bridge_.Start(service_directory(), broker_,
                         {std::string("--platform-serial-number=") + kGateway,
                          "--metrics-file-path=" + work_.Join("bridge.prom")});
  }
  // Readings `first` to `last` of children 1 to kChildren, each child's
  // from a caller of its own, all at once; false when a call failed.
  bool NotifyChildren(int first, int last) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> callers;
    for (int child = 1; child <= kChildren; ++child) {
      callers.emplace_back([&, child] {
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
          if (!stub->Notify(&context, message, &reply).ok() || !reply.ok()) ok = false;
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    return ok;
  }
  void Subscribe() {
    std::vector<std::string> arguments = broker_.ClientArguments();
    arguments.insert(arguments.end(),
                     {"-v", "-q", "1", "-c", "-i", "spool-subscriber", "-t",
                      std::string(BridgeUnderTest::kTopicPrefix) + "/" + kGateway + "/+/reading"});
    subscriber_.Start("/usr/bin/mosquitto_sub", arguments, work_.Join("subscriber.out"),
                      work_.Join("subscriber.err"), false);
    ASSERT_TRUE(WaitUntil([&] {
      return broker_.Log().find("as spool-subscriber") != std::string::npos;
    })) << broker_.Log();
  }
  // Each child's timestamps as received, repeats included.
  std::map<std::string, std::vector<long long>> Received() const {
    std::map<std::string, std::vector<long long>> received;
    for (const ReceivedMessage& message : ReadSubscriberOutput(work_.Join("subscriber.out"))) {
      std::optional<Reading> reading = ParseMonitorLine(message.payload);
      if (reading) received[reading->serial_number].push_back(reading->timestamp);
    }
    return received;
  }
  // True when every child has 1 to `last`, each first arrival after the
  // one before it; a repeat of an earlier reading is counted in `repeats`.
  bool AllArrivedInOrder(int last, std::string* problem, int* repeats) const {
    *repeats = 0;
    const auto received = Received();
    for (int child = 1; child <= kChildren; ++child) {
      const std::string serial = "SIMCHILD00000" + std::to_string(child);
      const auto found = received.find(serial);
      long long expected = 1;
      if (found != received.end()) {
        for (long long timestamp : found->second) {
          if (timestamp < expected) {
            ++*repeats;
          } else if (timestamp == expected) {
            ++expected;
          } else {
            *problem = serial + ": " + std::to_string(timestamp) + " came before " +
                       std::to_string(expected);
            return false;
          }
        }
      }
      if (expected <= last) {
        *problem = serial + ": up to " + std::to_string(expected - 1) + " arrived";
        return false;
      }
    }
    problem->clear();
    return true;
  }

  TemporaryDirectory work_;
  MosquittoBroker broker_{work_.path()};
  ProgramProcess subscriber_;
  BridgeUnderTest bridge_{work_.path()};
};

TEST_F(MqttSpoolSystemTest, ABrokerOutageWithTheBridgeKilledInItsMiddleLosesNoReading) {
  ASSERT_EQ("", broker_.Start());
  Subscribe();
  ASSERT_EQ("", StartBridge());
  ASSERT_TRUE(WaitUntil([&] { return bridge_.LogHas("connected to the broker"); }));
  ASSERT_TRUE(NotifyChildren(1, 50));
  std::string problem;
  int repeats = 0;
  ASSERT_TRUE(WaitUntil([&] { return AllArrivedInOrder(50, &problem, &repeats); })) << problem;

  // The uplink goes; readings keep coming; the bridge is killed, started
  // again, and more readings come before the broker is back.
  ASSERT_EQ(0, broker_.Stop());
  ASSERT_TRUE(NotifyChildren(51, 300));
  bridge_.process().Signal(SIGKILL);
  ASSERT_EQ(128 + SIGKILL, bridge_.process().Wait(std::chrono::seconds(10)));
  ASSERT_EQ("", StartBridge());
  // The killed bridge's socket file is still there: wait for the new one.
  const std::string started_bridge =
      "tessaro-mqtt-bridge[" + std::to_string(bridge_.process().pid()) + "]: listening on";
  ASSERT_TRUE(WaitUntil([&] { return bridge_.LogHas(started_bridge); }));
  EXPECT_TRUE(bridge_.LogHas("spool '" + spool_path() + "': "));
  ASSERT_TRUE(NotifyChildren(301, 500));
  ASSERT_EQ("", broker_.Start());

  EXPECT_TRUE(WaitUntil([&] { return AllArrivedInOrder(500, &problem, &repeats); },
                        std::chrono::seconds(60)))
      << problem;
  std::cout << "readings published again after the restart: " << repeats << std::endl;
  EXPECT_FALSE(bridge_.LogHas("MQTT MESSAGE LOST"));
}

TEST_F(MqttSpoolSystemTest, AForeignSpoolFileIsMovedAsideAndTheBacklogIsShown) {
  ASSERT_EQ(0, mkdir(work_.Join("bridge-state").c_str(), 0700));
  std::ofstream(spool_path()) << "a file of someone else's\n";
  ASSERT_EQ("", broker_.Start());
  Subscribe();
  ASSERT_EQ("", StartBridge());
  EXPECT_TRUE(bridge_.LogHas("the spool '" + spool_path() + "' is not usable ("));
  EXPECT_TRUE(bridge_.LogHas("moved aside to '" + spool_path() + ".damaged-"));
  ASSERT_TRUE(WaitUntil([&] { return bridge_.LogHas("connected to the broker"); }));
  ASSERT_TRUE(NotifyChildren(1, 20));
  std::string problem;
  int repeats = 0;
  EXPECT_TRUE(WaitUntil([&] { return AllArrivedInOrder(20, &problem, &repeats); })) << problem;
  // The status is retained on the gateway's "bridge" topic every 10 s.
  const std::string topic = std::string(BridgeUnderTest::kTopicPrefix) + "/" + kGateway + "/bridge";
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = RetainedPayload(broker_, topic);
    return status.find("\"published\":80") != std::string::npos;
  })) << status;
  EXPECT_NE(status.find("\"backlog\":0,"), std::string::npos) << status;
  EXPECT_NE(status.find("\"durable\":true"), std::string::npos) << status;
  const std::string metrics = ReadWholeFile(work_.Join("bridge.prom"));
  EXPECT_NE(metrics.find("\ntessaro_mqtt_backlog_messages 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\ntessaro_mqtt_spool_durable 1\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
