// The default handler's run against a parent device played over a
// pseudo-terminal: a whole conversation with a reconnect, the interrupt
// line, Shutdown, a protocol error and test firmware. Time, sleeps, reboot
// requests and modem lines are the fake's.
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <typeinfo>

#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"
#include "device_gateway/handler/tests/handler_run_fixture.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using gateway_protocol::MessageType;
using gateway_protocol::PayloadText;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

std::vector<unsigned long long> RawValues(const service::SensorDataMessage& message) {
  std::vector<unsigned long long> values;
  for (const service::SensorData& data : message.data()) values.push_back(data.uint_value());
  return values;
}

bool IsChildDetection(const service::SensorDataMessage& message, int child_number, bool detected) {
  return message.feature() == service::SENSOR_DATA_FEATURE_CHILD_DETECTION &&
         message.child_number() == child_number && message.events_size() == 1 &&
         message.events(0).detection_event_value().detected() == detected;
}

TEST_F(HandlerRunTest, AConversationWithAReconnectYieldsExactlyTheExpectedMessages) {
  PushPendingConfig(7);
  const auto config_reply = children.GetChildDeviceConfigReplyPayload(7);
  StartRun(true);

  // Negotiation and the initialisation sequence: nothing is announced yet.
  Send(1, MessageType::kParentDeviceInfo, ParentInfo(kParentSerial));
  EXPECT_EQ(Ack(1), NextReply());
  Send(2, MessageType::kTimeInfoRequest);
  gateway_protocol::TimeInfoReplyPayload time;
  time.unix_time = ManualClockSystem::kStart;
  EXPECT_EQ(Reply(2, 0, 0, MessageType::kTimeInfoReply, PayloadText(time)), NextReply());
  Send(3, MessageType::kChildNumberListRequest);
  EXPECT_EQ(Reply(3, 0, 0, MessageType::kChildNumberListReply,
                  PayloadText(children.GetChildNumberListPayload())),
            NextReply());
  // From now on the pending configuration of child 7 rides in every reply
  // until it is fetched.
  gateway_protocol::ChildDeviceConfigRequestPayload request;
  request.child_number = 7;
  Send(4, MessageType::kChildDeviceConfigRequest, request);
  EXPECT_EQ(Reply(4, 1, 7, MessageType::kChildDeviceConfigReply, PayloadText(config_reply)),
            NextReply());
  request.child_number = 1;
  Send(5, MessageType::kChildDeviceConfigRequest, request);
  EXPECT_EQ(Reply(5, 0, 0, MessageType::kChildDeviceConfigReply,
                  PayloadText(children.GetChildDeviceConfigReplyPayload(1))),
            NextReply());

  // Joins, a reading in three parts, an offline reading, and the first part
  // of a reading that the reconnect cuts off.
  Send(6, MessageType::kChildDeviceJoined, Joined(0x21, "SN000000000001", 1));
  EXPECT_EQ(Ack(6), NextReply());
  Send(7, MessageType::kChildDeviceJoined, Joined(0x22, "SN000000000002", 2, 3));
  EXPECT_EQ(Ack(7), NextReply());
  Send(8, MessageType::kSensorData, SensorDataPart(0x21, 0x01, 1600000000, {RssiRegister("C4")}));
  Send(9, MessageType::kSensorData, SensorDataPart(0x21, 0x00, 1600000000, {RawRegister("3412")}));
  Send(10, MessageType::kSensorData,
       SensorDataPart(0x21, 0x02, 1600000000, {BatteryRegister("2C01")}));
  Send(11, MessageType::kSensorData, SensorDataPart(0x22, 0x07, 1500000000, {RawRegister("0900")}));
  Send(12, MessageType::kSensorData, SensorDataPart(0x21, 0x01, 1600000100, {RawRegister("0100")}));
  for (unsigned char sequence = 8; sequence <= 12; ++sequence) {
    EXPECT_EQ(Ack(sequence), NextReply());
  }

  // The parent device introduces itself again: a new connection.
  Send(13, MessageType::kParentDeviceInfo, ParentInfo(kParentSerial));
  ASSERT_TRUE(log.WaitFor("WARNING: reconnect to the parent device"));
  ASSERT_TRUE(log.WaitFor("DEBUG: intr-th: Start", 2));
  ASSERT_TRUE(log.WaitFor("DEBUG: wdt-th: Start", 2));
  Connect();
  Send(12, MessageType::kSensorData, SensorDataPart(0x21, 0x02, 1600000200, {RawRegister("0200")}));
  EXPECT_EQ(Ack(12), NextReply());  // the same number as before the reconnect: handled
  Send(3, MessageType::kShutdown);
  EXPECT_EQ(Ack(3), NextReply());
  EXPECT_EQ("returned", gateway.WaitForEnd());

  const auto messages = TakeQueued(queue);
  ASSERT_EQ(5u, messages.size());
  EXPECT_TRUE(IsChildDetection(*messages[0], 1, true));
  EXPECT_TRUE(IsChildDetection(*messages[1], 2, true));
  EXPECT_EQ(3, messages[1]->repeater_child_number());
  EXPECT_EQ(service::SENSOR_DATA_FEATURE_NONE, messages[2]->feature());
  EXPECT_EQ("SN000000000001", messages[2]->serial_number());
  EXPECT_EQ(1600000000, messages[2]->timestamp());
  EXPECT_EQ(-60, messages[2]->rssi());
  EXPECT_DOUBLE_EQ(3.0, messages[2]->battery_voltage());
  EXPECT_THAT(RawValues(*messages[2]), ElementsAre(0x1234u));
  EXPECT_EQ(service::SENSOR_DATA_FEATURE_LOGGER_DATA, messages[3]->feature());
  EXPECT_EQ(2, messages[3]->child_number());
  EXPECT_THAT(RawValues(*messages[3]), ElementsAre(9u));
  EXPECT_EQ(1600000200, messages[4]->timestamp());
  EXPECT_THAT(RawValues(*messages[4]), ElementsAre(2u));  // the cut-off part is gone

  EXPECT_THAT(database.calls(),
              ElementsAre("parent PD000000000001", "child SN000000000001 online",
                          "child SN000000000002 online", "parent PD000000000001"));
  const auto& lines = log.lines();
  EXPECT_THAT(lines, Contains("WARNING: parent device hung up"));
  EXPECT_THAT(lines,
              Contains("INFO: intr-th: canceled: virtual void "
                       "tessaro_sensor_agent::GatewayTtyIOPortInterruptThread::DoExecute()"));
  EXPECT_THAT(lines, Contains("INFO: wdt-th: canceled: virtual void "
                              "tessaro_sensor_agent::GatewayWatchdogTimerThread::DoExecute()"));
  EXPECT_THAT(lines, Contains("NOTICE: [PARENT] Going to shut down."));
  EXPECT_THAT(lines, Not(Contains("INFO: already handled")));
}

TEST_F(HandlerRunTest, TheInterruptLineAnnouncesAPendingConfigAboutASecondAfterAMessage) {
  StartRun(false);
  Connect();
  EXPECT_EQ(0, fake->modem_lines());
  PushPendingConfig(7);
  ASSERT_TRUE(fake->WaitForTimedWaits(1));
  fake->Advance(1);
  ASSERT_TRUE(fake->WaitForModemLines(TIOCM_RTS));

  // A message lowers the line and hears of the configuration; a second
  // later the line is up again.
  Send(3, MessageType::kInterrupt);
  EXPECT_EQ(Ack(3, 1, 7), NextReply());
  EXPECT_EQ(0, fake->modem_lines());
  ASSERT_TRUE(log.WaitFor("DEBUG: no request"));
  ASSERT_TRUE(fake->WaitForTimedWaits(1));
  fake->Advance(1);
  ASSERT_TRUE(fake->WaitForModemLines(TIOCM_RTS));

  gateway_protocol::ChildDeviceConfigRequestPayload request;
  request.child_number = 7;
  Send(4, MessageType::kChildDeviceConfigRequest, request);
  EXPECT_EQ(0, NextReply().compare(0, 8, "04010723"));
  EXPECT_EQ(0, fake->modem_lines());
  // The child leaves the queue once its reply was written, which is just
  // after the reply reached us.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (children.HasPendingConfig() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(children.HasPendingConfig());
  EXPECT_THAT(fake->modem_history(), ElementsAre(0, 0, TIOCM_RTS, 0, TIOCM_RTS, 0));
}

TEST_F(HandlerRunTest, TimeRequestsArmTheWatchdogOfTheConnection) {
  StartRun(true);
  Connect();
  ASSERT_TRUE(fake->WaitForSleep(60));
  fake->Advance(60);
  ASSERT_TRUE(log.WaitFor("INFO: watchdog timer is ready"));
  ASSERT_TRUE(fake->WaitForSleep(60));
  Send(3, MessageType::kTimeInfoRequest);
  EXPECT_EQ(0, NextReply().compare(0, 8, "03000011"));
  fake->Advance(60);
  EXPECT_TRUE(log.WaitFor("INFO: watchdog timer has not expired(remaining 3540 sec)"));
}

// Calls Shutdown the way the supervisor does, from a thread of its own. At
// its end the clock moves on until Shutdown has returned, so that a failed
// test does not hang.
class Supervisor {
 public:
  Supervisor(DefaultGatewayHandler& handler, ManualClockSystem& fake)
      : fake_(fake), thread_([this, &handler] {
          handler.Shutdown();
          done_ = true;
        }) {}
  ~Supervisor() {
    for (int i = 0; i < 1000 && !done_; ++i) {
      fake_.Advance(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
  }
  bool done() const { return done_; }

 private:
  ManualClockSystem& fake_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(HandlerRunTest, ShutdownAfterTheSequenceIsAnnouncedForTenSeconds) {
  StartRun(false);
  Connect();
  {
    Supervisor supervisor(handler, *fake);
    ASSERT_TRUE(fake->WaitForSleep(DefaultGatewayHandler::kShutdownAnnouncementSeconds));
    EXPECT_TRUE(fake->WaitForModemLines(TIOCM_RTS));  // at once
    Send(3, MessageType::kInterrupt);
    EXPECT_EQ(Ack(3, 2, 0), NextReply());
    Send(4, MessageType::kTimeInfoRequest);
    EXPECT_EQ(0, NextReply().compare(0, 8, "04020011"));
    EXPECT_FALSE(supervisor.done());
    fake->Advance(DefaultGatewayHandler::kShutdownAnnouncementSeconds);
  }
  // The gateway thread still serves the port: the port stays open until
  // the supervisor has cancelled it.
  Send(5, MessageType::kInterrupt);
  EXPECT_EQ(Ack(5, 2, 0), NextReply());
  gateway.Stop();
  EXPECT_EQ("cancelled", gateway.WaitForEnd());
  EXPECT_FALSE(handler.port()->IsOpened());
  EXPECT_THAT(log.lines(),
              Contains("INFO: wdt-th: canceled: virtual void "
                       "tessaro_sensor_agent::GatewayWatchdogTimerThread::DoExecute()"));
}

TEST_F(HandlerRunTest, ShutdownBeforeTheSequenceHasEndedNeitherWaitsNorRaisesTheLine) {
  StartRun(false);
  Send(1, MessageType::kParentDeviceInfo, ParentInfo(kParentSerial));
  ASSERT_EQ(Ack(1), NextReply());
  {
    Supervisor supervisor(handler, *fake);
    for (int i = 0; i < 500 && !supervisor.done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(supervisor.done());
  }
  EXPECT_THAT(fake->sleeps(), Not(Contains(DefaultGatewayHandler::kShutdownAnnouncementSeconds)));
  EXPECT_THAT(fake->modem_history(), Not(Contains(TIOCM_RTS)));
  gateway.Stop();
  EXPECT_FALSE(handler.port()->IsOpened());
}

TEST_F(HandlerRunTest, AfterTheRunOnlyTheWatchdogGoesOnAndShutdownClosesThePortAtOnce) {
  StartRun(false);
  Connect();
  Send(3, MessageType::kShutdown);
  ASSERT_EQ(Ack(3), NextReply());
  ASSERT_EQ("returned", gateway.WaitForEnd());
  // The interrupt thread used the child device set, which may go now.
  EXPECT_TRUE(
      log.WaitFor("INFO: intr-th: canceled: virtual void "
                  "tessaro_sensor_agent::GatewayTtyIOPortInterruptThread::DoExecute()"));
  ASSERT_TRUE(fake->WaitForSleep(60));
  fake->Advance(60);
  EXPECT_TRUE(log.WaitFor("INFO: watchdog timer is ready"));
  EXPECT_TRUE(handler.port()->IsOpened());
  handler.Shutdown();  // nobody to announce it to: no pause
  EXPECT_FALSE(handler.port()->IsOpened());
  EXPECT_THAT(fake->sleeps(), Not(Contains(DefaultGatewayHandler::kShutdownAnnouncementSeconds)));
}

// A line damaged on the way (a character that is no hexadecimal digit)
// costs a Nack, like a CRC mismatch, not the connection.
TEST_F(HandlerRunTest, ALineDamagedOnTheWayIsNackedAndTheRunGoesOn) {
  StartRun(true);
  Connect();
  SendBytes(":0300000G1234\r");
  EXPECT_EQ(Reply(2, 0, 0, MessageType::kNack, "01"), NextReply());
  Send(3, MessageType::kShutdown);
  ASSERT_EQ(Ack(3), NextReply());
  ASSERT_EQ("returned", gateway.WaitForEnd());
  EXPECT_THAT(fake->kills(), IsEmpty());
}

// A reply that CTS cancelled never reached the parent device: the
// configuration it carried stays pending and is announced again, until a
// reply with it has been written.
TEST_F(HandlerRunTest, AConfigurationReplyCancelledByCtsLeavesTheChildPending) {
  StartRun(false);
  Connect();
  PushPendingConfig(7);
  gateway_protocol::ChildDeviceConfigRequestPayload request;
  request.child_number = 7;
  fake->SetClearToSend(true);
  Send(3, MessageType::kChildDeviceConfigRequest, request);
  ASSERT_TRUE(log.WaitForStartingWith("WARNING: cancel-request("));
  fake->SetClearToSend(false);
  Send(4, MessageType::kInterrupt);
  EXPECT_EQ(Ack(4, 1, 7), NextReply());

  const auto config_reply = children.GetChildDeviceConfigReplyPayload(7);
  Send(5, MessageType::kChildDeviceConfigRequest, request);
  EXPECT_EQ(Reply(5, 1, 7, MessageType::kChildDeviceConfigReply, PayloadText(config_reply)),
            NextReply());
  Send(6, MessageType::kInterrupt);
  EXPECT_EQ(Ack(6), NextReply());
  EXPECT_FALSE(children.HasPendingConfig());
  Send(7, MessageType::kShutdown);
  EXPECT_EQ(Ack(7), NextReply());
  EXPECT_EQ("returned", gateway.WaitForEnd());
}

TEST_F(HandlerRunTest, AProtocolErrorEndsInRebootRequests) {
  StartRun(true);
  // A sound first line, but not the parent device's information: there is
  // nothing to negotiate.
  Send(1, MessageType::kInterrupt);
  ASSERT_TRUE(log.WaitFor(
      "CRIT: gateway protocol error: 'first message is not parent device information'"));
  ASSERT_TRUE(fake->WaitForKills(1));
  EXPECT_THAT(fake->kills(), ElementsAre(std::make_pair(1, 15)));
  ASSERT_TRUE(fake->WaitForSleep(600));
  fake->Advance(600);
  ASSERT_TRUE(fake->WaitForKills(2));
  gateway.Stop();
  EXPECT_EQ("cancelled", gateway.WaitForEnd());
}

TEST_F(HandlerRunTest, ADamagedFirstLineIsWaitedOutNotFatal) {
  StartRun(true);
  SendBytes(":0100000812345678\r");  // digits only, but the CRC does not match
  SendBytes(":0300000G1234\r");      // not a hex digit
  SendBytes(":AB\r");                // shorter than the CRC field
  Send(1, MessageType::kParentDeviceInfo, ParentInfo(kParentSerial));
  EXPECT_EQ(Ack(1), NextReply());
  EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("WARNING: crc-error(")));
  EXPECT_THAT(log.lines(),
              Contains(::testing::HasSubstr("invalid format: read data='0300000G1234'")));
  EXPECT_THAT(log.lines(), Contains(::testing::HasSubstr("invalid data length: 2")));
  EXPECT_THAT(database.calls(), ElementsAre("parent PD000000000001"));
  EXPECT_THAT(fake->kills(), IsEmpty());
  Send(2, MessageType::kShutdown);
  EXPECT_EQ(Ack(2), NextReply());
  EXPECT_EQ("returned", gateway.WaitForEnd());
}

// Damaged first lines are waited out only so long: the 16th in a row, or
// the first after 30 s, ends the connection as the damage itself would (a
// CRC mismatch ends the gateway thread; an unreadable line is a protocol
// error and asks for a reboot).
struct DamagedFirstLines {
  const char* name;
  const char* line;
  int before_the_wait;  // lines before 30 s pass; 0: no wait
  int lines;
  bool reboot_requested;
};

class DamagedFirstLinesTest : public HandlerRunTest,
                              public ::testing::WithParamInterface<DamagedFirstLines> {};

TEST_P(DamagedFirstLinesTest, AreWaitedOutOnlySixteenTimesOrThirtySeconds) {
  const DamagedFirstLines& c = GetParam();
  StartRun(true);
  for (int line = 1; line <= c.lines; ++line) {
    if (c.before_the_wait > 0 && line == c.before_the_wait + 1) {
      ASSERT_TRUE(log.WaitForStartingWith("WARNING: crc-error(", c.before_the_wait));
      fake->Advance(DefaultGatewayHandler::kDamagedFirstLineSeconds);
    }
    SendBytes(c.line);
  }
  if (c.reboot_requested) {
    ASSERT_TRUE(log.WaitForStartingWith("CRIT: gateway protocol error: "));
    ASSERT_TRUE(fake->WaitForKills(1));
    EXPECT_THAT(fake->kills(), ElementsAre(std::make_pair(1, 15)));
    gateway.Stop();
    EXPECT_EQ("cancelled", gateway.WaitForEnd());
  } else {
    const std::string outcome = gateway.WaitForEnd();
    EXPECT_EQ(0u, outcome.find("threw: ")) << outcome;
    EXPECT_THAT(fake->kills(), IsEmpty());
  }
  EXPECT_EQ(1u, log.Count("ERR: no sound first line from the parent device: " +
                          std::to_string(c.lines) + " damaged lines"));
  EXPECT_THAT(database.calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    HandlerRunTest, DamagedFirstLinesTest,
    ::testing::Values(DamagedFirstLines{"CrcMismatch", ":0100000812345678\r", 0, 16, false},
                      DamagedFirstLines{"NoHexDigit", ":0300000G1234\r", 0, 16, true},
                      DamagedFirstLines{"AfterThirtySeconds", ":0300000G1234\r", 2, 3, true}),
    [](const ::testing::TestParamInfo<DamagedFirstLines>& case_info) {
      return case_info.param.name;
    });

TEST_F(HandlerRunTest, TestFirmwareLeavesTheParentDeviceAloneAnHourAtATime) {
  StartRun(false);
  SendBytes("hello\r\nworld\r");  // a test firmware's text lines end in CR LF
  const std::string notice = "NOTICE: test firmware is installed to the parent device: '";
  ASSERT_TRUE(log.WaitFor(notice));
  ASSERT_TRUE(fake->WaitForSleep(DefaultGatewayHandler::kTestFirmwareSleepSeconds));
  fake->Advance(DefaultGatewayHandler::kTestFirmwareSleepSeconds);
  ASSERT_TRUE(log.WaitFor(notice, 2));
  EXPECT_THAT(database.calls(), IsEmpty());
  gateway.Stop();
  EXPECT_EQ("cancelled", gateway.WaitForEnd());
}

TEST_F(HandlerRunTest, TheEndOfTheDummyDevicesInputEndsTheRun) {
  StartRun(true);
  Connect();
  pty.CloseDevice();
  const std::string outcome = gateway.WaitForEnd();
  EXPECT_EQ(0u, outcome.find("threw: read(2): end of input")) << outcome;
}

TEST_F(HandlerRunTest, InitTakesNoKeyAndPicksThePortByTheDummyFlag) {
  toml::Table table;
  table["anything"] = toml::Value(5);
  for (const toml::Value& config : {toml::Value(toml::Table()), toml::Value(table)}) {
    handler.set_use_dummy_device(true);
    handler.Init(config);
    EXPECT_EQ(typeid(gateway_protocol::DummyGatewayTtyIOPort), typeid(*handler.port()));
    handler.set_use_dummy_device(false);
    handler.Init(config);
    EXPECT_EQ(typeid(gateway_protocol::GatewayTtyIOPort), typeid(*handler.port()));
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
