#include "device_gateway/agent/agent.h"

#include <cxxabi.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "device_gateway/agent/agent_status_service.h"
#include "device_gateway/agent/agent_threads.h"
#include "device_gateway/database_client/database_service_client.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/handler/gateway_handler.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/process/worker_stack.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"

namespace tessaro_sensor_agent {
namespace {

constexpr char kRunLocation[] = "void tessaro_sensor_agent::Agent::Run()";
// The order in which the workers are stopped ("thread-3" first: its calls
// may wait for the fan-out of "thread-1").
constexpr size_t kStopOrder[] = {3, 2, 1, 4};
// How long a stop line waits for a busy log before it tries again: from
// the first to the last figure, doubling.
constexpr long long kFirstLogRetryMilliseconds = 10;
constexpr long long kLastLogRetryMilliseconds = 1000;

// A worker that does not stop may be stuck inside the log (a full pipe, a
// hung disk) and hold it: a line of the stop waits for the log at most until
// `deadline` (the end of the grace period), and is dropped after that.
__attribute__((format(printf, 4, 5))) void WriteStopLog(const Pthread* thread,
                                                        const TimeSpec& deadline, LogLevel level,
                                                        const char* format, ...) {
  System& system = GetSystem();
  long long retry = kFirstLogRetryMilliseconds;
  for (;;) {
    va_list args;
    va_start(args, format);
    const bool written = VTryWriteLog(thread, level, format, args);
    va_end(args);
    if (written || GetCurrentTime(ClockId::kMonotonicRaw) > deadline) return;
    system.SleepMilliseconds(retry);
    retry = std::min(retry * 2, kLastLogRetryMilliseconds);
  }
}

// Stops the workers `threads` in order (each keeps what it uses while it
// runs); its lines are the agent thread's.
void CancelWorkers(const std::vector<SubThread*>& threads, const Pthread* agent_thread,
                   const TimeSpec& deadline) {
  for (SubThread* thread : threads) {
    if (thread->terminated_unexpectedly()) {
      WriteStopLog(agent_thread, deadline, LogLevel::kErr, "'%s' is terminated by unexpected error",
                   thread->name().c_str());
    } else if (thread->GetState() == PthreadState::kRunning) {
      try {
        thread->Cancel();
      } catch (const std::exception& e) {
        // The next worker is stopped all the same.
        WriteStopLog(agent_thread, deadline, LogLevel::kErr,
                     "std::exception occurred: %s: %s: '%s'", kRunLocation, typeid(e).name(),
                     e.what());
      }
    }
  }
}

}  // namespace

// The objects every worker shares; they outlive all workers.
struct Agent::Shared {
  SensorDataMessageQueue queue;
  ChildDeviceSet child_device_set;
  DatabaseServiceClient database_client;
  // Shared with the handler and the status service, which may outlive the
  // agent.
  std::shared_ptr<HealthCounters> health_counters = std::make_shared<HealthCounters>();
  TimeSpec started = GetCurrentTime(ClockId::kMonotonic);
};

struct Agent::Worker {
  std::unique_ptr<SubThread> thread;
  std::unique_ptr<WorkerStackProbe> probe;  // only when measuring
  std::unique_ptr<PthreadAttribute> probe_attribute;
  bool forked = false;
  bool joined = false;
};

Agent::Agent(DeviceGatewayOption option) : option_(std::move(option)) {}

Agent::~Agent() {
  if (stopper_.joinable()) stopper_.detach();
  if (workers_left_behind()) {
    // A worker that ignored its stop still runs on these objects; they are
    // kept (reachable) until the process ends around it.
    static auto* abandoned = new std::vector<std::unique_ptr<Shared>>();
    static auto* abandoned_workers = new std::vector<Worker>();
    abandoned->push_back(std::move(shared_));
    for (Worker& worker : workers_) abandoned_workers->push_back(std::move(worker));
    return;
  }
  workers_.clear();
  if (shared_ && option_.gateway_handler) {
    // The handler outlives the agent: leave it no pointer to what goes now.
    option_.gateway_handler->set_sensor_data_message_queue(nullptr);
    option_.gateway_handler->set_child_device_set(nullptr);
    option_.gateway_handler->set_database_client(nullptr);
  }
  shared_.reset();
}

int Agent::UnexpectedTerminationSignal() { return SIGRTMIN; }

SignalSet Agent::WatchedSignals() {
  SignalSet set;
  for (StandardSignal signal :
       {StandardSignal::kHup, StandardSignal::kInt, StandardSignal::kQuit, StandardSignal::kPipe,
        StandardSignal::kTerm, StandardSignal::kTstp}) {
    set.Add(signal);
  }
  set.Add(UnexpectedTerminationSignal());
  return set;
}

// A thread cancellation unwinds as a foreign exception without an object, so
// the catch of abi::__forced_unwind binds a reference to null by design.
__attribute__((no_sanitize("null"))) void Agent::Run() {
  if (agent_thread_ != nullptr) {
    ThrowException<std::logic_error>(kRunLocation, "agent thread is running");
  }
  agent_thread_ = &Pthread::GetCurrentThread();
  agent_thread_->set_name("thread-0");
  // The main thread keeps the process's own name.
  if (!agent_thread_->EqualsTo(Pthread::GetMainThread())) agent_thread_->ExportName();
  try {
    DoRun();
  } catch (abi::__forced_unwind&) {
    WriteLogForcedUnwind(agent_thread_, LogLevel::kInfo, kRunLocation);
    throw;
  } catch (const std::exception& e) {
    // A worker left behind may hold the log for good: the process ends
    // without another line.
    if (!workers_left_behind()) WriteLog(agent_thread_, LogLevel::kErr, e, kRunLocation);
    throw;
  } catch (...) {
    if (!workers_left_behind()) {
      WriteLogUnknownException(agent_thread_, LogLevel::kCrit, kRunLocation);
    }
    throw;
  }
}

void Agent::DoRun() {
  // Blocked before anything starts a thread (gRPC starts its own when the
  // first channel or completion queue is made): every thread inherits the
  // mask, so only this thread's signal waits ever take these signals.
  const SignalSet watched = WatchedSignals();
  agent_thread_->SetSignalMask(SignalMaskHow::kBlock, watched);
  shared_ = std::make_unique<Shared>();
  WriteLog(agent_thread_, LogLevel::kDebug, "Start");

  SetDefaultThreadStackSize();
  PthreadAttribute worker_attribute;
  worker_attribute.set_stack_size(WorkerStackSize());
  shared_->queue.Init(kQueueCapacity);

  if (!WaitForDatabase(watched)) return;
  LoadStoredState();
  int signal = 0;
  try {
    StartWorkers(worker_attribute);
    signal = WaitForStopSignal(watched);
  } catch (...) {
    // The workers already running must not outlive what they use.
    StopWorkers();
    WaitForWorkers();
    throw;
  }
  StopWorkers();
  WaitForWorkers();
  if (signal == UnexpectedTerminationSignal()) throw std::runtime_error("execution failed");
}

void Agent::SetDefaultThreadStackSize() {
  PthreadAttribute attribute;
  System& system = GetSystem();
  system.GetDefaultThreadAttribute(attribute.native());
  attribute.set_stack_size(kDefaultThreadStackSize);
  system.SetDefaultThreadAttribute(*attribute.native());
}

bool Agent::WaitForDatabase(const SignalSet& watched) {
  for (size_t check = 1;; ++check) {
    if (DatabaseServiceClient::CanAccessServer(option_.service_directory_path)) return true;
    if (check == kDatabaseChecks) throw std::runtime_error("database_manager missing");
    SignalInfo info;
    if (!agent_thread_->Wait(watched, TimeSpec{1, 0}, info)) {
      WriteLog(agent_thread_, LogLevel::kDebug, "Wait database_manager: %zu", check);
    } else if (info.signal_number() == SIGTSTP) {
      WriteLog(agent_thread_, LogLevel::kDebug, "Received Keyboard stop signal");
    } else {
      WriteLog(agent_thread_, LogLevel::kDebug, "End: signal number: %d", info.signal_number());
      return false;
    }
  }
}

void Agent::LoadStoredState() {
  DatabaseServiceClient& database = shared_->database_client;
  ChildDeviceSet& child_devices = shared_->child_device_set;
  database.Init(option_.service_directory_path);
  database.SetPlatformDevice(option_.platform_serial_number);
  child_devices.SetDefaultConfig(option_.max_number_of_child_devices);
  for (const auto& config : database.GetChildDeviceConfigAll()) {
    child_devices.AddInitialConfig(*config);
  }
  for (const auto& correction : database.GetChildDeviceSensorCorrectionConfigAll()) {
    child_devices.SetSensorCorrectionConfig(correction);
  }
}

void Agent::StartWorkers(PthreadAttribute& attribute) {
  if (!option_.gateway_handler) throw std::logic_error("gateway handler missing");
  const int signal = UnexpectedTerminationSignal();
  workers_.resize(4);

  auto sink_thread = std::make_unique<SensorDataSinkClientThread>(
      *agent_thread_, signal, shared_->queue, option_.service_directory_path);
  SensorDataSinkClientThread& sink = *sink_thread;
  workers_[0].thread = std::move(sink_thread);
  StartWorker(workers_[0], attribute);

  GatewayHandler& handler = *option_.gateway_handler;
  handler.set_child_device_set(&shared_->child_device_set);
  handler.set_database_client(&shared_->database_client);
  handler.set_health_counters(shared_->health_counters);
  workers_[1].thread = std::make_unique<GatewayThread>(*agent_thread_, signal, shared_->queue,
                                                       option_.gateway_handler);
  StartWorker(workers_[1], attribute);

  // A fan-out that could not be created has reported its failure; the
  // server is not started without one.
  if (sink.sink_client()) {
    StatusSources sources;
    sources.counters = shared_->health_counters;
    sources.child_device_set = &shared_->child_device_set;
    sources.sink_client = sink.sink_client();
    sources.queue = &shared_->queue;
    sources.database_client = &shared_->database_client;
    sources.started = shared_->started;
    workers_[2].thread = std::make_unique<SensorDataSourceServerThread>(
        *agent_thread_, signal, option_.service_directory_path, sink.sink_client(),
        shared_->child_device_set, shared_->database_client,
        std::make_shared<AgentStatusService>(std::move(sources)));
    StartWorker(workers_[2], attribute);
  }

  workers_[3].thread = std::make_unique<DatabaseServiceClientThread>(*agent_thread_, signal,
                                                                     shared_->database_client);
  StartWorker(workers_[3], attribute);
}

void Agent::StartWorker(Worker& worker, PthreadAttribute& attribute) {
  PthreadAttribute* used = &attribute;
  if (WorkerStackProbe::Requested()) {
    worker.probe = std::make_unique<WorkerStackProbe>(WorkerStackSize());
    worker.probe_attribute = std::make_unique<PthreadAttribute>();
    worker.probe->Attach(*worker.probe_attribute);
    used = worker.probe_attribute.get();
  }
  worker.thread->Fork(used);
  worker.forked = true;
  worker.thread->WaitUntilReady();
}

int Agent::WaitForStopSignal(const SignalSet& watched) {
  for (;;) {
    SignalInfo info;
    const int signal = agent_thread_->Wait(watched, info);
    if (signal == SIGTSTP) {
      WriteLog(agent_thread_, LogLevel::kDebug, "Received Keyboard stop signal");
      continue;
    }
    WriteLog(agent_thread_, LogLevel::kDebug, "End: signal number: %d", signal);
    return signal;
  }
}

void Agent::StopWorkers() {
  stop_deadline_ = GetDeadline(ClockId::kMonotonicRaw, kGracePeriodMilliseconds);
  std::vector<SubThread*> threads;
  for (size_t number : kStopOrder) {
    if (number > workers_.size()) continue;
    Worker& worker = workers_[number - 1];
    if (worker.forked) threads.push_back(worker.thread.get());
  }
  // A stop may wait (the handler joins its helper threads, the server waits
  // for its calls), and what it waits for may be stuck in the log: the stops
  // run on a thread of their own, so that the agent thread keeps the grace
  // period whatever they wait for.
  stopper_done_ = std::make_shared<std::atomic<bool>>(false);
  stopper_ = std::thread(
      [threads, agent_thread = agent_thread_, deadline = stop_deadline_, done = stopper_done_] {
        CancelWorkers(threads, agent_thread, deadline);
        done->store(true);
      });
}

void Agent::WaitForWorkers() {
  while (!AllWorkersJoined() || !stopper_done_->load()) {
    if (GetCurrentTime(ClockId::kMonotonicRaw) > stop_deadline_) {
      // Left to the end of the process, with what it uses (the workers).
      if (!stopper_done_->load()) stopper_left_behind_ = true;
      stopper_.detach();
      // The last line, and only when the log is free: a worker left
      // behind may be stuck in it.
      TryWriteLog(agent_thread_, LogLevel::kInfo, "threads' grace period expired");
      return;
    }
    for (size_t number : kStopOrder) {
      Worker& worker = workers_[number - 1];
      if (!worker.forked || worker.joined || !worker.thread->TryJoin()) continue;
      worker.joined = true;
      WriteStopLog(agent_thread_, stop_deadline_, LogLevel::kInfo, "'%s' stopped",
                   worker.thread->name().c_str());
      if (worker.probe) {
        WriteStopLog(agent_thread_, stop_deadline_, LogLevel::kNotice,
                     "'%s' stack: %zu of %zu bytes used", worker.thread->name().c_str(),
                     worker.probe->used_bytes(), worker.probe->size());
      }
    }
    if (AllWorkersJoined() && stopper_done_->load()) break;
    GetSystem().Sleep(1);
  }
  stopper_.join();
}

bool Agent::AllWorkersJoined() const {
  for (const Worker& worker : workers_) {
    if (worker.forked && !worker.joined) return false;
  }
  return true;
}

}  // namespace tessaro_sensor_agent
