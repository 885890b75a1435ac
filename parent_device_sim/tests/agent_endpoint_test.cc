// The simulator against the agent's own serial code: its dummy port on the
// simulator's pseudo-terminal and its version 2 endpoint, with a test
// handler in place of the gateway handler. Damaged and noisy lines go both
// ways through the real recovery paths (the endpoint's Nack, the
// simulator's resend).
#include <gtest/gtest.h>

#include <ctime>
#include <exception>
#include <map>
#include <set>

#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/gateway_handler.h"
#include "parent_device_sim/tests/agent_conversion.h"
#include "parent_device_sim/tests/simulator_fixture.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gp::MessageHeader;
using gp::UnsentData;

// Thrown by the handler to leave the endpoint once the test has seen enough.
struct Enough : std::exception {};

// Answers like the agent's handler and remembers what came. A configuration
// for `announced_child` is announced in every reply once the
// initialisation sequence has ended, until the child's configuration
// request arrives.
class TestHandler : public gp::GatewayHandler {
 public:
  // The interface demands these three, but the test runs the endpoint itself and needs nothing
  // from them.
  void Init(const toml::Value&) override {}
  void Run() override {}
  void Shutdown() override {}

  // Interrupt polls carry nothing to record, yet their replies can bring the announcement to the
  // simulator without waiting for other traffic.
  void Handle(const MessageHeader&, const gp::InterruptPayload&, UnsentData& u) override {
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::ShutdownPayload&, UnsentData& u) override {
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::ParentDeviceInfoPayload& info,
              UnsentData& u) override {
    parent_serial = info.serial_number;
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::ParentDeviceLoggingRequestPayload&,
              UnsentData& u) override {
    Announce(u);
  }
  gp::TimeInfoReplyPayload Handle(const MessageHeader&, const gp::TimeInfoRequestPayload&,
                                  UnsentData& u) override {
    Announce(u);
    ++time_requests;
    return gp::TimeInfoReplyPayload{static_cast<long long>(time(nullptr))};
  }
  gp::ChildNumberListReplyPayload Handle(const MessageHeader&,
                                         const gp::ChildNumberListRequestPayload&,
                                         UnsentData& u) override {
    Announce(u);
    gp::ChildNumberListReplyPayload list;
    // One bit per child, bit 0 for child 1. The four bits match the simulator's default of four
    // children, which the test does not change.
    list.child_numbers = 0xF;  // 1 to 4
    return list;
  }
  gp::ChildDeviceConfigReplyPayload Handle(const MessageHeader&,
                                           const gp::ChildDeviceConfigRequestPayload& request,
                                           UnsentData& u) override {
    // Runs before announced_child is cleared below, so the reply to the fetching request still
    // carries the announcement.
    Announce(u);
    gp::ChildDeviceConfigReplyPayload reply;
    reply.child_number = request.child_number;
    // The child number sits above the low 16 bits and a revision within them: child 2 starts with
    // 0x00020001.
    reply.config_id = (static_cast<unsigned int>(request.child_number) << 16) | 1;
    reply.registers = ConfigurationWithInterval(180000);
    // Requests during the initialisation sequence get the first configuration. Only a later one
    // from the announced child gets the next ID, 0x00020002, and the shorter interval.
    if (initialization_ended && request.child_number == announced_child) {
      reply.config_id += 1;
      reply.registers = ConfigurationWithInterval(20000);
      // Zero stops Announce and this branch alike, so a further request from the same child would
      // get the first configuration again.
      announced_child = 0;  // fetched
    }
    return reply;
  }
  void Handle(const MessageHeader&, const gp::ParentDeviceAcceptedChildDeviceConfigPayload& p,
              UnsentData& u) override {
    Announce(u);
    // As a set, this is not disturbed when the same acceptance arrives twice, which resends can
    // cause.
    parent_accepted.insert(p.config_id);
  }
  void Handle(const MessageHeader&, const gp::ChildDeviceAcceptedConfigPayload& p,
              UnsentData& u) override {
    Announce(u);
    child_results[p.config_id] = p.result;
  }
  void Handle(const MessageHeader&, const gp::ChildDeviceJoinedPayload& p, UnsentData& u) override {
    Announce(u);
    joined_nodes.insert(p.node_id);
  }
  void Handle(const MessageHeader&, const gp::ChildDeviceOfflinedPayload&, UnsentData& u) override {
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::ChildDeviceErrorPayload&, UnsentData& u) override {
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::ChildDeviceLoggingRequestPayload&,
              UnsentData& u) override {
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::ChildDeviceStatePayload&, UnsentData& u) override {
    Announce(u);
  }
  // Sensor data comes in two calls: this one can fill in the announcement, while the Handle below
  // sees the payload but no UnsentData.
  void Prepare(const MessageHeader&, const gp::SensorDataPayload&, UnsentData& u) override {
    Announce(u);
  }
  void Handle(const MessageHeader&, const gp::SensorDataPayload& payload) override {
    for (const gp::SensorRegister& reg : payload.registers) {
      // Counts registers for which the agent's proxies deliver no value at all; the test expects
      // none.
      if (ConvertAsTheAgent(reg).empty()) ++unconverted;
    }
    // A reading split over several messages counts once, with its last part.
    if (payload.flags & gp::kSensorDataLastPart) ++readings;
    // Both conditions must hold, so that the run includes plenty of damaged lines as well as a
    // configuration result from a child. The exception leaves through the endpoint's Run.
    if (readings >= 60 && !child_results.empty()) throw Enough();
  }
  void InitializationSequenceEnded() override { initialization_ended = true; }

  unsigned char announced_child = 0;
  bool initialization_ended = false;
  std::string parent_serial;
  int time_requests = 0;
  int readings = 0;
  int unconverted = 0;
  std::set<unsigned char> joined_nodes;
  std::set<unsigned int> parent_accepted;
  std::map<unsigned int, unsigned char> child_results;

 private:
  // Leaves the unsent data as it came when there is nothing to announce.
  void Announce(UnsentData& unsent) const {
    if (initialization_ended && announced_child != 0) {
      unsent.request = gp::kUnsentChildDeviceConfig;
      unsent.child_number = announced_child;
    }
  }
};

TEST_F(SimulatorTest, TheAgentsPortAndEndpointServeTheSimulatorThroughDamageAndNoise) {
  // The speed shortens simulated intervals only. Poll interval, reply timeout and configuration
  // delay are real seconds, so they are set low separately. The duration makes the simulator exit
  // after 20 seconds even if the test gets stuck.
  SimulatorProcess simulator({"--speed", "1000", "--crc-error-rate", "0.1", "--noise-rate", "0.1",
                              "--poll-interval", "0.05", "--reply-timeout", "0.3", "--config-delay",
                              "0.05", "--event-rate", "10", "--duration", "20"},
                             Path("simulator.log"));
  ASSERT_FALSE(simulator.slave_path().empty());
  gp::DummyGatewayTtyIOPort port;
  port.Open(simulator.slave_path());
  TestHandler handler;
  // Set before the endpoint starts, but held back by the handler until InitializationSequenceEnded
  // is called.
  handler.announced_child = 2;

  std::unique_ptr<gp::GatewayEndpoint> endpoint = gp::Negotiate(port, handler);
  ASSERT_TRUE(endpoint);
  // Enough is the expected way out; with any other ending the simulator's log is printed to show
  // how far the conversation got.
  EXPECT_THROW(endpoint->Run(port, handler), Enough) << simulator.Log();

  EXPECT_EQ(handler.parent_serial, "SIMPARENT00001");
  EXPECT_GE(handler.time_requests, 1);
  // The simulator's node IDs for children 1 to 4. The set hides repeated joins, so a resent
  // message does no harm.
  EXPECT_EQ(handler.joined_nodes, (std::set<unsigned char>{101, 102, 103, 104}));
  EXPECT_EQ(handler.unconverted, 0);
  // The announced configuration went through both acceptances.
  EXPECT_EQ(handler.parent_accepted.count(0x00020002), 1u);
  // Must stop the test on failure: operator[] below would insert a missing ID with the value 0,
  // which is just the result expected there.
  ASSERT_EQ(handler.child_results.count(0x00020002), 1u);
  EXPECT_EQ(handler.child_results[0x00020002], 0);
  // Damaged lines were answered with Nacks and sent again.
  EXPECT_NE(simulator.Log().find("Nack (CRC error)"), std::string::npos);
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
