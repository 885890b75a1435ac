// Storage faults under the running service: a full disk and I/O errors on
// write and on sync. Every write is answered, a failed one with its reason
// and never ok; what was stored stays intact and readable; once the fault
// ends, writes succeed again without a restart.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "database_service/tests/service_fixture.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent {
namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kEnv[] = "/usr/bin/env";

// A config of about `bytes` bytes, so that a few fill a small disk.
pb::ApplicationConfigMessage LargeConfig(int i, std::size_t bytes) {
  return ApplicationConfigMessage(
      "app-" + std::to_string(i),
      "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(bytes, 'a' + i % 26) + "\"}");
}

pb::ResultMessage SetConfig(Stub& stub, const pb::ApplicationConfigMessage& config) {
  return Call(stub, &Stub::SetApplicationConfig, config);
}

std::string StoredConfig(Stub& stub, const std::string& name) {
  pb::ApplicationMessage request;
  request.set_name(name);
  return Call(stub, &Stub::GetApplicationConfig, request).application_config().config_json();
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (in) out << in.rdbuf();
}

// The integrity check of a copy of the database at `path` (and its WAL),
// taken while the service is idle. SQLite resolves the symbolic links of a
// path, so a database seen through /proc/<pid>/root cannot be opened there.
std::string IntegrityOfCopy(const std::string& path, const std::string& copy) {
  CopyFile(path, copy);
  if (access((path + "-wal").c_str(), F_OK) == 0) CopyFile(path + "-wal", copy + "-wal");
  DirectDatabase db(copy);
  return db.Text("PRAGMA integrity_check");
}

// The service with whatever `launcher` sets up around it.
class StorageFaultTest : public ::testing::Test {
 protected:
  // Starts the service on `database_path` under `launcher`.
  void StartService(const std::string& database_path, std::vector<std::string> launcher) {
    // The database option given last wins over the fixture's own.
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::ProgramPath(), directory_.path(),
        std::vector<std::string>{"--database-file-path=" + database_path});
    service_->set_launcher(std::move(launcher));
    ASSERT_NO_THROW(service_->Start());
    stub_ = service_->NewStub();
  }

  void TearDown() override {
    stub_.reset();
    if (!service_) return;
    if (service_->running()) {
      EXPECT_EQ(service_->Stop(), 0);
    }
    if (HasFailure()) std::cerr << "service log:\n" << service_->LogTail() << "\n";
  }

  TemporaryDirectory directory_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<Stub> stub_;
};

// The database on a 1 MiB tmpfs that only the service sees: it is mounted
// in a mount namespace of the service's own, which ends with it. This
// process reaches the files through /proc/<pid>/root.
class DiskFullTest : public StorageFaultTest {
 protected:
  static constexpr std::size_t kConfigBytes = 48 * 1024;

  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    if (access(kUnshare, X_OK) != 0) {
      GTEST_SKIP() << kUnshare << " is missing";
    }
    const std::string probe = directory_.path() + "/probe";
    ASSERT_EQ(mkdir(probe.c_str(), 0700), 0);
    const std::string command = std::string(kUnshare) +
                                " --mount /bin/sh -c 'mount -t tmpfs -o size=64k probe " + probe +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      GTEST_SKIP() << "this system cannot mount a tmpfs";
    }
    ASSERT_EQ(mkdir(database_directory().c_str(), 0700), 0);
    StartService(database_path(),
                 {kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=1m,mode=0700 tessaro-test \"$0\" && exec \"$@\"",
                  database_directory()});
  }

  std::string database_directory() const { return directory_.path() + "/db"; }
  std::string database_path() const { return database_directory() + "/database.sqlite3"; }
  // `path` as the service sees it.
  std::string Seen(const std::string& path) const {
    return "/proc/" + std::to_string(service_->pid()) + "/root" + path;
  }
  std::string filler_path() const { return Seen(database_directory() + "/filler"); }

  // Writes a file until the filesystem has no room left.
  void FillTheDisk() {
    const int fd = open(filler_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    int written = 0;
    while (write(fd, block.data(), block.size()) > 0 && ++written < 1024) {
    }
    const int error = errno;
    close(fd);
    ASSERT_EQ(error, ENOSPC) << "the filesystem did not fill";
  }
};

TEST_F(DiskFullTest, WritesFailWithTheReasonUntilSpaceReturnsAndNothingStoredIsDamaged) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SetConfig(*stub_, LargeConfig(i, kConfigBytes)).ok());
  FillTheDisk();
  std::vector<int> stored = {0, 1, 2};
  int failures = 0;
  std::string reason;
  for (int i = 3; i < 40 && failures < 3; ++i) {
    const pb::ResultMessage reply = SetConfig(*stub_, LargeConfig(i, kConfigBytes));
    if (reply.ok()) {
      stored.push_back(i);
    } else {
      ++failures;
      reason = reply.reason();
      EXPECT_NE(reply.status_code(), pb::STATUS_CODE_OK);
    }
  }
  ASSERT_EQ(failures, 3) << "the full disk never failed a write";
  EXPECT_NE(reason.find("full"), std::string::npos) << reason;
  for (int i : stored) {
    EXPECT_EQ(StoredConfig(*stub_, "app-" + std::to_string(i)),
              LargeConfig(i, kConfigBytes).application_config().config_json());
  }
  EXPECT_EQ(IntegrityOfCopy(Seen(database_path()), directory_.path() + "/copy.sqlite3"), "ok");
  ASSERT_EQ(unlink(filler_path().c_str()), 0);
  const pid_t pid = service_->pid();
  EXPECT_TRUE(SetConfig(*stub_, LargeConfig(100, kConfigBytes)).ok());
  EXPECT_EQ(StoredConfig(*stub_, "app-100"),
            LargeConfig(100, kConfigBytes).application_config().config_json());
  EXPECT_EQ(service_->pid(), pid);
}

pb::ResultMessage Notify(const std::string& service_directory,
                         const pb::SensorDataMessage& reading) {
  auto sink = pb::SensorDataSink::NewStub(
      grpc::CreateChannel("unix:" + service_directory + "/sensor-data-source/database-manager",
                          grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  pb::ResultMessage reply;
  const grpc::Status status = sink->Notify(&context, reading, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return reply;
}

pb::SensorDataMessage Reading(int i) {
  pb::SensorDataMessage message;
  message.set_serial_number("NSC" + std::to_string(i));
  message.set_child_number(1 + i % 200);
  message.set_timestamp(1700000000 + i);
  // Enough values that each commit needs pages the full disk cannot give.
  for (int v = 0; v < 50; ++v) {
    pb::SensorData* data = message.add_data();
    data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    data->set_double_value(v + i / 1000.0);
  }
  return message;
}

bool LogHolds(const std::string& path, const std::string& text) {
  std::ifstream file(path);
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return log.find(text) != std::string::npos;
}

// Polls `done` every 10 ms for at most 10 s.
template <typename Done>
bool WaitFor(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(DiskFullTest, ReadingsQueuedWhileTheDiskIsFullAreStoredOnceSpaceReturns) {
  FillTheDisk();
  constexpr int kReadings = 20;
  for (int i = 0; i < kReadings; ++i) {
    ASSERT_TRUE(Notify(directory_.path(), Reading(i)).ok());
  }
  EXPECT_TRUE(WaitFor([&] {
    return LogHolds(service_->log_path(), "sensor data messages not stored: ");
  })) << "no commit of readings failed";
  ASSERT_EQ(unlink(filler_path().c_str()), 0);
  const auto count = [&] {
    return Call(*stub_, &Stub::ExecuteSQL,
                SqlMessage("SELECT count(*) AS n FROM sensor_data_message"))
        .result_json();
  };
  EXPECT_TRUE(WaitFor([&] { return count() == "[{\"n\":" + std::to_string(kReadings) + "}]"; }))
      << count();
  EXPECT_EQ(IntegrityOfCopy(Seen(database_path()), directory_.path() + "/copy.sqlite3"), "ok");
}

}  // namespace
}  // namespace tessaro_sensor_agent

namespace tessaro_sensor_agent {
namespace {

struct IoFaultCase {
  const char* name;
  const char* fault;  // what the preloaded library is told to fail
};

// The service with the I/O fault library preloaded; the test switches the
// fault on and off through a control file.
class IoFaultTest : public StorageFaultTest, public ::testing::WithParamInterface<IoFaultCase> {
 protected:
  void SetUp() override {
    if (std::getenv("TESSARO_PROGRAM_RUNNER") != nullptr) {
      GTEST_SKIP() << "a preloaded library would go into the emulator, not the service";
    }
    if (access(kEnv, X_OK) != 0) {
      GTEST_SKIP() << kEnv << " is missing";
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    SetFault("");
    StartService(database_path(), {kEnv, std::string("LD_PRELOAD=") + TESSARO_IO_FAULT_SHIM,
                                   "TESSARO_IO_FAULT_CONTROL=" + control_path(),
                                   "TESSARO_IO_FAULT_PATH=" + database_path(),
                                   // The sanitizers' runtime wants to come first; this library
                                   // calls nothing of theirs.
                                   std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                       ":verify_asan_link_order=0"});
  }

  std::string database_path() const { return directory_.path() + "/database.sqlite3"; }
  std::string control_path() const { return directory_.path() + "/io-fault"; }
  void SetFault(const std::string& fault) {
    std::ofstream(control_path(), std::ios::trunc) << fault;
  }
};

TEST_P(IoFaultTest, FailedWritesAreAnsweredWithTheReasonAndLeaveNothingBehind) {
  ASSERT_TRUE(SetConfig(*stub_, ApplicationConfigMessage("app", "{\"v\":1}")).ok());
  SetFault(GetParam().fault);
  for (int v = 2; v <= 4; ++v) {
    const pb::ResultMessage reply =
        SetConfig(*stub_, ApplicationConfigMessage("app", "{\"v\":" + std::to_string(v) + "}"));
    EXPECT_FALSE(reply.ok()) << "write " << v << " answered ok under a failing "
                             << GetParam().fault;
    EXPECT_NE(reply.reason().find("I/O error"), std::string::npos) << reply.reason();
  }
  SetFault("");
  // A commit whose sync failed is not there, now or after a restart.
  EXPECT_EQ(StoredConfig(*stub_, "app"), "{\"v\":1}");
  EXPECT_TRUE(SetConfig(*stub_, ApplicationConfigMessage("app", "{\"v\":5}")).ok());
  EXPECT_EQ(StoredConfig(*stub_, "app"), "{\"v\":5}");
  {
    DirectDatabase db(database_path());
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  }
  stub_.reset();
  ASSERT_EQ(service_->Stop(), 0);
  ASSERT_NO_THROW(service_->Start());
  stub_ = service_->NewStub();
  EXPECT_EQ(StoredConfig(*stub_, "app"), "{\"v\":5}");
}

INSTANTIATE_TEST_SUITE_P(Faults, IoFaultTest,
                         ::testing::Values(IoFaultCase{"Write", "write"},
                                           IoFaultCase{"Sync", "sync"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessaro_sensor_agent
