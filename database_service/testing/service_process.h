// Runs the real tessaro-database-service for tests and benchmarks: a
// temporary directory for its sockets and database, the process started on
// it, stubs to reach it, and a stop by signal to that process only. Used by
// one test thread; the stubs may be shared by many.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database_service.grpc.pb.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// A directory from mkdtemp, removed with its contents on destruction.
class TemporaryDirectory : private NoCopy {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ServiceProcess : private NoCopy {
 public:
  static constexpr std::chrono::seconds kStartDeadline{20};
  static constexpr std::chrono::seconds kStopDeadline{20};

  // The program under $TESSARO_BINARY_DIR, or `fallback` when that is unset.
  static std::string ProgramPath(const std::string& fallback = "");

  // Runs the program with `arguments` to its end (killed after
  // kStopDeadline); returns the exit status as Stop does. Standard output
  // and error go to `output_path`.
  static int RunToExit(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& output_path);

  // Service directory `directory`, database `directory`/database.sqlite3,
  // log `directory`/service.log at debug level, plus `extra_arguments`.
  ServiceProcess(std::string program, std::string directory,
                 std::vector<std::string> extra_arguments = {});
  // Stops a process still running.
  ~ServiceProcess();

  // Words put before the program's command at the next Start (a wrapper
  // that sets up the process's surroundings and then runs the rest).
  void set_launcher(std::vector<std::string> words) { launcher_ = std::move(words); }

  // Starts the process and returns once its DatabaseService answers; throws
  // std::runtime_error (with the log's tail) when it does not in time.
  void Start();
  // `signal_number` (SIGTERM or SIGINT) and wait; returns the exit status,
  // or -signal when the process ended by a signal. Throws when it does not
  // end in time (it is killed).
  int Stop(int signal_number = 15);
  // SIGKILL and wait.
  void Kill();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& directory() const { return directory_; }
  std::string database_path() const { return directory_ + "/database.sqlite3"; }
  std::string log_path() const { return directory_ + "/service.log"; }
  std::string LogTail() const;

  std::shared_ptr<grpc::Channel> NewChannel() const;
  std::unique_ptr<tessaro_sensor_grpc_service::DatabaseService::Stub> NewStub() const;

 private:
  int WaitForExit(std::chrono::steady_clock::time_point deadline);
  void SignalOwnProcess(int signal_number);

  const std::string program_;
  const std::string directory_;
  const std::vector<std::string> extra_arguments_;
  std::vector<std::string> launcher_;
  pid_t pid_ = -1;
};

}  // namespace tessaro_sensor_agent
