// What survives: a restart, a SIGKILL in the middle of a stream of writes
// that share their commits, and a database from a newer program, which is
// left untouched.
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using DurabilityTest = ServiceTest;

// The digits in the name start at its fifth character, which is what substr(name, 5) cuts out in
// the kill test's queries, so a change of the "app-" prefix must be made there too. Numbered(1)
// gives the name app-1 and the text {"i":1}.
pb::ApplicationConfigMessage Numbered(int i) {
  return ApplicationConfigMessage("app-" + std::to_string(i), "{\"i\":" + std::to_string(i) + "}");
}

TEST_F(DurabilityTest, DataSurvivesARestart) {
  pb::PlatformDeviceMessage platform;
  platform.mutable_platform_device()->set_serial_number("NSX0123456789");
  ASSERT_TRUE(Call(&Stub::SetPlatformDevice, platform).ok());
  ASSERT_TRUE(Call(&Stub::SetApplicationConfig, Numbered(1)).ok());
  Restart();
  EXPECT_EQ(Call(&Stub::GetPlatformDevice, pb::VoidMessage()).platform_device().serial_number(),
            "NSX0123456789");
  pb::ApplicationMessage name;
  name.set_name("app-1");
  EXPECT_EQ(Call(&Stub::GetApplicationConfig, name).application_config().config_json(),
            "{\"i\":1}");
}

// True when the service's log shows a commit that carried several writes.
bool LogShowsASharedCommit(const std::string& log_path) {
  // A log that cannot be opened reads as an empty string, so the answer is then false and the
  // caller's polling loop goes on.
  std::ifstream file(log_path);
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string marker = "group commit of ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    // atoi stops at the first character that is not a digit, so "group commit of 4 writes" yields
    // 4. A commit of one write does not count as shared.
    if (std::atoi(log.c_str() + at + marker.size()) >= 2) return true;
  }
  return false;
}

TEST_F(DurabilityTest, KillDuringWritesKeepsEveryAnsweredWriteAndAnIntactFile) {
  // Enough writers that their writes share commits.
  constexpr int kWriters = 8;
  // One slot per writer, stored to by that writer's thread alone while the main thread sums them,
  // hence the atomics.
  std::atomic<int> answered_ok[kWriters] = {};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto stub = service_.NewStub();
      // Starting at w * 1000000 gives the writers separate blocks of names: writer 3 begins with
      // app-3000000. The blocks stay apart as long as a writer makes fewer than a million writes.
      for (int i = w * 1000000; !stop; ++i) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
        pb::ResultMessage reply;
        // Leaving at the first failure keeps the answered numbers one unbroken run from the start
        // of the block, with at most one unanswered write after it. The range queries below depend
        // on that.
        if (!stub->SetApplicationConfig(&context, Numbered(i), &reply).ok() || !reply.ok()) break;
        // A count, not an index, stored once the write is answered ok: writer 2 at i = 2000004 has
        // 5 answered writes.
        answered_ok[w] = i - w * 1000000 + 1;
      }
    });
  }
  const auto answered_total = [&] {
    return std::accumulate(std::begin(answered_ok), std::end(answered_ok), 0);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool shared = false;
  // The log is read only after 400 writes are answered, and shared stays false until then. The
  // deadline ends the wait when no shared commit appears.
  while (!(answered_total() >= 400 && (shared = LogShowsASharedCommit(service_.log_path()))) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Killing before setting stop means the writers are still sending when the process dies. With
  // the two swapped, they could finish their calls first and nothing would be cut off.
  service_.Kill();
  stop = true;
  for (std::thread& writer : writers) writer.join();
  ASSERT_GT(answered_total(), 0);
  EXPECT_TRUE(shared) << "no commit carried several writes";

  {
    DirectDatabase db(service_.database_path());
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    for (int w = 0; w < kWriters; ++w) {
      // Every write answered ok is there, and at most the one in flight
      // beyond it.
      const long first = w * 1000000L;
      const long answered = answered_ok[w];
      // BETWEEN includes both ends, hence the - 1: writer 1 with 5 answers is checked from 1000000
      // to 1000004. A writer with no answers gets an empty range, whose count of 0 matches as
      // well.
      const std::string in_range =
          "SELECT count(*) FROM application_config WHERE "
          "CAST(substr(name, 5) AS INTEGER) BETWEEN " +
          std::to_string(first) + " AND " + std::to_string(first + answered - 1);
      EXPECT_EQ(db.Text(in_range.c_str()), std::to_string(answered)) << "writer " << w;
      // One row may lie past the answered run: a write that was committed although its answer
      // never reached the client. The range ends with the writer's own block.
      const std::string beyond =
          "SELECT count(*) FROM application_config WHERE "
          "CAST(substr(name, 5) AS INTEGER) BETWEEN " +
          std::to_string(first + answered) + " AND " + std::to_string(first + 999999);
      EXPECT_LE(std::stoi(db.Text(beyond.c_str())), 1) << "writer " << w;
    }
  }
  // And the service opens it again.
  ASSERT_NO_THROW(service_.Start());
  stub_ = service_.NewStub();
  EXPECT_EQ(Query("SELECT count(*) >= 1 AS some FROM application_config"), "[{\"some\":1}]");
}

TEST_F(DurabilityTest, DatabaseOfANewerProgramIsRefusedAndLeftAlone) {
  // The service has to be down here, since the version is changed directly in its file.
  ASSERT_EQ(service_.Stop(), 0);
  {
    DirectDatabase db(service_.database_path());
    ASSERT_TRUE(db.Exec("PRAGMA user_version = 99"));
  }
  EXPECT_THROW(service_.Start(), std::runtime_error);
  EXPECT_NE(service_.LogTail().find("newer than this program"), std::string::npos)
      << service_.LogTail();
  DirectDatabase db(service_.database_path());
  // Still 99, so the refused start did not write its own version over the newer one.
  EXPECT_EQ(db.Text("PRAGMA user_version"), "99");
}

}  // namespace
}  // namespace tessaro_sensor_agent
