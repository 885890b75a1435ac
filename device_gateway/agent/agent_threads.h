// The agent's four worker threads and their common base. Each worker runs
// one component until it is stopped: "thread-1" the sink fan-out,
// "thread-2" the gateway handler, "thread-3" the sensor data source server,
// "thread-4" the database client's completion loop. A worker that fails
// marks itself and sends the unexpected-termination signal to the agent
// thread, which then stops the others.
//
// Threads: the agent thread constructs, forks (WaitUntilReady), cancels
// and joins the workers; each worker's body runs in its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "device_gateway/platform/pthread.h"

namespace tessaro_sensor_agent {

class AgentStatusService;
class ChildDeviceSet;
class DatabaseServiceClient;
class GatewayHandler;
class SensorDataMessageQueue;
class SensorDataSinkClient;
class SensorDataSourceServer;

class SubThread : public BasicPthread {
 public:
  // `agent_thread` takes the unexpected-termination signal (number
  // `unexpected_termination_signal`) and the stop request of a test end.
  SubThread(std::string name, Pthread& agent_thread, int unexpected_termination_signal);
  ~SubThread() override;

  // Agent thread, after Fork: blocks until the worker has created what the
  // agent may touch (the component whose Shutdown its Cancel calls) or has
  // ended trying.
  void WaitUntilReady();
  // Set (with full barriers) by a worker that failed.
  bool terminated_unexpectedly() const { return unexpected_termination_.load(); }

 protected:
  // The component's work: create it, MarkReady, run it.
  virtual void Work() = 0;
  // The signature text that the worker's log lines carry.
  virtual const char* location() const = 0;
  // Worker thread: releases WaitUntilReady. Never throws.
  void MarkReady() noexcept;
  // Whether a TestDone from Work is a normal end that stops the agent.
  void set_test_done_stops_agent(bool stops) { test_done_stops_agent_ = stops; }

 private:
  void DoExecute() final;
  void ReportUnexpectedTermination();

  Pthread& agent_thread_;
  const int unexpected_termination_signal_;
  bool test_done_stops_agent_ = false;
  // Written by the worker, read by the agent thread.
  std::atomic<bool> unexpected_termination_{false};
  // The start handshake. Plain standard primitives: a worker marks itself
  // ready on every way out, also one already marked interrupted, whose
  // checked locks would throw.
  std::mutex start_mutex_;  // guards ready_
  std::condition_variable start_condition_;
  bool ready_ = false;
};

// A worker that shares the sensor data message queue.
class SensorDataSubThread : public SubThread {
 public:
  SensorDataSubThread(std::string name, Pthread& agent_thread, int unexpected_termination_signal,
                      SensorDataMessageQueue& queue)
      : SubThread(std::move(name), agent_thread, unexpected_termination_signal), queue_(queue) {}

 protected:
  SensorDataMessageQueue& queue_;
};

// "thread-1": creates the sink fan-out and runs it.
class SensorDataSinkClientThread final : public SensorDataSubThread {
 public:
  SensorDataSinkClientThread(Pthread& agent_thread, int unexpected_termination_signal,
                             SensorDataMessageQueue& queue, std::string service_directory);
  ~SensorDataSinkClientThread() override;
  // The fan-out's Shutdown; the fan-out leaves its run by itself.
  void Cancel() override;
  // After WaitUntilReady: the fan-out, or null when creating it failed.
  std::shared_ptr<SensorDataSinkClient> sink_client() const { return sink_client_; }

 protected:
  void Work() override;
  const char* location() const override;

 private:
  const std::string service_directory_;
  // Written before MarkReady, read by the agent thread after WaitUntilReady.
  std::shared_ptr<SensorDataSinkClient> sink_client_;
};

// "thread-2": hands the handler the queue and runs it.
class GatewayThread final : public SensorDataSubThread {
 public:
  GatewayThread(Pthread& agent_thread, int unexpected_termination_signal,
                SensorDataMessageQueue& queue, std::shared_ptr<GatewayHandler> handler);
  ~GatewayThread() override;
  // The handler's Shutdown, then the thread's cancellation.
  void Cancel() override;

 protected:
  void Work() override;
  const char* location() const override;

 private:
  std::shared_ptr<GatewayHandler> handler_;
};

// "thread-3": creates the sensor data source server and runs it.
class SensorDataSourceServerThread final : public SubThread {
 public:
  SensorDataSourceServerThread(Pthread& agent_thread, int unexpected_termination_signal,
                               std::string service_directory,
                               std::shared_ptr<SensorDataSinkClient> sink_client,
                               ChildDeviceSet& child_device_set,
                               DatabaseServiceClient& database_client,
                               std::shared_ptr<AgentStatusService> status_service = nullptr);
  ~SensorDataSourceServerThread() override;
  // The server's Shutdown, then the thread's cancellation (which the
  // thread takes only after the server has returned).
  void Cancel() override;

 protected:
  void Work() override;
  const char* location() const override;

 private:
  const std::string service_directory_;
  std::shared_ptr<SensorDataSinkClient> sink_client_;
  ChildDeviceSet& child_device_set_;
  DatabaseServiceClient& database_client_;
  std::shared_ptr<AgentStatusService> status_service_;
  // Written before MarkReady, read by the agent thread after WaitUntilReady.
  std::unique_ptr<SensorDataSourceServer> server_;
};

// "thread-4": runs the database client's completion loop.
class DatabaseServiceClientThread final : public SubThread {
 public:
  DatabaseServiceClientThread(Pthread& agent_thread, int unexpected_termination_signal,
                              DatabaseServiceClient& database_client);
  // The client's Shutdown; the loop leaves by itself.
  void Cancel() override;

 protected:
  void Work() override;
  const char* location() const override;

 private:
  DatabaseServiceClient& database_client_;
};

}  // namespace tessaro_sensor_agent
