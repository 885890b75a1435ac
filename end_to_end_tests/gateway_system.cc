/*
 * Runs a database service, a device simulator, an agent and a monitor as processes on one
 * temporary directory and checks what passed between them. Start brings them up in that order,
 * each step waiting for a sign of readiness (a socket, a link, a line of output) before the next
 * begins. The checks compare the simulators' record files, the monitor's output and the stored
 * history, and look up excused losses in the agent's logs. Registrations and agent restarts leave
 * wall-clock times in the object, which CheckDeliveriesNow turns into the gaps it allows.
 */
#include "end_to_end_tests/gateway_system.h"

#include <grpcpp/create_channel.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "end_to_end_tests/reported_losses.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

constexpr std::chrono::seconds kStopDeadline{20};

// A path that does not exist yet gives false like any other failure of stat, which suits the
// polling callers.
bool IsSocket(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The dots come on top of the length: a text of 3001 bytes gives 3003. The cut may fall inside a
// line.
std::string Tail(const std::string& text, size_t length = 3000) {
  return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
// The steady clock keeps the wait unaffected by changes to the system time. A slow condition can
// overrun the timeout, as it is not interrupted.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Uses the system clock, not the steady one, because the results are compared with the times in
// the simulator's record.
double WallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// agent_ is built from work_.path(), which relies on work_ being declared before agent_ in the
// class.
GatewaySystem::GatewaySystem(std::vector<std::string> simulator_arguments)
    : simulator_arguments_(std::move(simulator_arguments)),
      agent_(std::make_unique<NamespacedAgent>(work_.path())) {}

GatewaySystem::~GatewaySystem() { StopAll(); }

// Runs twice after KeepFiles, the second time from the destructor, when agent_ is already null and
// the reset does nothing. Once this has run, methods that dereference agent_ must not be called.
void GatewaySystem::StopAll() {
  // The reverse order of the start, each by its own pid.
  monitor_.Stop(kStopDeadline);
  agent_.reset();  // kills a namespace still running
  simulator_.Stop(kStopDeadline);
  database_.Stop(kStopDeadline);
}

std::string GatewaySystem::KeepFiles() {
  // The programs are stopped first so that they no longer write into the directory while it is
  // moved.
  StopAll();
  const std::string kept = work_.path() + "-kept";
  return rename(work_.path().c_str(), kept.c_str()) == 0 ? kept : "";
}

std::string GatewaySystem::Start() {
  if (work_.path().empty()) return "no temporary directory";
  if (mkdir(service_directory().c_str(), 0700) != 0) return "no service directory";
  // The order matters: the agent opens the link the simulator makes, and the monitor registers
  // with the agent. The first failure ends the loop, and programs already started stay up until
  // StopAll.
  for (auto step : {&GatewaySystem::StartDatabase, &GatewaySystem::StartSimulator,
                    &GatewaySystem::StartAgent, &GatewaySystem::StartMonitor}) {
    const std::string problem = (this->*step)();
    if (!problem.empty()) return problem + "\n" + Diagnostics();
  }
  return "";
}

std::string GatewaySystem::StartDatabase() {
  database_.Start(BuiltProgramPath("database_service/tessaro-database-service"),
                  {"--no-daemon", "--service-directory-path=" + service_directory(),
                   "--database-file-path=" + Path("database.sqlite3"),
                   "--log-file-path=" + Path("database.log"), "--log-level=info"},
                  Path("database.out"), Path("database.err"));
  const std::string socket = service_directory() + "/database-service/__SERVICE__";
  // Also ends when the process has ended, so a crash at start is seen at once instead of after the
  // whole deadline; running() below then tells the two outcomes apart. The simulator, agent and
  // monitor are awaited the same way.
  if (!WaitUntil([&] { return IsSocket(socket) || !database_.running(); })) {
    return "the database service did not start";
  }
  return database_.running() ? "" : "the database service ended at start";
}

std::string GatewaySystem::StartSimulator() {
  // Counted before the files are named, so the first run writes 1-readings.jsonl and the second
  // 2-readings.jsonl. Sent relies on this numbering to find the records of all runs.
  const int start = ++simulator_starts_;
  std::vector<std::string> arguments = {
      "--link=" + Path("ttySIM"), "--record=" + SimulatorPath(start, "readings.jsonl"), "--seed=7"};
  arguments.insert(arguments.end(), simulator_arguments_.begin(), simulator_arguments_.end());
  arguments.insert(arguments.end(), extra_simulator_arguments_.begin(),
                   extra_simulator_arguments_.end());
  simulator_.Start(BuiltProgramPath("parent_device_sim/tessaro-parent-device-sim"), arguments,
                   SimulatorPath(start, "simulator.out"), SimulatorPath(start, "simulator.log"));
  if (!WaitUntil([&] { return Exists(Path("ttySIM")) || !simulator_.running(); })) {
    return "the simulator did not start";
  }
  return simulator_.running() ? "" : "the simulator ended at start";
}

std::string GatewaySystem::StartAgent() {
  // The device path is the link that StartSimulator passed to the simulator.
  const bool started = agent_->Start(
      {"--no-daemon", "--use-dummy-device", "--device-file-path=" + Path("ttySIM"),
       "--service-directory-path=" + service_directory(), "--log-file-path=" + Path("agent.log"),
       "--log-level=info", std::string("--platform-serial-number=") + kPlatformSerialNumber});
  if (!started) return "the agent's PID namespace did not start";
  const std::string socket = service_directory() + "/sensor-data-source/__SERVICE__";
  if (!WaitUntil([&] { return IsSocket(socket) || !agent_->running(); })) {
    return "the agent did not start serving";
  }
  return agent_->running() ? "" : "the agent ended at start";
}

std::string GatewaySystem::StartMonitor() {
  monitor_.Start(BuiltProgramPath("sensorctl/tessaro-sensorctl"),
                 {"--service-directory-path=" + service_directory(), "monitor", "--json",
                  std::string("--name=") + kMonitorName, "--features=logger-data,child-detection",
                  "--retry-interval=1"},
                 Path("monitor.out"), Path("monitor.err"));
  const bool registered = WaitUntil([&] {
    return ReadWholeFile(Path("monitor.err")).find("registered with the agent") !=
               std::string::npos ||
           !monitor_.running();
  });
  // Taken after the wait, so it can be slightly later than the registration itself. That does no
  // harm in CheckChild: a reading from the time between is paired if it arrived and excused if it
  // is missing at the start.
  monitor_registered_at_ = WallClockSeconds();
  if (!registered) return "the monitor did not register";
  return monitor_.running() ? "" : "the monitor ended at start";
}

// Records are joined in the order of the starts, because CheckChild expects each child's readings
// in the order sent.
std::vector<Reading> GatewaySystem::Sent() const {
  std::vector<Reading> sent;
  for (int start = 1; start <= simulator_starts_; ++start) {
    std::vector<Reading> more = ReadRecordFile(SimulatorPath(start, "readings.jsonl"));
    sent.insert(sent.end(), more.begin(), more.end());
  }
  return sent;
}

std::string GatewaySystem::RestartSimulator(const std::vector<std::string>& extra_arguments) {
  if (simulator_.running()) return "the simulator still runs";
  // StartSimulator takes no parameters and reads this member, so it has to be set before the call.
  extra_simulator_arguments_ = extra_arguments;
  std::string problem = StartSimulator();
  extra_simulator_arguments_.clear();  // a restart after a power cut runs without
  return problem;
}

std::string GatewaySystem::RestartDatabase() {
  if (database_.running()) return "the database service still runs";
  return StartDatabase();
}

std::string GatewaySystem::RestartAgent() {
  if (agent_->running()) return "the agent still runs";
  // The start of the span in which the monitor had no agent; call this only after the old agent
  // has ended, as the check above demands.
  agent_ended_at_ = WallClockSeconds();
  const std::string previous_log = AgentLog();
  // The temporary stream is closed at the end of this statement, so the copy is complete before
  // the new agent starts.
  std::ofstream(Path("agent-1.log")) << previous_log;  // the new agent truncates its log
  agent_ = std::make_unique<NamespacedAgent>(work_.path());
  std::string problem = StartAgent();
  if (!problem.empty()) return problem;
  // The monitor is not restarted: it stays the same process and registers by itself, and its error
  // output shows when.
  if (!WaitUntil([&] {
        return ReadWholeFile(Path("monitor.err"))
                   .find("registered again with the restarted agent") != std::string::npos;
      })) {
    return "the monitor did not register with the restarted agent";
  }
  // A value above 0 is also what makes CheckDeliveriesNow add the unmonitored span.
  monitor_registered_again_at_ = WallClockSeconds();
  return "";
}

double GatewaySystem::CutPower() {
  // Taken before the first signal, so none of the three programs was killed earlier than this
  // time.
  const double cut_at = WallClockSeconds();
  database_.Signal(SIGKILL);
  agent_->Signal(SIGKILL);  // the namespace's process 1: the whole namespace goes
  simulator_.Signal(SIGKILL);
  // Waiting starts only after all three signals are out, so that no program goes on running while
  // another is awaited. The waits are needed because the restart methods refuse to act while a
  // program still runs.
  database_.Wait(kStopDeadline);
  agent_->Wait(std::chrono::milliseconds(kStopDeadline).count());
  simulator_.Wait(kStopDeadline);
  return cut_at;
}

std::string GatewaySystem::RestoreAfterPowerCut() {
  // The agent is not tested here since RestartAgent does it.
  if (database_.running() || simulator_.running()) return "a program outlived the power cut";
  std::string problem = StartDatabase();
  // Each step runs only if the one before succeeded, so the first problem is the one returned.
  if (problem.empty()) problem = StartSimulator();
  if (problem.empty()) problem = RestartAgent();
  return problem.empty() ? "" : problem + "\n" + Diagnostics();
}

bool GatewaySystem::AgentLogHas(const std::string& text) const {
  return AgentLog().find(text) != std::string::npos;
}

bool GatewaySystem::SimulatorLogHas(const std::string& text) const {
  return SimulatorLog().find(text) != std::string::npos;
}

ProgramResult GatewaySystem::Sensorctl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command =
      ProgramCommand(BuiltProgramPath("sensorctl/tessaro-sensorctl"));
  command.push_back("--service-directory-path=" + service_directory());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, 20000);
}

std::unique_ptr<tessaro_sensor_grpc_service::DatabaseService::Stub> GatewaySystem::DatabaseStub()
    const {
  // gRPC connects a channel lazily, so getting a stub does not show that the service is up; the
  // first call does.
  return tessaro_sensor_grpc_service::DatabaseService::NewStub(
      grpc::CreateChannel("unix:" + service_directory() + "/database-service/__SERVICE__",
                          grpc::InsecureChannelCredentials()));
}

bool GatewaySystem::ReportedLost(const std::string& agent_log, const std::string& sink_name,
                                 const Reading& reading) {
  return ReportedLosses(agent_log).Contains(sink_name, reading);
}

DeliveryCheck GatewaySystem::CheckDeliveriesNow(const std::vector<Correction>& corrections) const {
  DeliveryRules rules;
  rules.registered_at = monitor_registered_at_;
  // Stays 0 until an agent has been restarted, in which case there is no span to excuse.
  if (monitor_registered_again_at_ > 0.0) {
    rules.unmonitored.push_back({agent_ended_at_, monitor_registered_again_at_});
  }
  // At 5000.0 the bound is 4999.0: a reading finished at 4999.4 may be missing at the end, one
  // finished at 4998.9 may not.
  rules.in_flight_after = WallClockSeconds() - 1.0;
  rules.corrections = corrections;
  // The saved log comes along because losses from before a restart are no longer in the current
  // one.
  const std::string agent_log = ReadWholeFile(Path("agent-1.log")) + AgentLog();
  // Captures by reference, which holds because rules and agent_log both live until CheckDeliveries
  // has returned.
  rules.reported_lost = [&](const Reading& reading) {
    return ReportedLost(agent_log, kMonitorName, reading);
  };
  // The monitor first: the record read after it holds nearly all it printed
  // (a record line follows the reply, so the next round takes the few that
  // lag).
  const std::vector<Reading> arrived = Arrived();
  return CheckDeliveries(Sent(), arrived, rules);
}

DeliveryCheck GatewaySystem::WaitForDeliveries(
    const std::vector<Correction>& corrections,
    const std::function<bool(const DeliveryCheck&)>& enough,
    std::chrono::milliseconds timeout) const {
  DeliveryCheck check;
  // The result is dropped on purpose of the interface: after a timeout the caller learns from the
  // last check what was still wrong.
  WaitUntil(
      [&] {
        check = CheckDeliveriesNow(corrections);
        // enough is asked only when there is no problem, so it sees the pairs of all children and
        // not a list cut short. An unset one counts as satisfied.
        return check.problem.empty() && (!enough || enough(check));
      },
      timeout);
  return check;
}

std::vector<Reading> GatewaySystem::StoredReadings(const std::string& serial_number) const {
  const ProgramResult history = Sensorctl({"history", serial_number, "--json", "--limit=1000"});
  std::vector<Reading> stored;
  std::istringstream lines(history.standard_output);
  for (std::string line; std::getline(lines, line);) {
    // Lines that do not parse as a reading are passed over.
    std::optional<Reading> reading = ParseMonitorLine(line);
    if (!reading || reading->child_detection) continue;
    // The database service takes the adjustment values as well; the monitor
    // gets a copy without them.
    std::vector<ReadingValue>& values = reading->values;
    // MatchReading compares the number of values and their positions, so an adjustment value left
    // in would make the reading differ from the monitor's. rfind with position 0 tests for the
    // prefix only.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](const ReadingValue& value) {
                                  return value.quantity.rfind("temperature-adjustment-", 0) == 0;
                                }),
                 values.end());
    stored.push_back(std::move(*reading));
  }
  return stored;
}

GatewaySystem::StorageCheck GatewaySystem::CheckStored(const std::string& serial_number) const {
  // The monitor first: what it printed had gone to the database service too.
  const std::vector<Reading> arrived = Arrived();
  const std::vector<Reading> stored = StoredReadings(serial_number);
  const std::string agent_log = ReadWholeFile(Path("agent-1.log")) + AgentLog();
  StorageCheck check;
  // With nothing stored this stays 0, the loop below skips the monitor's readings and missing
  // comes back empty. A caller has to look at stored_up_to to tell that from success.
  for (const Reading& reading : stored) {
    check.stored_up_to = std::max(check.stored_up_to, reading.timestamp);
  }
  // Only readings older than the newest stored one are judged. With 1001 and 1003 stored, a
  // monitored 1002 is missing, while 1004 may still be on its way to the database.
  for (const Reading& monitored : arrived) {
    if (monitored.serial_number != serial_number || monitored.child_detection ||
        monitored.timestamp >= check.stored_up_to) {
      continue;
    }
    const bool found = std::any_of(stored.begin(), stored.end(), [&](const Reading& reading) {
      // No corrections are passed: the stored and the monitored reading both come by way of the
      // agent, so they must agree without an offset.
      return MatchReading(reading, monitored, {}) == ReadingMatch::kSame;
    });
    // Looks for a loss logged for the database's sink; one logged for the monitor does not excuse
    // a gap here.
    if (!found && !ReportedLost(agent_log, "database-manager", monitored)) {
      check.missing.push_back(monitored);
    }
  }
  return check;
}

std::string GatewaySystem::Diagnostics() const {
  // agent_ is tested because it is null after StopAll; the logs are read from their files and do
  // not need it.
  return "--- agent log:\n" + Tail(AgentLog()) + "\n--- agent standard error:\n" +
         Tail(agent_ ? agent_->standard_error() : "") + "\n--- simulator log:\n" +
         Tail(SimulatorLog()) + "\n--- database service log:\n" +
         Tail(ReadWholeFile(Path("database.log"))) + "\n--- monitor standard error:\n" +
         Tail(ReadWholeFile(Path("monitor.err")));
}

}  // namespace tessaro_sensor_agent::end_to_end
