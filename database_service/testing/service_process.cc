/*
 * Forks and execs a program, watches it by polling, and ends it by signal. Start returns when the
 * service's socket accepts a connection, while RunToExit borrows a ServiceProcess just to wait for
 * a program that ends by itself. Both rely on pid_, which is positive from the fork until
 * WaitForExit or Start reaps the child and sets it back to -1; running() and the signalling code
 * go by that value. A stopped object can therefore be started again on the same directory.
 */
#include "database_service/testing/service_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/testing/program_command.h"

namespace tessaro_sensor_agent {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tessaro-dbs-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
  // FTW_PHYS removes symbolic links themselves instead of following them out of the tree.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ServiceProcess::ProgramPath(const std::string& fallback) {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  if (binary_dir == nullptr) return fallback;
  return std::string(binary_dir) + "/database_service/tessaro-database-service";
}

int ServiceProcess::RunToExit(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& output_path) {
  std::vector<std::string> all = ProgramCommand(program);
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not change from here until execv.
  for (std::string& argument : all) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  // Lends its pid_, waiting and killing to this call; should something throw, its destructor stops
  // the child.
  ServiceProcess process(program, "");
  process.pid_ = fork();
  if (process.pid_ < 0) throw std::runtime_error("fork failed");
  if (process.pid_ == 0) {
    const int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the file cannot be opened, the program still runs and writes to the caller's own output.
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, and the caller sees status 127.
    _exit(127);
  }
  const int status = process.WaitForExit(std::chrono::steady_clock::now() + kStopDeadline);
  // WaitForExit's mark for a missed deadline; real exit statuses end at 255 and signals come back
  // negative, so it cannot be mistaken for either.
  if (status == 256) {
    process.Kill();
    throw std::runtime_error("program did not end in time");
  }
  return status;
}

ServiceProcess::ServiceProcess(std::string program, std::string directory,
                               std::vector<std::string> extra_arguments)
    : program_(std::move(program)),
      directory_(std::move(directory)),
      extra_arguments_(std::move(extra_arguments)) {}

ServiceProcess::~ServiceProcess() {
  if (!running()) return;
  try {
    Stop();
  } catch (...) {
    // Stop has killed the process already.
  }
}

void ServiceProcess::Start() {
  // With a launcher, pid_ is the process of its first word, so signals reach the service directly
  // only if the launcher execs the rest.
  std::vector<std::string> arguments = launcher_;
  const std::vector<std::string> command = ProgramCommand(program_);
  arguments.insert(arguments.end(), command.begin(), command.end());
  const std::vector<std::string> options = {"--no-daemon", "--service-directory-path=" + directory_,
                                            "--database-file-path=" + database_path(),
                                            "--log-file-path=" + log_path(), "--log-level=debug"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), extra_arguments_.begin(), extra_arguments_.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  const std::string socket = directory_ + "/database-service/__SERVICE__";
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Notices a service that dies early, or an exec that failed, without waiting out
    // kStartDeadline. Clearing pid_ keeps later calls from signalling a number the system may have
    // reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("service ended at start: " + LogTail());
    }
    struct stat info;
    // A socket file can be left over from an earlier run, so its existence is not enough: a
    // connection must succeed within 100 ms (10 × 10 ms) too.
    if (stat(socket.c_str(), &info) == 0 &&
        NewChannel()->WaitForConnected(std::chrono::system_clock::now() + kPollInterval * 10)) {
      return;
    }
    GetSystem().SleepMilliseconds(kPollInterval.count());
  }
  Kill();
  throw std::runtime_error("service did not start in time: " + LogTail());
}

// Exit code 3 returns 3, and death by SIGKILL returns -9. On a missed deadline pid_ is kept, so
// that Kill can still reach the process.
int ServiceProcess::WaitForExit(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return 256;
    GetSystem().SleepMilliseconds(kPollInterval.count());
  }
}

int ServiceProcess::Stop(int signal_number) {
  // A process that is not running gives 0, the same as a clean exit.
  if (!running()) return 0;
  SignalOwnProcess(signal_number);
  const int status = WaitForExit(std::chrono::steady_clock::now() + kStopDeadline);
  if (status == 256) {
    Kill();
    throw std::runtime_error("service did not stop in time");
  }
  return status;
}

void ServiceProcess::Kill() {
  if (!running()) return;
  SignalOwnProcess(SIGKILL);
  WaitForExit(std::chrono::steady_clock::now() + kStopDeadline);
}

void ServiceProcess::SignalOwnProcess(int signal_number) {
  // Only the process this object forked, never any other.
  if (pid_ > 1) GetSystem().KillProcess(pid_, signal_number);
}

std::string ServiceProcess::LogTail() const {
  std::ifstream file(log_path());
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  // A log of 5000 bytes is cut to its last 4000; a log that cannot be opened gives an empty
  // string.
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

std::shared_ptr<grpc::Channel> ServiceProcess::NewChannel() const {
  grpc::ChannelArguments arguments;
  // Without this, channels to the same address may share one connection and its reconnect backoff;
  // each new channel should try afresh, above all while Start polls.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("unix:" + directory_ + "/database-service/__SERVICE__",
                                   grpc::InsecureChannelCredentials(), arguments);
}

std::unique_ptr<tessaro_sensor_grpc_service::DatabaseService::Stub> ServiceProcess::NewStub()
    const {
  return tessaro_sensor_grpc_service::DatabaseService::NewStub(NewChannel());
}

}  // namespace tessaro_sensor_agent
