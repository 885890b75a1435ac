/*
 * Carries out one fault at a time on a running soak system and reports what went wrong and which
 * spans may lack readings. FaultOrder deals out the kinds in shuffled rounds, and InjectFault runs
 * the function for the given kind, which blocks until the fault is over. Each such function
 * announces itself to a FaultLog first, since the log's start time is also the basis for the gaps.
 * A fault without a problem of its own is followed by a check that all programs still run.
 */
#include "end_to_end_tests/soak/soak_faults.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

constexpr std::chrono::seconds kHang{60};
constexpr std::chrono::seconds kBrokerAway{60};
constexpr std::chrono::seconds kCrcErrors{60};
constexpr std::chrono::seconds kAgentStop{30};
// The longest wait for a killed program to be gone.
constexpr std::chrono::seconds kStopDeadline{20};
// The parent device reboots this long after the simulator's start.
constexpr int kRestartAfterSeconds = 20;
// A reading on its way when a program goes, and the first ones after it
// came back (registrations, reconnections), count to the fault's span.
constexpr double kBefore = 1.0;
constexpr double kAfter = 5.0;

// FaultOrder copies this list for every round, so a kind that is absent here is never drawn by it.
constexpr std::array<FaultKind, 7> kAllKinds = {
    FaultKind::kSinkHung,      FaultKind::kSinkKilled,    FaultKind::kDatabaseKilled,
    FaultKind::kBrokerStopped, FaultKind::kParentRestart, FaultKind::kCrcErrors,
    FaultKind::kAgentStopped};

// "03:41:07 (+125 s)": the wall-clock time and the time since the soak began.
std::string Stamp(double soak_started_at) {
  const double now = WallClockSeconds();
  const std::time_t seconds = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d (+%.0f s)", local.tm_hour, local.tm_min,
                local.tm_sec, now - soak_started_at);
  return text;
}

// Prints the course of one fault. Started has to be called before Ended and started_at, because it
// sets the text and the time that both rely on.
class FaultLog {
 public:
  FaultLog(int number, double soak_started_at)
      : number_(number), soak_started_at_(soak_started_at) {}
  void Started(const std::string& what) {
    what_ = what;
    started_at_ = WallClockSeconds();
    std::cout << Stamp(soak_started_at_) << " fault " << number_ << " started: " << what
              << std::endl;
  }
  void Note(const std::string& text) {
    std::cout << Stamp(soak_started_at_) << " fault " << number_ << ": " << text << std::endl;
  }
  void Ended(const std::string& problem) {
    // Adding 0.5 before the cast rounds to whole seconds: 60.4 prints as 60 and 60.6 as 61.
    std::cout << Stamp(soak_started_at_) << " fault " << number_ << " ended after "
              << static_cast<long>(WallClockSeconds() - started_at_ + 0.5) << " s: " << what_
              << (problem.empty() ? "" : "; PROBLEM: " + problem) << std::endl;
  }
  double started_at() const { return started_at_; }

 private:
  const int number_;
  const double soak_started_at_;
  std::string what_;
  double started_at_ = 0.0;
};

// What is not running that should: empty when everything runs.
std::string WhatEnded(SoakRig& rig) {
  std::string ended;
  for (const RunningProgram& program : rig.Programs()) {
    // A pid of 0 or less marks a program that is not running; the names are joined with commas.
    if (program.pid <= 0) ended += (ended.empty() ? "" : ", ") + program.program;
  }
  return ended.empty() ? "" : "not running any more: " + ended;
}

FaultRun HangSecondMonitor(SoakRig& rig, FaultLog& log) {
  log.Started("the second monitor hung (SIGSTOP) for 60 s");
  rig.second_monitor().Signal(SIGSTOP);
  std::this_thread::sleep_for(kHang);
  rig.second_monitor().Signal(SIGCONT);
  // A hang from 1000 to 1060 gives a gap from 999 to 1065. The end is read from the clock after
  // SIGCONT, so it covers the time really spent and not just the nominal 60 s.
  return {
      "",
      {{Place::kSecondMonitor, log.started_at() - kBefore, WallClockSeconds() + kAfter, "hung"}}};
}

FaultRun KillSecondMonitor(SoakRig& rig, FaultLog& log) {
  log.Started("the second monitor killed (SIGKILL) and started again");
  rig.second_monitor().Signal(SIGKILL);
  // Waiting for the end of the old process keeps it from running beside its successor. If it does
  // not end in time, nothing is restarted and no gap is declared.
  if (rig.second_monitor().Wait(kStopDeadline) == ProgramProcess::kStillRunning) {
    return {"the second monitor outlived SIGKILL", {}};
  }
  // The restart comes before the gap is built, so however long it takes, that time lies inside the
  // gap.
  const std::string problem = rig.RestartSecondMonitor();
  return {
      problem,
      {{Place::kSecondMonitor, log.started_at() - kBefore, WallClockSeconds() + kAfter, "killed"}}};
}

FaultRun KillBridge(SoakRig& rig, FaultLog& log) {
  log.Started("the MQTT bridge killed (SIGKILL) and started again");
  // Signal and wait work as for the second monitor, but the result differs: the empty gap list
  // means that this fault excuses no missing reading.
  rig.bridge().process().Signal(SIGKILL);
  if (rig.bridge().process().Wait(kStopDeadline) == ProgramProcess::kStillRunning) {
    return {"the bridge outlived SIGKILL", {}};
  }
  // What the bridge had taken is in its spool; what the agent offered while
  // no bridge ran, the restarted bridge catches up on from the database
  // service: no gap.
  return {rig.RestartBridge(), {}};
}

FaultRun KillDatabase(SoakRig& rig, FaultLog& log) {
  log.Started("the database service killed (SIGKILL) and started again");
  rig.system().database().Signal(SIGKILL);
  if (rig.system().database().Wait(kStopDeadline) == ProgramProcess::kStillRunning) {
    return {"the database service outlived SIGKILL", {}};
  }
  // As with the monitor, the gap is closed only after the restart has returned. It applies to the
  // database alone, so the other places get no allowance from this fault.
  const std::string problem = rig.RestartDatabase();
  return {problem,
          {{Place::kDatabase, log.started_at() - kBefore, WallClockSeconds() + kAfter, "killed"}}};
}

FaultRun StopBroker(SoakRig& rig, FaultLog& log) {
  log.Started("the broker stopped for 60 s");
  // The outage lasts from here until Start below, whose result becomes the problem of the run.
  rig.broker().Stop();
  std::this_thread::sleep_for(kBrokerAway);
  // The bridge's spool promises every reading across the outage: no gap.
  return {rig.broker().Start(), {}};
}

FaultRun RestartParentDevice(SoakRig& rig, FaultLog& log) {
  log.Started("the parent device restarts");
  log.Note(
      "a simulator reboots its parent device only at a time given at its start: "
      "simulator restarted with --restart-after=" +
      std::to_string(kRestartAfterSeconds));
  std::string note;
  FaultRun run;
  // The restart is given the run's own gap list, since replacing the simulator is a disturbance in
  // itself, apart from the reboot that follows.
  run.problem = rig.RestartSimulator({"--restart-after=" + std::to_string(kRestartAfterSeconds)},
                                     &note, &run.gaps);
  if (!note.empty()) log.Note(note);
  if (!run.problem.empty()) return run;
  // The reboot is due 20 s after the simulator's start, so a wait of 60 s leaves ample room.
  if (!WaitUntil([&] { return rig.system().SimulatorLogHas("the parent device restarts"); },
                 std::chrono::seconds(60))) {
    run.problem = "the simulator's parent device did not restart";
    return run;
  }
  // Taken after the log line was seen, so that a reading finished before the reboot cannot count
  // as proof of recovery.
  const double restarted_at = WallClockSeconds();
  // Over once the agent took a reading of the parent device after its reboot.
  if (!WaitUntil(
          [&] {
            const std::vector<Reading> sent = rig.system().SentByCurrentSimulator();
            return std::any_of(sent.begin(), sent.end(), [&](const Reading& reading) {
              // Both conditions are needed: a later reading that the simulator gave up shows no
              // working agent.
              return reading.acknowledged && reading.finished_at > restarted_at;
            });
          },
          std::chrono::seconds(60))) {
    run.problem = "no reading was taken after the parent device restarted";
  }
  return run;
}

FaultRun InjectCrcErrors(SoakRig& rig, FaultLog& log) {
  log.Started("5 % of the parent device's lines with a bad CRC for a minute");
  log.Note(
      "the simulator cannot change its error rate while it runs: "
      "simulator restarted with --crc-error-rate=0.05");
  std::string note;
  FaultRun run;
  run.problem = rig.RestartSimulator({"--crc-error-rate=0.05"}, &note, &run.gaps);
  if (!note.empty()) log.Note(note);
  if (!run.problem.empty()) return run;
  // The bad lines go on for this whole minute, because the rate is fixed for the life of this
  // simulator.
  std::this_thread::sleep_for(kCrcErrors);
  log.Note("simulator restarted without --crc-error-rate");
  // Without clearing, the note of the first restart could be logged a second time.
  note.clear();
  // The second restart ends the fault by going back to no extra arguments. It gets the same gap
  // list as the first, and its result can replace `problem` because that is known to be empty
  // here.
  run.problem = rig.RestartSimulator({}, &note, &run.gaps);
  if (!note.empty()) log.Note(note);
  return run;
}

FaultRun StopAgent(SoakRig& rig, FaultLog& log) {
  log.Started("the agent stopped (SIGSTOP) for 30 s, then continued (SIGCONT)");
  // The agent itself (a process this soak started, in its namespace): the
  // namespace's process 1 would only stop itself.
  const pid_t agent = rig.system().agent().agent_pid();
  // This guard matters for kill: a pid of 0 would stop the caller's own process group, and -1
  // every process it may signal.
  if (agent <= 0) return {"the agent is not running", {}};
  kill(agent, SIGSTOP);
  std::this_thread::sleep_for(kAgentStop);
  kill(agent, SIGCONT);
  // No gap is declared, so the stop of 30 s is no excuse for a missing reading.
  return {"", {}};
}

}  // namespace

// Each run of seven calls that starts a round yields every kind once, in random order. The same
// kind can still come twice in a row, as the last of one round and the first of the next.
FaultKind FaultOrder::Next() {
  if (round_.empty()) {
    round_.assign(kAllKinds.begin(), kAllKinds.end());
    std::shuffle(round_.begin(), round_.end(), random_);
  }
  const FaultKind next = round_.back();
  round_.pop_back();
  return next;
}

// Blocks for the length of the fault, which is a minute or more for some kinds. The caller gets
// the problem, empty when all went well, together with the gaps.
FaultRun InjectFault(SoakRig& rig, FaultKind kind, int number, std::mt19937& random,
                     double soak_started_at) {
  FaultLog log(number, soak_started_at);
  FaultRun run;
  switch (kind) {
    case FaultKind::kSinkHung:
      run = HangSecondMonitor(rig, log);
      break;
    case FaultKind::kSinkKilled:
      // A killed sink is the second monitor or the bridge with equal chance. This is the only kind
      // that draws from `random` here.
      run = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? KillSecondMonitor(rig, log)
                                                                  : KillBridge(rig, log);
      break;
    case FaultKind::kDatabaseKilled:
      run = KillDatabase(rig, log);
      break;
    case FaultKind::kBrokerStopped:
      run = StopBroker(rig, log);
      break;
    case FaultKind::kParentRestart:
      run = RestartParentDevice(rig, log);
      break;
    case FaultKind::kCrcErrors:
      run = InjectCrcErrors(rig, log);
      break;
    case FaultKind::kAgentStopped:
      run = StopAgent(rig, log);
      break;
  }
  // A problem found by the fault itself is kept, as it is closer to the cause than a list of
  // programs that ended.
  if (run.problem.empty()) run.problem = WhatEnded(rig);
  log.Ended(run.problem);
  return run;
}

}  // namespace tessaro_sensor_agent::end_to_end::soak
