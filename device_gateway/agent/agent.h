// The supervisor of the running agent. Run blocks the process signals,
// waits until the database service is reachable, loads the stored child
// configurations and corrections, starts the four workers ("thread-1" sink
// fan-out, "thread-2" gateway handler, "thread-3" sensor data source
// server, "thread-4" database client), then waits for a stop signal or a
// worker's failure, stops the workers in the order 3, 2, 1, 4 and gives
// them 30 seconds to end.
//
// Threads: Run on the agent thread ("thread-0", in the process the main
// thread), the only thread that takes the watched signals. Workers reach it
// only through their failure flag and the unexpected-termination signal.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "device_gateway/agent/device_gateway_option.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/signal.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class Pthread;
class PthreadAttribute;

class Agent : private NoCopy {
 public:
  static constexpr size_t kQueueCapacity = 100;
  static constexpr unsigned kDatabaseChecks = 60;
  static constexpr long long kGracePeriodMilliseconds = 30000;

  explicit Agent(DeviceGatewayOption option);
  // Workers that outlived the grace period keep what they use: then the
  // workers and the shared objects are left to the end of the process.
  ~Agent();

  // Runs the agent to its end: returns after a stop signal (also one during
  // the database wait); throws std::runtime_error "database_manager
  // missing" or "execution failed" (a worker failed), and whatever else
  // stopped the start. Every exception is logged first. A second call
  // throws std::logic_error "...: agent thread is running".
  void Run();

  // After Run: whether a worker (or the stop of one) did not end within the
  // grace period and still runs.
  bool workers_left_behind() const { return !AllWorkersJoined() || stopper_left_behind_; }

  // The first real-time signal: a failing worker sends it to the agent
  // thread.
  static int UnexpectedTerminationSignal();
  // SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP and
  // UnexpectedTerminationSignal().
  static SignalSet WatchedSignals();

 private:
  struct Shared;
  struct Worker;

  void DoRun();
  void SetDefaultThreadStackSize();
  // False when a stop signal came first; throws after the last check.
  bool WaitForDatabase(const SignalSet& watched);
  void LoadStoredState();
  void StartWorkers(PthreadAttribute& attribute);
  void StartWorker(Worker& worker, PthreadAttribute& attribute);
  // Returns the signal that ended the wait (never SIGTSTP).
  int WaitForStopSignal(const SignalSet& watched);
  void StopWorkers();
  void WaitForWorkers();
  bool AllWorkersJoined() const;

  DeviceGatewayOption option_;
  Pthread* agent_thread_ = nullptr;  // recorded once by Run
  std::unique_ptr<Shared> shared_;
  std::vector<Worker> workers_;  // "thread-1" to "thread-4", as started
  TimeSpec stop_deadline_;       // the end of the grace period, set by StopWorkers
  // The thread that stops the workers (StopWorkers), and whether it has
  // done so; left behind with the workers when it has not by the deadline.
  std::thread stopper_;
  std::shared_ptr<std::atomic<bool>> stopper_done_;
  bool stopper_left_behind_ = false;
};

}  // namespace tessaro_sensor_agent
