// The sink fan-out keeps its sinks apart: a hung sink, a slow sink or sinks
// without a socket cost a prompt sink nothing, a sink that is behind gets
// its messages in order from its own backlog, and unregistering a hung sink
// takes no longer than its call. Real sink servers on Unix sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/sinks/loss_log.h"
#include "device_gateway/sinks/tests/sink_fan_out_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::vector<int> ChildNumbers(const std::vector<SinkTestServer::Message>& messages) {
  std::vector<int> numbers;
  for (const auto& message : messages) numbers.push_back(message.child_number());
  return numbers;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

bool StrictlyIncreasing(const std::vector<int>& numbers) {
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] <= numbers[i - 1]) return false;
  }
  return true;
}

SinkTestServer::Behaviour Hang() {
  return [](grpc::ServerContext* context, const SinkTestServer::Message&, int) {
    return SinkTestServer::HangUntilCancelled(context, 3000);
  };
}

SinkTestServer::Behaviour Slow(long milliseconds) {
  return [milliseconds](grpc::ServerContext*, const SinkTestServer::Message&, int) {
    return SinkTestServer::Sleep(milliseconds);
  };
}

// Linux, but the monotonic clock of the System (the loss log's) stands
// still until the test advances it.
class StillMonotonicClock : public LinuxSystem {
 public:
  using LinuxSystem::GetTime;
  TimeSpec GetTime(ClockId clock) override {
    if (clock != ClockId::kMonotonic) return LinuxSystem::GetTime(clock);
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void Advance(const TimeSpec& by) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now_ + by;
  }

 private:
  std::mutex mutex_;
  TimeSpec now_{1000, 0};
};

// The losses that the log lines containing `text` tell of: one for each
// line of a message, and the counts of the count lines.
struct LoggedLosses {
  size_t lines = 0;
  size_t counted = 0;
};

class SinkFanOutIsolationTest : public SinkFanOutTest {
 protected:
  // `count` readings numbered from `first`, one every `spacing`.
  void PushReadings(int first, int count, std::chrono::milliseconds spacing) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + i * spacing);
      Push(MakeMessage("SN", first + i, first + i));
    }
  }

  LoggedLosses Losses(const std::string& prefix) {
    LoggedLosses losses;
    for (const auto& record : log_.Find("SENSOR DATA MESSAGE")) {
      const std::string& text = record.text;
      if (text.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string count_marker = "SENSOR DATA MESSAGES LOST: ";
      if (text.compare(prefix.size(), count_marker.size(), count_marker) == 0) {
        losses.counted += std::stoul(text.substr(prefix.size() + count_marker.size()));
      } else if (text.compare(prefix.size(), 26, "SENSOR DATA MESSAGE LOST: ") == 0) {
        ++losses.lines;
      }
    }
    return losses;
  }

  SensorDataSinkClient::ClientPtr FindSink(const std::string& name) {
    for (const auto& client : client_->GetActiveClientList()) {
      if (client->name() == name) return client;
    }
    return nullptr;
  }

  // The loss warnings that name no sink: messages the queue itself dropped.
  size_t QueueLosses() {
    size_t losses = 0;
    for (const auto& record : log_.Find("SENSOR DATA MESSAGE LOST")) {
      losses += record.text.find("': SENSOR DATA MESSAGE LOST") == std::string::npos;
    }
    return losses;
  }
};

TEST_F(SinkFanOutIsolationTest, APromptSinkGetsEveryMessageBesideAHungAndASlowSink) {
  SinkTestServer prompt(sink_directory_, "prompt");
  SinkTestServer hung(sink_directory_, "hung", Hang());
  SinkTestServer slow(sink_directory_, "slow", Slow(600));
  for (const char* name : {"prompt", "hung", "slow"}) client_->AddSensorDataSink(name, 0);
  StartFanOut();

  PushReadings(1, 200, std::chrono::milliseconds(5));  // 200 a second
  ASSERT_TRUE(prompt.WaitForReceived(200, 3000));
  EXPECT_THAT(ChildNumbers(prompt.received()), ElementsAreArray(Range(1, 200)));
  EXPECT_EQ(0u, QueueLosses());

  // The slow sinks were called one message at a time, in order, and their
  // misses are logged with the sink's name.
  ASSERT_TRUE(log_.WaitFor("hung: notification exceeded the deadline: 'SN':'1':'1'", 2000));
  ASSERT_TRUE(log_.WaitFor("slow: notification exceeded the deadline: 'SN':'1':'1'", 2000));
  EXPECT_TRUE(StrictlyIncreasing(ChildNumbers(slow.received())));
  EXPECT_LE(hung.arrival_count(), 6u);
  // Their backlogs kept the newest 100 messages: the oldest ones went,
  // each counted, a few of them logged one by one.
  const auto hung_client = FindSink("hung");
  ASSERT_TRUE(hung_client);
  const SinkCounters& hung_counters = hung_client->counters();
  const uint64_t hung_lost = Read(hung_counters.missed) - Read(hung_counters.deadline_exceeded) -
                             Read(hung_counters.cancelled) - Read(hung_counters.failed);
  EXPECT_GE(hung_lost, 95u);
  EXPECT_LE(hung_lost, 99u);
  auto hung_losses = log_.Find("'hung': SENSOR DATA MESSAGE LOST: SN, ");
  ASSERT_GE(hung_losses.size(), 1u);
  EXPECT_LE(hung_losses.size(), 2 * LossLog::kLinesPerInterval);
  EXPECT_EQ(LogLevel::kWarning, hung_losses[0].level);
  EXPECT_THAT(hung_losses[0].text, HasSubstr("thread-1: 'hung': SENSOR DATA MESSAGE LOST: SN, "));
  EXPECT_THAT(log_.Find("'prompt': SENSOR DATA MESSAGE LOST"), IsEmpty());
  EXPECT_THAT(log_.Find("notification cancelled"), IsEmpty());
}

TEST_F(SinkFanOutIsolationTest, ASinkThatIsBehindGetsItsMessagesInOrderOnceItAnswers) {
  // The first call of "behind" ends once the other sink has all five
  // messages, and well within its deadline even on a slow machine (an
  // emulator), so that the fan-out never gives up on it.
  std::atomic<bool> release{false};
  SinkTestServer behind(
      sink_directory_, "behind",
      [&release](grpc::ServerContext*, const SinkTestServer::Message&, int index) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (index == 0 && !release && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return grpc::Status::OK;
      });
  SinkTestServer other(sink_directory_, "other");
  client_->AddSensorDataSink("behind", 0);
  client_->AddSensorDataSink("other", 0);
  StartFanOut();

  Push(MakeMessage("SN", 1, 1));
  ASSERT_TRUE(behind.WaitForArrivals(1, 2000));
  for (int n = 2; n <= 5; ++n) Push(MakeMessage("SN", n, n));
  // The other sink does not wait for the first call of "behind" to end.
  ASSERT_TRUE(other.WaitForReceived(5, 2000));
  EXPECT_THAT(behind.received(), IsEmpty());
  release = true;
  ASSERT_TRUE(behind.WaitForReceived(5, 3000));
  EXPECT_THAT(ChildNumbers(behind.received()), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(log_.Find("notification cancelled"), IsEmpty());
  EXPECT_FALSE(log_.Find("thread-1: 'behind': state(RUNNING)").empty());
}

TEST_F(SinkFanOutIsolationTest, UnregisteringAHungSinkReleasesTheCallerWithinItsCall) {
  SinkTestServer hung(sink_directory_, "hung", Hang());
  SinkTestServer prompt(sink_directory_, "prompt");
  client_->AddSensorDataSink("hung", 0);
  client_->AddSensorDataSink("prompt", 0);
  StartFanOut();
  PushReadings(1, 20, std::chrono::milliseconds(1));
  ASSERT_TRUE(hung.WaitForArrivals(1, 2000));

  auto start = Clock::now();
  auto unregistered =
      std::async(std::launch::async, [this] { client_->RemoveSensorDataSink("hung"); });
  ASSERT_EQ(std::future_status::ready, unregistered.wait_for(std::chrono::milliseconds(1500)));
  EXPECT_LT(MillisecondsSince(start), 1000);
  // Its backlog went with it; the prompt sink goes on.
  PushReadings(21, 5, std::chrono::milliseconds(1));
  ASSERT_TRUE(prompt.WaitForReceived(25, 2000));
  EXPECT_EQ(1u, hung.arrival_count());
  EXPECT_EQ(1u, client_->GetActiveClientList().size());
}

TEST_F(SinkFanOutIsolationTest, SinksWithoutASocketRestAndTheirFailuresAreLoggedOnce) {
  SinkTestServer prompt(sink_directory_, "prompt");
  client_->AddSensorDataSink("prompt", 0);
  const int kDead = 20;
  for (int i = 0; i < kDead; ++i) client_->AddSensorDataSink("gone-" + std::to_string(i), 0);
  StartFanOut();

  PushReadings(1, 65, std::chrono::milliseconds(5));
  ASSERT_TRUE(prompt.WaitForReceived(65, 3000));
  EXPECT_THAT(ChildNumbers(prompt.received()), ElementsAreArray(Range(1, 65)));
  EXPECT_EQ(0u, QueueLosses());
  for (int i = 0; i < kDead; ++i) {
    const std::string name = "gone-" + std::to_string(i);
    ASSERT_TRUE(log_.WaitFor(name + ": notification failed: 'SN':'1':'1'", 2000));
    EXPECT_EQ(1u, log_.Find(": " + name + ": notification failed").size()) << name;
  }

  // A sink that no one answers for rests a second between its calls.
  SinkTestServer unavailable(sink_directory_, "unavailable",
                             [](grpc::ServerContext*, const SinkTestServer::Message&, int) {
                               return grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone");
                             });
  client_->AddSensorDataSink("unavailable", 0);
  PushReadings(66, 30, std::chrono::milliseconds(5));
  ASSERT_TRUE(prompt.WaitForReceived(95, 3000));
  EXPECT_EQ(1u, unavailable.arrival_count());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Push(MakeMessage("SN", 96, 96));
  ASSERT_TRUE(unavailable.WaitForArrivals(2, 2000));
  ASSERT_TRUE(prompt.WaitForReceived(96, 2000));
  EXPECT_EQ(1u, log_.Find(": unavailable: notification failed").size());

  // Each unregistration takes about as long as the sink's call in flight.
  auto start = Clock::now();
  for (int i = 0; i < kDead; ++i) client_->RemoveSensorDataSink("gone-" + std::to_string(i));
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_EQ(2u, client_->GetActiveClientList().size());
}

// An application that registers its name again while the fan-out's call to
// it is in flight (it restarted): the new registration sends the old one's
// backlog first, in order, and keeps its figures; nothing meant for the
// name goes uncounted.
TEST_F(SinkFanOutIsolationTest, RegisteringANameAgainTakesOverItsBacklogAndFigures) {
  SinkTestServer app(sink_directory_, "app",
                     [](grpc::ServerContext* context, const SinkTestServer::Message&, int index) {
                       return index == 0 ? SinkTestServer::HangUntilCancelled(context, 3000)
                                         : grpc::Status::OK;
                     });
  client_->AddSensorDataSink("app", 0);
  StartFanOut();
  Push(MakeMessage("SN", 1, 1));
  ASSERT_TRUE(app.WaitForArrivals(1, 2000));
  PushReadings(2, 9, std::chrono::milliseconds(0));
  ASSERT_TRUE(log_.WaitFor("try to send: 'SN':'10':'10'", 2000));

  // Returns once the call in flight has ended (at its deadline).
  std::thread again([&] { client_->AddSensorDataSink("app", 0); });
  PushReadings(11, 2, std::chrono::milliseconds(0));
  again.join();
  PushReadings(13, 2, std::chrono::milliseconds(0));
  ASSERT_TRUE(app.WaitForReceived(13, 3000));
  ASSERT_TRUE(log_.WaitFor("app: notification succeeded: 'SN':'14':'14'", 2000));
  EXPECT_THAT(ChildNumbers(app.received()), ElementsAreArray(Range(2, 14)));
  const auto clients = client_->GetActiveClientList();
  ASSERT_EQ(1u, clients.size());
  const SinkCounters& counters = clients.front()->counters();
  EXPECT_EQ(13u, Read(counters.delivered));
  EXPECT_EQ(1u, Read(counters.missed));
  EXPECT_EQ(1u, Read(counters.deadline_exceeded));
  EXPECT_THAT(log_.Find("SENSOR DATA MESSAGE LOST"), IsEmpty());
}

// An overload: the backlog of a hung sink loses hundreds of messages within
// a second. A few get a loss line of their own, the others are counted in
// one line, and the sink's figures stay exact.
TEST_F(SinkFanOutIsolationTest, BacklogLossesAreLoggedAFewLinesASecondAndCountedExactly) {
  ScopedFakeSystem<StillMonotonicClock> clock;
  SinkTestServer hung(sink_directory_, "hung", Hang());
  client_->AddSensorDataSink("hung", 0);
  StartFanOut();
  // In batches that the queue holds: only the backlog loses.
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 1; i <= 50; ++i) Push(MakeMessage("SN", batch * 50 + i, batch * 50 + i));
    const std::string last = std::to_string(batch * 50 + 50);
    ASSERT_TRUE(log_.WaitFor("try to send: 'SN':'" + last + "':'" + last + "'", 2000));
  }
  // The next second: its first message brings the count line.
  clock->Advance(TimeSpec::FromMilliseconds(LossLog::kIntervalMilliseconds));
  Push(MakeMessage("SN", 401, 401));
  ASSERT_TRUE(log_.WaitFor("try to send: 'SN':'401':'401'", 2000));
  ASSERT_TRUE(StopFanOut());

  const LoggedLosses backlog = Losses("thread-1: 'hung': ");
  const SinkCounters& counters = FindSink("hung")->counters();
  const uint64_t backlog_lost = Read(counters.missed) - Read(counters.deadline_exceeded) -
                                Read(counters.cancelled) - Read(counters.failed);
  EXPECT_GE(backlog_lost, 200u);  // 401 messages, a call or two and a backlog of 100
  EXPECT_LE(backlog.lines, 2 * LossLog::kLinesPerInterval);
  EXPECT_EQ(backlog_lost, backlog.lines + backlog.counted);
  EXPECT_EQ(0u, QueueLosses());
}

TEST_F(SinkFanOutIsolationTest, ShutdownWithAHungSinkAndItsBacklogIsPrompt) {
  SinkTestServer hung(sink_directory_, "hung", Hang());
  client_->AddSensorDataSink("hung", 0);
  StartFanOut();
  PushReadings(1, 50, std::chrono::milliseconds(1));
  ASSERT_TRUE(hung.WaitForArrivals(1, 2000));
  auto start = Clock::now();
  ASSERT_TRUE(StopFanOut(1500));
  EXPECT_LT(MillisecondsSince(start), 1000);
}

}  // namespace
}  // namespace tessaro_sensor_agent
