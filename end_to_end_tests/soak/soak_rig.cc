/*
 * Brings up a gateway with its sinks, restarts single programs while the run goes on, and reads
 * back what their runs wrote. The system, broker, subscriber, bridge and second monitor start in
 * that order, and the first problem, returned as a non-empty string, ends the sequence. Counters
 * number the runs of the restarted programs: the restarts build file names from them, and the
 * collecting methods loop over the same numbers to find the files again, so names and loop bounds
 * must change together. `Start` has to come before any restart.
 */
#include "end_to_end_tests/soak/soak_rig.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

// The broker keys a persistent session by client id, so this must stay the same for the whole run;
// `Start` also looks for it in the broker's log.
constexpr char kSubscriberId[] = "soak-subscriber";
constexpr std::chrono::seconds kStopDeadline{20};

// A stream writes 30.0 as "30" where std::to_string would give "30.000000". It keeps six
// significant digits, so 123.4567 is passed on as 123.457.
std::vector<std::string> SimulatorArguments(double speed) {
  std::ostringstream text;
  text << speed;
  return {"--children=64", "--speed=" + text.str()};
}

bool FileHas(const std::string& path, const std::string& text) {
  return ReadWholeFile(path).find(text) != std::string::npos;
}

}  // namespace

// `broker_` and `bridge_` take their directory from `system_`, so `system_` must stay declared
// before them in the class.
SoakRig::SoakRig(double speed)
    : system_(SimulatorArguments(speed)), broker_(system_.Path("")), bridge_(system_.Path("")) {}

SoakRig::~SoakRig() { Finish(false); }

std::string SoakRig::Start() {
  std::string problem = system_.Start();
  if (!problem.empty()) return problem;
  problem = broker_.Start();
  if (!problem.empty()) return "the broker: " + problem;
  // A persistent session at QoS 1: the broker keeps what comes for the
  // subscriber while it is away, and across a restart of the broker.
  std::vector<std::string> arguments = broker_.ClientArguments();
  arguments.insert(arguments.end(), {"-v", "-q", "1", "-c", "-i", kSubscriberId, "-t",
                                     std::string(BridgeUnderTest::kTopicPrefix) + "/#"});
  subscriber_.Start("/usr/bin/mosquitto_sub", arguments, system_.Path("subscriber.out"),
                    system_.Path("subscriber.err"), false);
  // The bridge may publish only after this: a broker keeps messages for a session it knows, and
  // this session begins with the first connection. The " (" after the id keeps a longer id from
  // matching.
  if (!WaitUntil([&] {
        return broker_.Log().find(std::string(" as ") + kSubscriberId + " (") != std::string::npos;
      })) {
    return "the subscriber did not connect";
  }
  problem = StartBridge();
  // Taken after the bridge registered, since readings get to the broker only through it.
  broker_from_ = WallClockSeconds();
  if (!problem.empty()) return problem;
  problem = StartSecondMonitor();
  second_monitor_from_ = WallClockSeconds();
  return problem;
}

std::string SoakRig::StartSecondMonitor() {
  // A new number for each start gives each run its own files, so the wait below cannot be
  // satisfied by the registration line of an earlier run.
  const std::string name = "monitor2-" + std::to_string(++second_monitor_starts_);
  second_monitor_ = std::make_unique<ProgramProcess>();
  second_monitor_->Start(
      BuiltProgramPath("sensorctl/tessaro-sensorctl"),
      {"--service-directory-path=" + system_.service_directory(), "monitor", "--json",
       std::string("--name=") + kSecondMonitorName, "--retry-interval=1"},
      system_.Path(name + ".out"), system_.Path(name + ".err"));
  // The wait also ends when the process does, so a monitor that fails at once does not cost the
  // full timeout. The check of `running()` after it tells the two outcomes apart.
  if (!WaitUntil([&] {
        return FileHas(system_.Path(name + ".err"), "registered with the agent") ||
               !second_monitor_->running();
      })) {
    return "the second monitor did not register";
  }
  return second_monitor_->running() ? "" : "the second monitor ended at start";
}

std::string SoakRig::RestartSecondMonitor() {
  if (second_monitor_->running()) return "the second monitor still runs";
  return StartSecondMonitor();
}

std::string SoakRig::StartBridge() {
  // Counted before the attempt, so a failed start uses up a number too and its log gets a name of
  // its own at the next restart.
  ++bridge_starts_;
  const std::string problem = bridge_.Start(system_.service_directory(), broker_, {});
  if (!problem.empty()) return problem;
  if (!WaitUntil([&] { return bridge_.LogHas("registered as sensor data sink 'mqtt-bridge'"); })) {
    return "the bridge did not register with the agent";
  }
  return "";
}

std::string SoakRig::RestartBridge() {
  if (bridge_.process().running()) return "the bridge still runs";
  // Each start of the bridge begins a new log.
  const std::string kept = system_.Path("bridge-" + std::to_string(bridge_starts_) + ".log");
  // Has to happen before `StartBridge`, which counts up. At the first restart the counter is 1:
  // the old log becomes bridge-1.log and the new run is number 2.
  std::rename(system_.Path("bridge.log").c_str(), kept.c_str());
  return StartBridge();
}

std::string SoakRig::RestartDatabase() {
  // The counter begins at 1 and is raised after its use: the first restart keeps database-1.log
  // and leaves the counter at 2, so `LogFiles` lists number 1 and then the current database.log.
  const std::string kept = system_.Path("database-" + std::to_string(database_starts_++) + ".log");
  std::rename(system_.Path("database.log").c_str(), kept.c_str());
  return system_.RestartDatabase();
}

std::string SoakRig::RestartSimulator(const std::vector<std::string>& extra_arguments,
                                      std::string* note, std::vector<AllowedGap>* gaps) {
  // What the agent took before its serial device went, it must deliver.
  const double stopped_at = WallClockSeconds();
  // `stopped_at` is read before this stop, so the gap also covers readings sent while the
  // simulator shuts down.
  system_.simulator().Stop(kStopDeadline);
  const int agent_status = system_.agent().Wait(std::chrono::milliseconds(kStopDeadline).count());
  ++simulator_starts_;
  // The simulator comes back before the agent, which needs the new serial device to run.
  std::string problem = system_.RestartSimulator(extra_arguments);
  // With status -1 no agent is started, and `note` and `gaps` stay as they were.
  if (!problem.empty() || agent_status == -1) return problem;
  *note = "the agent ended with status " + std::to_string(agent_status) +
          " when its serial device went away; started again, as its supervisor would";
  return RestartAgent(stopped_at, gaps);
}

std::string SoakRig::RestartAgent(double agent_gone_at, std::vector<AllowedGap>* gaps) {
  // The new agent truncates the log.
  std::ofstream(system_.Path("agent-run-" + std::to_string(agent_starts_++) + ".log"))
      << system_.AgentLog();
  const std::string problem = system_.RestartAgent();
  if (!problem.empty()) return problem;
  // Until a sink registered with the new agent, readings do not reach it.
  const std::pair<Place, std::string> sinks[] = {
      {Place::kFirstMonitor, GatewaySystem::kMonitorName},
      {Place::kSecondMonitor, kSecondMonitorName},
      {Place::kDatabase, kDatabaseSinkName},
      {Place::kBroker, BridgeUnderTest::kSinkName}};
  // The sinks are awaited one after the other, so a gap can last longer than its own sink needed.
  // If the agent went at 100 and the first monitor is seen at 103, its gap is 100 to 104, and the
  // sinks after it end no earlier, even if they registered sooner. When one fails, the gaps of
  // those before it are already added.
  for (const auto& [place, name] : sinks) {
    const std::string registered = "registered '" + name + "'";
    // Relies on the log holding the new agent's lines alone; an old registration would end the
    // wait too early.
    if (!WaitUntil([&] { return system_.AgentLogHas(registered); })) {
      return "'" + name + "' did not register with the restarted agent";
    }
    gaps->push_back({place, agent_gone_at, WallClockSeconds() + 1.0, "agent restarted"});
  }
  return "";
}

std::string SoakRig::AgentLogs() const {
  std::string logs;
  // Stops below `agent_starts_` because the current run has no numbered copy yet; its log is added
  // last, which keeps the order of time.
  for (int start = 1; start < agent_starts_; ++start) {
    logs += ReadWholeFile(system_.Path("agent-run-" + std::to_string(start) + ".log"));
  }
  return logs + system_.AgentLog();
}

std::vector<Reading> SoakRig::SecondMonitorArrived() const {
  std::vector<Reading> arrived;
  // Includes the current run, unlike the loop in `AgentLogs`: this monitor writes to a numbered
  // file from its start.
  for (int start = 1; start <= second_monitor_starts_; ++start) {
    std::vector<Reading> more =
        ReadMonitorOutput(system_.Path("monitor2-" + std::to_string(start) + ".out"));
    arrived.insert(arrived.end(), more.begin(), more.end());
  }
  return arrived;
}

std::string SoakRig::TopicRoot() const {
  return std::string(BridgeUnderTest::kTopicPrefix) + "/" + GatewaySystem::kPlatformSerialNumber +
         "/";
}

std::vector<Reading> SoakRig::Published(std::string* problem) const {
  return PublishedReadings(ReadSubscriberOutput(system_.Path("subscriber.out")), TopicRoot(),
                           problem);
}

// Built from the counters alone, without a look at the disk. Agent, database service and bridge
// write to a fixed name and get a number when replaced, hence `<` and the fixed name after the
// loop; simulator and second monitor have numbered files from the start, hence `<=`.
std::vector<LogFile> SoakRig::LogFiles() const {
  std::vector<LogFile> files;
  for (int start = 1; start < agent_starts_; ++start) {
    files.push_back({"agent", system_.Path("agent-run-" + std::to_string(start) + ".log")});
  }
  files.push_back({"agent", system_.Path("agent.log")});
  for (int start = 1; start < database_starts_; ++start) {
    files.push_back(
        {"database service", system_.Path("database-" + std::to_string(start) + ".log")});
  }
  files.push_back({"database service", system_.Path("database.log")});
  for (int start = 1; start <= simulator_starts_; ++start) {
    files.push_back({"simulator", system_.Path(std::to_string(start) + "-simulator.log")});
  }
  for (int start = 1; start < bridge_starts_; ++start) {
    files.push_back({"bridge", system_.Path("bridge-" + std::to_string(start) + ".log")});
  }
  files.push_back({"bridge", system_.Path("bridge.log")});
  files.push_back({"monitor 1", system_.Path("monitor.err")});
  for (int start = 1; start <= second_monitor_starts_; ++start) {
    files.push_back({"monitor 2", system_.Path("monitor2-" + std::to_string(start) + ".err")});
  }
  return files;
}

// A pid of -1 marks a program that is not running, or a second monitor not created yet. The
// broker's pid is passed on as `broker_` gives it.
std::vector<RunningProgram> SoakRig::Programs() {
  const auto pid_of = [](ProgramProcess& process) {
    return process.running() ? process.pid() : -1;
  };
  return {{"database service", pid_of(system_.database())},
          {"simulator", pid_of(system_.simulator())},
          {"agent", system_.agent().running() ? system_.agent().agent_pid() : -1},
          {"monitor 1", pid_of(system_.monitor())},
          {"monitor 2", second_monitor_ ? pid_of(*second_monitor_) : -1},
          {"bridge", pid_of(bridge_.process())},
          {"broker", broker_.pid()},
          {"subscriber", pid_of(subscriber_)}};
}

// The destructor calls this again after an explicit call, and also after a `Start` that failed
// halfway, so each step must bear being repeated or having nothing to stop. `keep` false deletes
// nothing here; it only leaves out `KeepFiles`.
std::string SoakRig::Finish(bool keep) {
  // The bridge first: it unregisters while the agent still runs.
  bridge_.process().Stop(kStopDeadline);
  if (second_monitor_) second_monitor_->Stop(kStopDeadline);
  subscriber_.Stop(kStopDeadline);
  broker_.Stop();
  return keep ? system_.KeepFiles() : "";
}

}  // namespace tessaro_sensor_agent::end_to_end::soak
