// Opening, powering, writing and signalling through the serial port.
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/recording_gateway_handler.h"
#include "device_gateway/gateway_protocol/tests/tty_port_fixture.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The fake system records each step as text, so order and waits can be compared exactly. The pin
// is exported, its directory is awaited, and the value goes to 0 for a second before it goes to 1,
// which gives a device that was already on a clean restart.
const std::vector<std::string> kPowerOn = {"write /export 168\n",
                                           "test /gpio168",
                                           "write /gpio168/direction out\n",
                                           "write /gpio168/value 0\n",
                                           "sleep 1000 ms",
                                           "write /gpio168/value 1\n",
                                           "sleep 1000 ms"};
// Switching off repeats the export and the directory test instead of relying on the earlier
// power-on, and ends at value 0 without any wait.
const std::vector<std::string> kPowerOff = {"write /export 168\n", "test /gpio168",
                                            "write /gpio168/direction out\n",
                                            "write /gpio168/value 0\n"};

// Joins the parts in the order given, so an expected event list can be put together from the power
// sequences and single steps.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using GatewayTtyPortTest = TtyPortTest<GatewayTtyIOPort>;

TEST_F(GatewayTtyPortTest, OpenClearsModemLinesPowersOnThenSetsTheLine) {
  // Opened before the port takes the line for itself (exclusive use keeps
  // out later opens by anyone without CAP_SYS_ADMIN).
  const int slave = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // The false argument keeps the power-on sequence; true leaves it out.
  OpenPort(false);
  EXPECT_TRUE(port.IsOpened());
  EXPECT_TRUE(port.parent_device_powered());
  // The line is taken exclusively before anything else is changed. The flush follows the power-on,
  // so that characters received during its two seconds are not read as a request.
  EXPECT_EQ(fake->events,
            Concat({{"exclusive", "modem bits 0"}, kPowerOn, {"flush", "line settings"}}));
  EXPECT_THAT(Diagnostics(), ElementsAre("NOTICE: turned on parent device"));

  // Terminal settings belong to the terminal and not to a descriptor, so the second descriptor
  // sees what the port has set.
  termios line{};
  ASSERT_EQ(tcgetattr(slave, &line), 0);
  ::close(slave);
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
  // Without canonical mode, input is available as it arrives instead of line by line, and no echo
  // sends the device's own text back to it.
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0U);
  // CR ends a request line, so it must be neither dropped nor turned into a line feed on input.
  EXPECT_EQ(line.c_iflag & (IGNCR | ICRNL), 0U);
  EXPECT_EQ(line.c_oflag & OPOST, 0U);
  // With both values at 0 a read returns at once, even with nothing there. Waiting is left to
  // poll, whose time-out the port controls.
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
}

// Both ports hold the line exclusively while open (TIOCEXCL, so that no
// other member of the serial port's group reads or writes the radio's line)
// and give it up when they close: on a pseudo-terminal the mode would
// otherwise outlive the descriptor and keep the next open out.
TEST_F(GatewayTtyPortTest, TheLineIsExclusiveWhileOpen) {
  const int slave = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // The flag itself is queried, because a second open would succeed for a process with
  // CAP_SYS_ADMIN in either state. Starting at -1 keeps a failed ioctl from looking like a valid
  // answer.
  const auto exclusive = [slave] {
    int value = -1;
    EXPECT_EQ(0, ioctl(slave, TIOCGEXCL, &value));
    return value;
  };
  EXPECT_EQ(0, exclusive());
  OpenPort(false);
  EXPECT_EQ(1, exclusive());
  port.Close();
  EXPECT_EQ(0, exclusive());
  {
    DummyGatewayTtyIOPort dummy;
    dummy.Open(pty.slave_path());
    EXPECT_EQ(1, exclusive());
  }  // destroyed while open
  EXPECT_EQ(0, exclusive());
  {
    GatewayTtyIOPort other;
    // Without the power sequence this part depends on the line alone and not on the GPIO files.
    other.set_omit_power_on_sequence(true);
    other.Open(pty.slave_path());
    EXPECT_EQ(1, exclusive());
  }  // destroyed while open
  EXPECT_EQ(0, exclusive());
  ::close(slave);
}

// Close and the destructor differ in one step: only destruction while open also clears the modem
// lines, and it does so after the power is off.
TEST_F(GatewayTtyPortTest, CloseAndDestructionPowerOffWhatOpenPoweredOn) {
  OpenPort(false);
  fake->events.clear();
  port.Close();
  EXPECT_FALSE(port.IsOpened());
  EXPECT_FALSE(port.parent_device_powered());
  EXPECT_EQ(fake->events, kPowerOff);
  // A second Close must be harmless, since the port no longer counts the device as powered.
  port.Close();  // nothing more to switch off
  EXPECT_EQ(fake->events, kPowerOff);

  {
    GatewayTtyIOPort other;
    other.Open(pty.slave_path());
    fake->events.clear();
  }  // destroyed while open: power off, then clear the modem lines
  EXPECT_EQ(fake->events, Concat({kPowerOff, {"modem bits 0"}}));
}

TEST_F(GatewayTtyPortTest, OmittedPowerSequenceTouchesNoGpio) {
  OpenPort(true);
  port.Close();
  // The list covers opening and closing together, so closing must not touch the pin either when
  // the port did not power it on.
  EXPECT_EQ(fake->events,
            (std::vector<std::string>{"exclusive", "modem bits 0", "flush", "line settings"}));
  EXPECT_FALSE(port.parent_device_powered());
}

TEST_F(GatewayTtyPortTest, AlreadyExportedPinIsNotWaitedFor) {
  OpenPort(false);  // the first power-on exports the pin
  port.Close();
  fake->pin_export = FakeSerialSystem::PinExport::kAlreadyExported;
  fake->events.clear();
  OpenPort(false);
  // The export is still written, but the directory test is gone and the direction is set right
  // after it.
  EXPECT_EQ(fake->events,
            (std::vector<std::string>{"exclusive", "modem bits 0", "write /export 168\n",
                                      "write /gpio168/direction out\n", "write /gpio168/value 0\n",
                                      "sleep 1000 ms", "write /gpio168/value 1\n", "sleep 1000 ms",
                                      "flush", "line settings"}));
}

TEST_F(GatewayTtyPortTest, PinDirectoryThatNeverAppearsFailsAfterTenTests) {
  fake->pin_export = FakeSerialSystem::PinExport::kNeverCreatesDirectory;
  try {
    OpenPort(false);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "reached max the number of tries");
  }
  std::vector<std::string> expected = {"exclusive", "modem bits 0", "write /export 168\n"};
  // Nine tests are each followed by a 100 ms sleep; the tenth fails without one. The port thus
  // gives up after 900 ms of waiting and does not sleep before an error it is about to throw.
  for (int i = 0; i < 9; ++i) {
    expected.push_back("test /gpio168");
    expected.push_back("sleep 100 ms");
  }
  expected.push_back("test /gpio168");
  EXPECT_EQ(fake->events, expected);
  EXPECT_THAT(Diagnostics(),
              ElementsAre("ERR: turn-on-parent-device-error(#): 'St13runtime_error': "
                          "reached max the number of tries"));
  // The file stays open; the device was never powered.
  EXPECT_TRUE(port.IsOpened());
  EXPECT_FALSE(port.parent_device_powered());
}

// The log names the type the exception really has, here system_error and not its base
// runtime_error, and the caller receives that same type.
TEST_F(GatewayTtyPortTest, GpioFailureIsLoggedWithItsTypeAndRethrown) {
  ::unlink(gpio.Join("export").c_str());
  EXPECT_THROW(OpenPort(false), std::system_error);
  EXPECT_THAT(Diagnostics(), ElementsAre("ERR: turn-on-parent-device-error(#): 'St12system_error': "
                                         "open(2): No such file or directory"));
}

TEST_F(GatewayTtyPortTest, ModemRequestFailuresCarryThePortsTexts) {
  fake->fake_modem_lines = false;  // a pseudo-terminal has no modem lines
  try {
    OpenPort();
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTTY);
    // Only the start of the text is compared, since the rest comes from the system's error
    // message.
    EXPECT_EQ(std::string(e.what()).rfind("failed to set modem bits: ", 0), 0U) << e.what();
  }
  try {
    // The failed open has left the file open, so this call gets as far as asking for CTS, which
    // happens before anything is written.
    port.WriteLine("05000000");
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to get modem bits: ", 0), 0U) << e.what();
  }
}

TEST_F(GatewayTtyPortTest, SetInterruptDrivesExactlyRts) {
  OpenPort();
  port.SetInterrupt(true);
  EXPECT_EQ(fake->output_bits, TIOCM_RTS);
  // The literal pins down the bit value on the wire side of the request; no other output line,
  // such as DTR, may be raised along with RTS.
  EXPECT_EQ(fake->output_bits, 0x004);
  port.SetInterrupt(false);
  EXPECT_EQ(fake->output_bits, 0);
}

TEST_F(GatewayTtyPortTest, WriteLineSendsColonTextAndCr) {
  OpenPort();
  port.WriteLineCrc("05000000");
  // The CRC of 05000000 is 20AE, which makes 14 characters with the colon and the CR.
  EXPECT_EQ(pty.Received(), ":0500000020AE\r");
}

TEST_F(GatewayTtyPortTest, WriteLineWhileCtsIsSetIsCancelledAndWritesNothing) {
  OpenPort();
  fake->cts = true;
  try {
    port.WriteLineCrc("05000000");
    FAIL() << "no exception";
  } catch (const CancelRequest& e) {
    // The endpoint relies on this exception type to log the cancelled reply and carry on, so a
    // different type would end the conversation.
    EXPECT_STREQ(e.what(), "CTS bit is active");
  }
  EXPECT_EQ(pty.Received(100), "");
  // The log keeps the full line with its CRC but without the CR, so the lost reply can be
  // identified.
  EXPECT_THAT(Diagnostics(), ElementsAre("WARNING: reply-line lost(#): ':0500000020AE'"));
}

TEST_F(GatewayTtyPortTest, NegotiatesWithADeviceOnTheLine) {
  OpenPort();
  ParentDeviceInfoPayload info;
  info.protocol_version = 2;
  info.serial_number = "SN000000000042";
  // The leading CR ends an empty line, which the port skips, so noise before the introduction does
  // not spoil it. The reply must carry sequence number 3.
  pty.Send("\r:" + RequestLine(3, MessageType::kParentDeviceInfo, PayloadText(info)) + "\r");
  RecordingGatewayHandler handler;
  EXPECT_NE(Negotiate(port, handler), nullptr);
  EXPECT_EQ(pty.Received(), ":" + WithCrc("03000000") + "\r");
}

using DummyTtyPortTest = TtyPortTest<DummyGatewayTtyIOPort>;

TEST_F(DummyTtyPortTest, UsesNoPowerLineSettingsOrModemLines) {
  fake->fake_modem_lines = false;  // any modem request would fail
  // The dummy port leaves the power sequence out by default, and no power step is recorded even
  // after OpenPort(false).
  EXPECT_TRUE(port.omit_power_on_sequence());
  OpenPort(false);
  // The dummy port sets no line settings, so the test makes the terminal raw in its place.
  pty.MakeRaw();
  port.SetInterrupt(true);
  // A set CTS would cancel the write on the real port; here the line must go out all the same.
  fake->cts = true;
  port.WriteLineCrc("05000000");
  EXPECT_EQ(pty.Received(), ":0500000020AE\r");
  port.Close();
  EXPECT_FALSE(port.IsOpened());
  EXPECT_THAT(fake->events, ElementsAre("exclusive"));
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
