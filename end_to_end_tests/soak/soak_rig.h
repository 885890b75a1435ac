// The whole gateway as the soak runs it: GatewaySystem (database service,
// simulator with 64 child devices, agent in its own PID namespace, the
// first monitor), a Mosquitto broker with a subscriber on a persistent
// session, the MQTT bridge, and a second monitor. Programs that a fault
// restarts keep the files of each run apart (a numbered log per run), so
// that the report sees every reading and log line. One thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/gateway_system.h"
#include "end_to_end_tests/mosquitto_broker.h"
#include "end_to_end_tests/program_process.h"

namespace tessaro_sensor_agent::end_to_end::soak {

constexpr char kSecondMonitorName[] = "soak-monitor-2";
constexpr char kDatabaseSinkName[] = "database-manager";

// Where readings arrive, as the report names them.
enum class Place { kFirstMonitor, kSecondMonitor, kDatabase, kBroker };

// Readings sent from `from` to `to` (wall-clock seconds) may be missing at
// `place`: its program was down or hung then.
struct AllowedGap {
  Place place;
  double from = 0.0;
  double to = 0.0;
  std::string cause;
};

// A log file of one program, and the program's name in the report.
struct LogFile {
  std::string program;
  std::string path;
};

// A program's process id now, by its name in the report.
struct RunningProgram {
  std::string program;
  pid_t pid = -1;
};

class SoakRig : private NoCopy {
 public:
  explicit SoakRig(double speed);
  ~SoakRig();

  // Starts everything, each once the one before is ready; empty when all
  // came up, else what did not.
  std::string Start();

  GatewaySystem& system() { return system_; }
  const GatewaySystem& system() const { return system_; }
  MosquittoBroker& broker() { return broker_; }
  BridgeUnderTest& bridge() { return bridge_; }
  ProgramProcess& second_monitor() { return *second_monitor_; }

  // Kills nothing; starts a new second monitor once the last one ended,
  // and waits until it registered.
  std::string RestartSecondMonitor();
  // Starts the bridge again once the last one ended (its last log kept),
  // and waits until it registered with the agent.
  std::string RestartBridge();
  // Starts the database service again once the last one ended (its last
  // log kept).
  std::string RestartDatabase();
  // Stops the simulator (SIGTERM) and starts a new one with
  // `extra_arguments`. The agent ends when its serial device goes (status
  // 4, for its supervisor to start it again): the rig then plays the
  // supervisor and starts it again, `note` says so, and `gaps` get the
  // span until each sink registered with the new agent.
  std::string RestartSimulator(const std::vector<std::string>& extra_arguments, std::string* note,
                               std::vector<AllowedGap>* gaps);
  // The logs of every agent so far, the first one's first.
  std::string AgentLogs() const;

  // When each place started to take readings (wall-clock seconds).
  double first_monitor_from() const { return system_.monitor_registered_at(); }
  double second_monitor_from() const { return second_monitor_from_; }
  double broker_from() const { return broker_from_; }

  // What arrived at each place so far.
  std::vector<Reading> SecondMonitorArrived() const;
  std::vector<Reading> Published(std::string* problem) const;

  std::vector<LogFile> LogFiles() const;
  std::vector<RunningProgram> Programs();

  // Stops everything; with `keep` the work directory stays, its path
  // returned.
  std::string Finish(bool keep);

 private:
  std::string StartSecondMonitor();
  std::string StartBridge();
  std::string RestartAgent(double agent_gone_at, std::vector<AllowedGap>* gaps);
  std::string TopicRoot() const;

  GatewaySystem system_;
  MosquittoBroker broker_;
  BridgeUnderTest bridge_;
  ProgramProcess subscriber_;
  std::unique_ptr<ProgramProcess> second_monitor_;
  int second_monitor_starts_ = 0;
  int bridge_starts_ = 0;
  int database_starts_ = 1;
  int simulator_starts_ = 1;
  int agent_starts_ = 1;
  double second_monitor_from_ = 0.0;
  double broker_from_ = 0.0;
};

}  // namespace tessaro_sensor_agent::end_to_end::soak
