/*
 * Runs the benchmark's sinks in a second copy of the running program and carries their results
 * back through a mapped file. The constructor creates and maps that file, then spawns the program
 * again with the directory, the file and one NAME:KIND per sink. The new process maps the same
 * file and starts a gRPC server per sink, whose handler writes its counts and delays straight into
 * the mapping. The file must therefore exist before the spawn, and the argument order must agree
 * on both sides.
 */
#include "device_gateway/sinks/bench/bench_sink_process.h"

#include <fcntl.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "sensor_data_sink.grpc.pb.h"

extern char** environ;

namespace tessaro_sensor_agent::bench {
namespace {

namespace service = tessaro_sensor_grpc_service;

// With `create`, truncating and then extending the file leaves it all zeros, so every counter
// starts at 0. The sink process passes false and keeps the contents. Null on any failure; the
// mapping stays valid after the descriptor is closed.
SharedRecords* MapRecords(const std::string& path, bool create) {
  int fd = open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
  if (fd < 0) return nullptr;
  if (create && ftruncate(fd, sizeof(SharedRecords)) != 0) {
    close(fd);
    return nullptr;
  }
  void* address = mmap(nullptr, sizeof(SharedRecords), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return address == MAP_FAILED ? nullptr : static_cast<SharedRecords*>(address);
}

class BenchSink final : public service::SensorDataSink::Service {
 public:
  BenchSink(SinkKind kind, SinkRecord& record) : kind_(kind), record_(record) {}

  grpc::Status Notify(grpc::ServerContext* context, const service::SensorDataMessage* request,
                      service::ResultMessage* reply) override {
    // Taken before anything else, so the 600 ms of a slow sink do not count as delay.
    std::int64_t delay = NowNanoseconds() - request->timestamp();
    // Counted before the hung branch: a hung sink raises `calls` but never `received`.
    record_.calls.fetch_add(1);
    if (kind_ == SinkKind::kHung) {
      // Never answers: waits until the caller has given up.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!context->IsCancelled() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return grpc::Status(grpc::StatusCode::CANCELLED, "hung");
    }
    if (kind_ == SinkKind::kSlow600) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The entry is written first and `received` raised last, so a reader that sees index + 1 also
    // finds entry `index` filled. Load and store instead of an atomic increment rely on one
    // handler at a time. Once the record is full, calls are still answered OK but no longer
    // recorded.
    std::uint32_t index = record_.received.load();
    if (index < static_cast<std::uint32_t>(kMaxRecords)) {
      record_.delay_ns[index] = delay;
      record_.sequence[index] = request->child_number();
      record_.received.store(index + 1);
    }
    reply->set_ok(true);
    return grpc::Status::OK;
  }

 private:
  SinkKind kind_;
  SinkRecord& record_;
};

}  // namespace

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SinkProcess::SinkProcess(const std::string& sink_directory, const std::vector<std::string>& names,
                         const std::vector<SinkKind>& kinds)
    : sink_directory_(sink_directory), names_(names), records_path_(sink_directory + ".records") {
  records_ = MapRecords(records_path_, true);
  std::vector<std::string> arguments = {"/proc/self/exe", "--serve-sinks", sink_directory,
                                        records_path_};
  // Indexed by the enumerator's value, so the order must follow SinkKind.
  const char* kind_names[] = {"prompt", "hung", "slow600"};
  for (size_t i = 0; i < names.size(); ++i) {
    arguments.push_back(names[i] + ":" + kind_names[static_cast<int>(kinds[i])]);
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, which must not change from here until the
  // spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // posix_spawn returns an error number; a pid of -1 makes the wait fail at once and the
  // destructor skip the kill.
  if (posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

SinkProcess::~SinkProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (records_ != nullptr) munmap(records_, sizeof(SharedRecords));
  unlink(records_path_.c_str());
}

bool SinkProcess::WaitUntilListening(int seconds) const {
  if (pid_ <= 0 || records_ == nullptr) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    bool all = true;
    // A socket file appears when its server binds. The sink process serves no more than kMaxSinks
    // names, so a longer list ends in a timeout.
    for (const std::string& name : names_) {
      struct stat status;
      all = all && stat((sink_directory_ + "/" + name).c_str(), &status) == 0;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int ServeSinks(int argc, char** argv) {
  if (argc < 4) return 2;
  // Threads inherit the signal mask, so SIGTERM stays pending until sigwait below takes it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before gRPC starts threads
  SharedRecords* records = MapRecords(argv[3], false);
  if (records == nullptr) return 1;
  std::vector<std::unique_ptr<BenchSink>> sinks;
  std::vector<std::unique_ptr<grpc::Server>> servers;
  for (int i = 4; i < argc && i - 4 < kMaxSinks; ++i) {
    std::string spec = argv[i];
    // "app0:hung" splits at 4 into "app0" and "hung". Without a colon, npos + 1 wraps to 0 and the
    // whole text serves as both name and kind.
    std::string name = spec.substr(0, spec.find(':'));
    std::string kind_name = spec.substr(spec.find(':') + 1);
    SinkKind kind = kind_name == "hung"      ? SinkKind::kHung
                    : kind_name == "slow600" ? SinkKind::kSlow600
                                             : SinkKind::kPrompt;
    // The server keeps a plain pointer to the service, so each sink lives on the heap, where
    // growth of the vector does not move it. Argument 4 writes record 0, matching the order of the
    // parent's names.
    sinks.push_back(std::make_unique<BenchSink>(kind, records->sinks[i - 4]));
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + std::string(argv[2]) + "/" + name,
                             grpc::InsecureServerCredentials());
    builder.RegisterService(sinks.back().get());
    servers.push_back(builder.BuildAndStart());
    if (!servers.back()) return 1;
  }
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  _exit(0);  // a hung call may still run: no orderly shutdown needed
}

}  // namespace tessaro_sensor_agent::bench
