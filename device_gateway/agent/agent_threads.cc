// SubThread: the start handshake, the common top of every worker's body
// and the report of an unexpected termination.
#include "device_gateway/agent/agent_threads.h"

#include <cxxabi.h>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

SubThread::SubThread(std::string name, Pthread& agent_thread, int unexpected_termination_signal)
    : agent_thread_(agent_thread), unexpected_termination_signal_(unexpected_termination_signal) {
  // Named before it runs, so that the agent thread may read the name at
  // any time.
  set_name(std::move(name));
}

SubThread::~SubThread() = default;

void SubThread::WaitUntilReady() {
  std::unique_lock<std::mutex> lock(start_mutex_);
  start_condition_.wait(lock, [this] { return ready_; });
}

void SubThread::MarkReady() noexcept {
  std::lock_guard<std::mutex> lock(start_mutex_);
  ready_ = true;
  start_condition_.notify_all();
}

// A thread cancellation unwinds as a foreign exception without an object, so
// the catch of abi::__forced_unwind binds a reference to null by design.
__attribute__((no_sanitize("null"))) void SubThread::DoExecute() {
  try {
    ExportName();
    Work();
  } catch (abi::__forced_unwind&) {
    WriteLogForcedUnwind(this, LogLevel::kInfo, location());
    throw;
  } catch (const ShutdownDone& e) {
    WriteLog(this, LogLevel::kDebug, e, location());
  } catch (const TestDone& e) {
    if (test_done_stops_agent_) {
      WriteLog(this, LogLevel::kNotice, "%s", e.what());
      try {
        agent_thread_.Kill(StandardSignal::kTerm);
      } catch (const std::exception& kill_error) {
        WriteLog(this, LogLevel::kCrit, kill_error, location());
      }
    } else {
      WriteLog(this, LogLevel::kErr, e, location());
      ReportUnexpectedTermination();
    }
  } catch (const std::exception& e) {
    WriteLog(this, LogLevel::kErr, e, location());
    ReportUnexpectedTermination();
  } catch (...) {
    WriteLogUnknownException(this, LogLevel::kCrit, location());
    ReportUnexpectedTermination();
  }
  // A worker that failed before it was ready must not leave the agent
  // waiting for it.
  MarkReady();
}

void SubThread::ReportUnexpectedTermination() {
  unexpected_termination_.store(true);  // sequentially consistent: a full barrier
  try {
    agent_thread_.Kill(unexpected_termination_signal_);
  } catch (const std::exception& e) {
    WriteLog(this, LogLevel::kCrit, e, location());
  }
}

}  // namespace tessaro_sensor_agent
