// The whole system as an end-to-end test runs it: the built database
// service, parent device simulator, agent and `tessaro-sensorctl monitor`,
// each a process of its own on one temporary service directory. The agent
// runs in its own PID namespace under tessaro-pid-namespace-init, so that a
// reboot request only gets recorded. Everything is stopped by pid when the
// object goes. One test thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database_service.grpc.pb.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/testing/namespaced_agent.h"
#include "end_to_end_tests/delivery_check.h"
#include "end_to_end_tests/program_process.h"
#include "end_to_end_tests/readings.h"

namespace tessaro_sensor_agent::end_to_end {

// Generous for a loaded machine; every wait ends as soon as its condition holds.
constexpr std::chrono::seconds kDeadline{30};

// Polls `condition` every 50 ms until it holds (true) or `timeout` passed.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kDeadline);

// Seconds since the epoch, as the simulator stamps its record.
double WallClockSeconds();

class GatewaySystem : private NoCopy {
 public:
  static constexpr char kPlatformSerialNumber[] = "NSX-E2E-000001";
  static constexpr char kMonitorName[] = "e2e-monitor";

  // `simulator_arguments` come after the link, the record file and the seed.
  explicit GatewaySystem(std::vector<std::string> simulator_arguments);
  ~GatewaySystem();

  // Starts the database service, the simulator, the agent and the monitor,
  // each once the one before is ready; empty when all came up, else what
  // did not.
  std::string Start();

  std::string Path(const std::string& name) const { return work_.Join(name); }
  std::string service_directory() const { return work_.Join("service"); }

  // Starts a new simulator once the last one has ended, with the same
  // options (and `extra_arguments` for this run only) and a record file and
  // log of its own.
  std::string RestartSimulator(const std::vector<std::string>& extra_arguments = {});
  // Starts the database service again once the last one has ended, on the
  // same database file; empty when it serves, else what did not.
  std::string RestartDatabase();
  // Starts a new agent once the last one has ended, and waits until the
  // monitor has registered with it; empty when it did, else what did not.
  std::string RestartAgent();

  // A power cut: the database service, the agent and the simulator killed
  // at once (SIGKILL), nothing of theirs cleaned up; the monitor, an
  // application, stays. The time of the cut (wall-clock seconds).
  double CutPower();
  // After CutPower: the database service, the simulator and the agent
  // started again in their order, until the monitor registered again;
  // empty when all came up, else what did not.
  std::string RestoreAfterPowerCut();

  NamespacedAgent& agent() { return *agent_; }
  ProgramProcess& simulator() { return simulator_; }
  ProgramProcess& monitor() { return monitor_; }
  ProgramProcess& database() { return database_; }

  // When the monitor had registered with the agent (wall-clock seconds).
  double monitor_registered_at() const { return monitor_registered_at_; }
  // Since when the monitor has been registered with the current agent.
  double monitor_registered_again_at() const { return monitor_registered_again_at_; }

  // What the simulators sent so far (the first one's first), and what the
  // monitor printed.
  std::vector<Reading> Sent() const;
  std::vector<Reading> Arrived() const { return ReadMonitorOutput(Path("monitor.out")); }
  // What the current simulator sent.
  std::vector<Reading> SentByCurrentSimulator() const {
    return ReadRecordFile(SimulatorPath(simulator_starts_, "readings.jsonl"));
  }

  // The current agent's and simulator's logs.
  std::string AgentLog() const { return ReadWholeFile(Path("agent.log")); }
  std::string SimulatorLog() const {
    return ReadWholeFile(SimulatorPath(simulator_starts_, "simulator.log"));
  }
  bool AgentLogHas(const std::string& text) const;
  bool SimulatorLogHas(const std::string& text) const;

  // Runs `tessaro-sensorctl --service-directory-path=... ARGUMENTS` to its end.
  ProgramResult Sensorctl(const std::vector<std::string>& arguments) const;

  std::unique_ptr<tessaro_sensor_grpc_service::DatabaseService::Stub> DatabaseStub() const;

  // CheckDeliveries on fresh reads of both sides, with readings of the last
  // second counted as on their way; losses that the agent logged for the
  // monitor are allowed.
  DeliveryCheck CheckDeliveriesNow(const std::vector<Correction>& corrections) const;
  // Repeats CheckDeliveriesNow until it finds nothing wrong and `enough`
  // holds for it, or `timeout` passed; the last check.
  DeliveryCheck WaitForDeliveries(const std::vector<Correction>& corrections,
                                  const std::function<bool(const DeliveryCheck&)>& enough = nullptr,
                                  std::chrono::milliseconds timeout = kDeadline) const;

  // The readings of one child device that the database service stored, as
  // `tessaro-sensorctl history --json` prints them (child detections and
  // adjustment values left out).
  std::vector<Reading> StoredReadings(const std::string& serial_number) const;
  // The monitor's readings of one child device that the database service
  // did not store although it stored a later one (it stores them in the
  // order it gets them), and whose loss for it the agent did not log.
  struct StorageCheck {
    std::vector<Reading> missing;
    long long stored_up_to = 0;  // the newest stored measuring time
  };
  StorageCheck CheckStored(const std::string& serial_number) const;

  // True for a reading that the agent's log reports as not delivered to the
  // sink `sink_name` (a late or cancelled notification, a full queue).
  static bool ReportedLost(const std::string& agent_log, const std::string& sink_name,
                           const Reading& reading);

  // The ends of the logs, for the message of a failed check.
  std::string Diagnostics() const;
  // Stops everything and moves the work directory (logs, records, database)
  // out of the way of its removal; its new path, or empty when that failed.
  std::string KeepFiles();

 private:
  // The file `name` of the simulator started `start`th (from 1).
  std::string SimulatorPath(int start, const std::string& name) const {
    return Path(std::to_string(start) + "-" + name);
  }

  void StopAll();
  std::string StartDatabase();
  std::string StartSimulator();
  std::string StartAgent();
  std::string StartMonitor();

  TemporaryDirectory work_;
  std::vector<std::string> simulator_arguments_;
  std::vector<std::string> extra_simulator_arguments_;  // the current run's only
  ProgramProcess database_;
  ProgramProcess simulator_;
  int simulator_starts_ = 0;
  std::unique_ptr<NamespacedAgent> agent_;
  ProgramProcess monitor_;
  double monitor_registered_at_ = 0.0;
  // From the end of an agent to the monitor's registration with the next
  // one, readings reach only the database service.
  double agent_ended_at_ = 0.0;
  double monitor_registered_again_at_ = 0.0;
};

}  // namespace tessaro_sensor_agent::end_to_end
