// ParentDeviceSimulator: the simulator's single-threaded event loop. It
// owns the pseudo-terminal, the port, the conversation, the scheduler, the
// network and the session, and it waits with poll on the terminal and on a
// signal descriptor: lines from the agent go to the conversation, due timers
// run, queued bytes go out. It notices the agent opening and closing the
// line (an agent restart is survived: the next opening starts a new
// connection), and it applies the run-wide faults: a restart of the parent
// device, silence, test-firmware output. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "device_gateway/platform/no_copy.h"
#include "parent_device_sim/conversation.h"
#include "parent_device_sim/fault_injector.h"
#include "parent_device_sim/line_assembler.h"
#include "parent_device_sim/network_traffic.h"
#include "parent_device_sim/parent_session.h"
#include "parent_device_sim/pseudo_terminal.h"
#include "parent_device_sim/reading_sender.h"
#include "parent_device_sim/record_writer.h"
#include "parent_device_sim/scheduler.h"
#include "parent_device_sim/sim_clock.h"
#include "parent_device_sim/simulator_options.h"
#include "parent_device_sim/simulator_port.h"
#include "parent_device_sim/test_firmware_console.h"

namespace tessaro_sensor_agent::parent_device_sim {

class ParentDeviceSimulator : private NoCopy {
 public:
  // Opens the pseudo-terminal, places the link and opens the record file.
  // Throws std::system_error or std::runtime_error.
  explicit ParentDeviceSimulator(const SimulatorOptions& options);

  const std::string& slave_path() const { return terminal_.slave_path(); }

  // Runs until the duration has passed or `signal_fd` (a signal descriptor
  // of the stop signals) becomes readable.
  void Run(int signal_fd);

 private:
  // Longest wait while nobody has the line open: the hang-up cannot be
  // waited for, so the line is looked at this often.
  static constexpr int64_t kDisconnectedPollMs = 50;
  // Bytes kept for an agent that does not read; beyond, output is dropped.
  static constexpr std::size_t kMostPendingOutput = 1 << 20;

  void CheckConnection(int64_t now);
  void ApplyRunFaults(int64_t now);
  void Step(int64_t now);
  int WaitTimeout(int64_t now) const;
  void ReadFromAgent(int64_t now);
  void WriteToAgent();
  void LogSummary() const;

  SimulatorOptions options_;
  SimClock clock_;
  PseudoTerminal terminal_;
  std::unique_ptr<RecordWriter> record_;
  FaultInjector faults_;
  SimulatorPort port_;
  LineAssembler assembler_;
  Conversation conversation_;
  Scheduler scheduler_;
  ReadingSender sender_;
  NetworkTraffic network_;
  ParentSession session_;
  TestFirmwareConsole console_;

  bool connected_ = false;
  bool silent_ = false;
  bool restart_done_ = false;
  int64_t next_console_line_ = 0;
  unsigned long lines_received_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
