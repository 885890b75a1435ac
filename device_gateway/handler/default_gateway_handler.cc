// DefaultGatewayHandler: creation, the run loop, one connection (DoRun),
// Shutdown and ClearState. The message operations are in
// default_gateway_handler_parent.cc and default_gateway_handler_children.cc.
#include "device_gateway/handler/default_gateway_handler.h"

#include <utility>

#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/process/reboot_request.h"

namespace tessaro_sensor_agent {

using gateway_protocol::DummyGatewayTtyIOPort;
using gateway_protocol::GatewayEndpoint;
using gateway_protocol::GatewayTtyIOPort;

namespace {

void SleepSeconds(unsigned int seconds) {
  GetSystem().Sleep(ClockId::kMonotonic, false, TimeSpec{static_cast<int64_t>(seconds), 0});
}

// Runs `step` with cancellation disabled and logs what it throws: for the
// clean-up that must not be cut short.
template <typename Step>
void RunCleanUp(const char* what, Step&& step) noexcept {
  System& system = GetSystem();
  const bool cancel_enabled = system.SetCancelState(false);
  try {
    step();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "%s failed: %s", what, e.what());
  }
  system.SetCancelState(cancel_enabled);
}

}  // namespace

std::shared_ptr<GatewayHandler> DefaultGatewayHandler::Create() {
  return std::make_shared<DefaultGatewayHandler>();
}

DefaultGatewayHandler::DefaultGatewayHandler() { connection_mutex_.Init(); }

DefaultGatewayHandler::~DefaultGatewayHandler() {
  // The helpers first: the interrupt thread drives the port.
  watchdog_thread_.reset();
  interrupt_thread_.reset();
  if (port_ != nullptr) RunCleanUp("closing the port", [this] { port_->Close(); });
}

void DefaultGatewayHandler::Init(const toml::Value&) {
  if (use_dummy_device()) {
    port_ = std::make_shared<DummyGatewayTtyIOPort>();
  } else {
    port_ = std::make_shared<GatewayTtyIOPort>();
  }
}

void DefaultGatewayHandler::Run() {
  if (port_ == nullptr) {
    throw std::logic_error(
        "virtual void tessaro_sensor_agent::DefaultGatewayHandler::Run(): "
        "not initialized");
  }
  {
    PthreadMutexGuard guard(connection_mutex_);
    run_active_ = true;
  }
  // Whatever ends the run (return, exception, cancellation) passes here.
  struct RunEnd {
    DefaultGatewayHandler& handler;
    ~RunEnd() { handler.EndRun(); }
  } run_end{*this};
  for (;;) {
    try {
      DoRun();
      return;
    } catch (const gateway_protocol::Error& e) {
      Count(health_counters().link.protocol_errors);
      WriteLog(LogLevel::kCrit, "gateway protocol error: '%s'", e.what());
      Count(health_counters().link.reboot_requests);
      RequestSystemRebootForever();
    } catch (const gateway_protocol::ParentDeviceHangUp&) {
      Count(health_counters().link.hang_ups);
      WriteLog(LogLevel::kWarning, "parent device hung up");
    }
    ClearState();
    WriteLog(LogLevel::kWarning, "reconnect to the parent device");
  }
}

void DefaultGatewayHandler::DoRun() {
  WriteLog(LogLevel::kDebug, "Start");
  OpenPort();
  StartHelperThreads();
  std::unique_ptr<GatewayEndpoint> endpoint;
  Negotiate(endpoint);
  Count(health_counters().link.connections);
  endpoint->Run(*port_, *this);
}

void DefaultGatewayHandler::OpenPort() {
  port_->set_omit_power_on_sequence(omit_device_power_on_sequence());
  port_->set_verbose(verbose());
  port_->set_counters(std::shared_ptr<gateway_protocol::LinkCounters>(shared_health_counters(),
                                                                      &health_counters().link));
  port_->Open(device_file_path());
  port_->set_test_firmware_check(true);
}

void DefaultGatewayHandler::StartHelperThreads() {
  auto interrupt_thread =
      std::make_unique<GatewayTtyIOPortInterruptThread>(child_device_set(), port_);
  auto watchdog_thread =
      std::make_unique<GatewayWatchdogTimerThread>(std::shared_ptr<gateway_protocol::LinkCounters>(
          shared_health_counters(), &health_counters().link));
  PthreadAttribute watchdog_attribute;
  watchdog_attribute.set_stack_size(GatewayWatchdogTimerThread::kStackSize);
  PthreadMutexGuard guard(connection_mutex_);
  // Replacing a thread of an earlier run stops it.
  interrupt_thread_ = std::move(interrupt_thread);
  interrupt_thread_->Start(nullptr);
  watchdog_thread_ = std::move(watchdog_thread);
  watchdog_thread_->Start(&watchdog_attribute);
}

void DefaultGatewayHandler::Negotiate(std::unique_ptr<GatewayEndpoint>& endpoint) {
  try {
    endpoint = NegotiateDespiteDamage();
  } catch (const gateway_protocol::TestFirmwareError& e) {
    // Nothing can be served; the gateway thread stays here until it is
    // cancelled.
    for (;;) {
      WriteLog(LogLevel::kNotice, "test firmware is installed to the parent device: '%s'",
               e.what());
      SleepSeconds(kTestFirmwareSleepSeconds);
    }
  }
  if (endpoint == nullptr) throw std::runtime_error("gateway protocol negotiation failed");
}

// A first line damaged on the way (the line is noisy while the parent
// device powers up: a wrong CRC, a character that is no hexadecimal digit,
// a stub of a line) is not the parent device's fault: it sends its
// information again when no reply comes, so the connection waits for it
// instead of ending the gateway thread. A device whose every line is damaged
// (a wrong line speed, foreign firmware) is not waited for forever: the
// watchdog is not armed before the first time request, so nothing else
// would ever end the wait.
std::unique_ptr<GatewayEndpoint> DefaultGatewayHandler::NegotiateDespiteDamage() {
  const TimeSpec give_up_at = GetDeadline(ClockId::kMonotonic, kDamagedFirstLineSeconds * 1000LL);
  for (unsigned int damaged = 1;; ++damaged) {
    try {
      return gateway_protocol::Negotiate(*port_, *this);
    } catch (const gateway_protocol::CrcError& e) {
      if (!WaitOutDamagedFirstLine(damaged, give_up_at, e.what())) throw;
    } catch (const gateway_protocol::MalformedLineError& e) {
      if (!WaitOutDamagedFirstLine(damaged, give_up_at, e.what())) throw;
    }
  }
}

bool DefaultGatewayHandler::WaitOutDamagedFirstLine(unsigned int damaged,
                                                    const TimeSpec& give_up_at, const char* what) {
  WriteLog(LogLevel::kWarning, "crc-error(%ld): %s", static_cast<long>(__LINE__), what);
  if (damaged < kMaxDamagedFirstLines && GetCurrentTime(ClockId::kMonotonic) < give_up_at) {
    return true;
  }
  WriteLog(LogLevel::kErr, "no sound first line from the parent device: %u damaged lines", damaged);
  return false;
}

void DefaultGatewayHandler::Shutdown() {
  shutdown_requested_.store(true);
  PthreadMutexGuard guard(connection_mutex_);
  if (watchdog_thread_ != nullptr) watchdog_thread_->Stop();
  if (interrupt_thread_ != nullptr) {
    // Only a running conversation can carry the announcement.
    if (run_active_ && initialization_sequence_ended_.load()) {
      interrupt_thread_->RequestInterrupt();
      SleepSeconds(kShutdownAnnouncementSeconds);
    }
    interrupt_thread_->Stop();
  }
  if (run_active_) {
    // The gateway thread may be waiting in the port's read: closing the
    // descriptor under it could let a new file take its number. Run closes
    // the port as it ends.
    close_port_when_run_ends_ = true;
  } else {
    ClosePort();
  }
}

void DefaultGatewayHandler::ClearState() {
  {
    PthreadMutexGuard guard(connection_mutex_);
    StopHelperThreads();
    watchdog_thread_.reset();
    interrupt_thread_.reset();
    ClosePort();
  }
  parent_information_received_ = false;
  initialization_sequence_ended_.store(false);
  shutdown_requested_.store(false);
  last_sensor_data_sequence_ = -1;
  online_accumulator_.clear();
  offline_accumulator_.clear();
  requested_children_.clear();
}

void DefaultGatewayHandler::EndRun() noexcept {
  RunCleanUp("ending the run", [this] {
    PthreadMutexGuard guard(connection_mutex_);
    run_active_ = false;
    // The interrupt thread looks at the child device set, which its owner
    // may destroy once Run has ended; with no run it has nothing to
    // announce anyway. The watchdog goes on until Shutdown.
    if (interrupt_thread_ != nullptr) interrupt_thread_->Stop();
    if (!close_port_when_run_ends_) return;
    StopHelperThreads();
    ClosePort();
  });
}

void DefaultGatewayHandler::StopHelperThreads() {
  if (watchdog_thread_ != nullptr) watchdog_thread_->Stop();
  if (interrupt_thread_ != nullptr) interrupt_thread_->Stop();
}

void DefaultGatewayHandler::ClosePort() {
  if (port_ != nullptr) port_->Close();
}

void DefaultGatewayHandler::InitializationSequenceStarted() {
  initialization_sequence_ended_.store(false);
  requested_children_.clear();
}

void DefaultGatewayHandler::InitializationSequenceEnded() {
  initialization_sequence_ended_.store(true);
  if (port_ != nullptr) port_->set_test_firmware_check(false);
  if (interrupt_thread_ != nullptr) interrupt_thread_->MarkIdle();
}

}  // namespace tessaro_sensor_agent
