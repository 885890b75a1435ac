// Reading request lines from the serial line: framing, pieces, time-outs,
// the length limit, CTS, the test firmware check and a vanished device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"
#include "device_gateway/gateway_protocol/tests/tty_port_fixture.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr int kWait = GatewayTtyIOPort::kInputWaitMilliseconds;

using GatewayTtyReadTest = TtyPortTest<GatewayTtyIOPort>;

TEST_F(GatewayTtyReadTest, ReturnsTheTextAfterTheLastColon) {
  OpenPort();
  pty.Send("xyz:0500000020AE\r");
  EXPECT_EQ(port.ReadLine(), "0500000020AE");
  pty.Send("a:b:0102\r");
  EXPECT_EQ(port.ReadLine(), "0102");
  EXPECT_THAT(Diagnostics(), IsEmpty());
}

TEST_F(GatewayTtyReadTest, LinesWithoutTextAreLoggedAndSkipped) {
  OpenPort();
  pty.Send("\rabc\rabc:\rx:0102\r");
  EXPECT_EQ(port.ReadLine(), "0102");
  EXPECT_THAT(Diagnostics(), ElementsAre("WARNING: request-line lost(#): ''",
                                         "WARNING: request-line lost(#): 'abc'",
                                         "WARNING: request-line lost(#): 'abc:'"));
}

TEST_F(GatewayTtyReadTest, LineInTwoPiecesIsReturnedWhole) {
  struct Case {
    bool cts;
    int second_piece_after;
  };
  // With CTS clear the second piece may take up to one wait; with CTS set
  // there is no limit.
  for (const Case c :
       {Case{false, 5000}, Case{false, kWait}, Case{true, 5000}, Case{true, 2 * kWait + 5000}}) {
    SCOPED_TRACE(testing::Message() << "cts=" << c.cts << " after=" << c.second_piece_after);
    if (!port.IsOpened()) OpenPort();
    fake->cts = c.cts;
    fake->simulated_milliseconds = 0;
    pty.Send("xyz:0500");
    fake->Schedule(c.second_piece_after, "000020AE\r");
    EXPECT_EQ(port.ReadLine(), "0500000020AE");
    EXPECT_EQ(fake->simulated_milliseconds, c.second_piece_after);
  }
  EXPECT_THAT(fake->poll_timeouts, Each(kWait));
  EXPECT_THAT(Diagnostics(), IsEmpty());
}

TEST_F(GatewayTtyReadTest, PartialLineIsGivenUpAfterOneWaitWithCtsClear) {
  OpenPort();
  pty.Send("xyz:0500");
  try {
    port.ReadLine();
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "line-end-character(\r) not found");
  }
  EXPECT_EQ(fake->simulated_milliseconds, kWait);
  EXPECT_THAT(Diagnostics(),
              ElementsAre("WARNING: request-line and buffered data lost(#): 'xyz:0500', ''"));
  EXPECT_EQ(Read(port.counters().lines_lost_to_length_limit), 0u);  // given up for time
  // The next line starts afresh.
  pty.Send("x:0102\r");
  EXPECT_EQ(port.ReadLine(), "0102");
}

TEST_F(GatewayTtyReadTest, PartialLineWaitsWithoutLimitWhileCtsIsSet) {
  OpenPort();
  fake->cts = true;
  fake->max_idle_polls = 10;
  pty.Send("xyz:0500");
  EXPECT_THROW(port.ReadLine(), DeviceSilent);  // still waiting after 10 waits
  EXPECT_GT(fake->simulated_milliseconds, 10LL * kWait);
  EXPECT_THAT(Diagnostics(), IsEmpty());
}

TEST_F(GatewayTtyReadTest, LineThatNeverEndsIsGivenUpAtTheLengthLimit) {
  // A device stuck in the middle of a line must not make the agent's memory
  // grow, whether it holds CTS or not.
  for (const bool cts : {false, true}) {
    SCOPED_TRACE(cts ? "CTS set" : "CTS clear");
    if (!port.IsOpened()) OpenPort();
    fake->cts = cts;
    fake->simulated_milliseconds = 0;
    // 8000 characters are still kept, 9000 are not.
    for (int i = 0; i < 9; ++i) fake->Schedule(1000, std::string(1000, 'A'));
    EXPECT_THROW(port.ReadLine(), Error);
    EXPECT_EQ(fake->simulated_milliseconds, 9000);
    const auto logs = Diagnostics();
    ASSERT_THAT(logs, SizeIs(1));
    EXPECT_THAT(logs[0], StartsWith("WARNING: request-line and buffered data lost(#): 'AAAA"));
    EXPECT_EQ(Read(port.counters().lines_lost_to_length_limit), cts ? 2u : 1u);
    fake->max_idle_polls = 0;
    EXPECT_THROW(port.ReadLine(), DeviceSilent);  // nothing left over
    fake->max_idle_polls = 3;
  }
}

TEST_F(GatewayTtyReadTest, SecondLineOfOneReadIsReturnedWithoutWaiting) {
  OpenPort();
  pty.Send("a:0102\rb:0304\r");
  EXPECT_EQ(port.ReadLine(), "0102");
  const std::size_t polls = fake->poll_timeouts.size();
  EXPECT_EQ(port.ReadLine(), "0304");
  EXPECT_EQ(fake->poll_timeouts.size(), polls);
  // A partial line after it waits for input as usual.
  pty.Send("c:05");
  fake->Schedule(100, "06\r");
  EXPECT_EQ(port.ReadLine(), "0506");
}

TEST_F(GatewayTtyReadTest, TestFirmwareOutputIsRecognisedByItsLineFeed) {
  OpenPort();
  port.set_test_firmware_check(true);
  pty.Send("Boot test fw\r\nxyz:0102\r");
  try {
    port.ReadLine();
    FAIL() << "no exception";
  } catch (const TestFirmwareError& e) {
    EXPECT_STREQ(e.what(), "\nxyz:0102");
  }
  EXPECT_THAT(Diagnostics(), ElementsAre("DEBUG: test firmware check is enabled",
                                         "WARNING: request-line lost(#): 'Boot test fw'",
                                         "DEBUG: test firmware check is enabled"));
  // Without the check the same bytes are an ordinary line.
  port.set_test_firmware_check(false);
  pty.Send("\nxyz:0102\r");
  EXPECT_EQ(port.ReadLine(), "0102");
}

TEST_F(GatewayTtyReadTest, VanishedDeviceEndsTheReadInsteadOfSpinning) {
  OpenPort();
  pty.Send("xyz:05");
  fake->Schedule(1000, [this] { pty.CloseDevice(); });
  try {
    port.ReadLine();
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
  }
  EXPECT_THAT(Diagnostics(), ElementsAre("WARNING: request-line lost(#): 'xyz:05'"));
}

TEST_F(GatewayTtyReadTest, ReadErrorLosesThePartialLine) {
  OpenPort();
  pty.Send("xyz:05");
  fake->Schedule(1000, [this] {
    fake->read_error = EIO;
    pty.Send("06\r");
  });
  try {
    port.ReadLine();
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
    EXPECT_EQ(std::string(e.what()).rfind("read(2)", 0), 0U) << e.what();
  }
  EXPECT_THAT(Diagnostics(), ElementsAre("WARNING: request-line lost(#): 'xyz:05'"));
}

TEST_F(GatewayTtyReadTest, ReadingAClosedPortIsALogicError) {
  EXPECT_THROW(port.ReadLine(), std::logic_error);
}

// The dummy port: the same lines, no modem lines (a modem request on the
// pseudo-terminal would fail), and a partial line waits one wait at most.
using DummyTtyReadTest = TtyPortTest<DummyGatewayTtyIOPort>;

TEST_F(DummyTtyReadTest, ReadsTheSameLinesWithoutModemLines) {
  fake->fake_modem_lines = false;
  fake->cts = true;  // not looked at
  OpenPort();
  pty.MakeRaw();  // as a simulated device would
  pty.Send("\rxyz:0500");
  fake->Schedule(5000, "000020AE\r");
  EXPECT_EQ(port.ReadLine(), "0500000020AE");
  pty.Send("abc:05");
  EXPECT_THROW(port.ReadLine(), Error);
  EXPECT_EQ(fake->simulated_milliseconds, 5000 + kWait);
  EXPECT_THAT(Diagnostics(),
              ElementsAre("WARNING: request-line lost(#): ''",
                          "WARNING: request-line and buffered data lost(#): 'abc:05', ''"));
  // No power, no line settings, no modem lines: only the line's exclusive use.
  EXPECT_THAT(fake->events, ElementsAre("exclusive"));
}

// Found by the port line fuzz target: where an empty read fails with EAGAIN
// instead of reading 0 (a FIFO, or a terminal that waits for a byte, as the
// simulator's leaves VMIN at 1), a line that never ended grew without limit
// and a partial line waited without end.
TEST_F(DummyTtyReadTest, LineLimitsHoldWhereEmptyReadsFail) {
  OpenPort();
  pty.MakeRaw(1);
  for (int i = 0; i < 9; ++i) fake->Schedule(1000, std::string(1000, 'A'));
  EXPECT_THROW(port.ReadLine(), Error);
  EXPECT_EQ(fake->simulated_milliseconds, 9000);
  fake->simulated_milliseconds = 0;
  pty.Send("abc:05");
  EXPECT_THROW(port.ReadLine(), Error);
  EXPECT_EQ(fake->simulated_milliseconds, kWait);
  // A line in pieces still comes whole.
  pty.Send("x:05");
  fake->Schedule(5000, "06\r");
  EXPECT_EQ(port.ReadLine(), "0506");
  const auto logs = Diagnostics();
  ASSERT_THAT(logs, SizeIs(2));
  EXPECT_THAT(logs[0], StartsWith("WARNING: request-line and buffered data lost(#): 'AAAA"));
  EXPECT_EQ(logs[1], "WARNING: request-line and buffered data lost(#): 'abc:05', ''");
}

TEST_F(DummyTtyReadTest, ReadsLinesFromAPlainFileUpToItsEnd) {
  const std::string path = gpio.Join("lines");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string lines = "x:0102\r\n:0304\r";
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(fd);
  port.Open(path);
  EXPECT_EQ(port.ReadLine(), "0102");
  EXPECT_EQ(port.ReadLine(), "0304");  // no test firmware check here
  EXPECT_THROW(port.ReadLine(), std::system_error);
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
