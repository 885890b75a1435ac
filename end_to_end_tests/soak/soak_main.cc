// tessaro-soak DURATION [--seed=N] [--speed=FACTOR] [--fault-interval=DURATION]
// [--keep]: the whole gateway runs for DURATION while faults hit it one
// after another, in an order drawn from the seed; then the report. Exit
// status 0 when no reading was lost where none may be, 1 when one was (or
// a program did not come back from a fault), 2 when the run could not be
// made, 77 when PID namespaces are not permitted here (the agent never runs
// outside one).
#include <algorithm>
#include <cstring>
#include <iostream>
#include <thread>

#include "end_to_end_tests/soak/soak_faults.h"
#include "end_to_end_tests/soak/soak_options.h"
#include "end_to_end_tests/soak/soak_report.h"
#include "end_to_end_tests/soak/soak_rig.h"

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

// After the last fault, before the count: readings on their way arrive.
constexpr std::chrono::seconds kSettle{10};
// The count is repeated until nothing is lost or this passed: after a
// broker outage the bridge may wait up to a minute before it reconnects,
// then drains its spool.
constexpr std::chrono::seconds kDrainDeadline{120};
// Readings sent this many seconds before the count may still be on their way.
constexpr double kInFlightSeconds = 3.0;
// Between faults, what the database service stored is recorded this often:
// well before its retention prunes it (its newest 50,000 messages are
// 13 minutes of 64 children at a speed of 168).
constexpr double kRecordStoredEverySeconds = 120.0;

void SleepUntil(double wall_clock_seconds) {
  const double left = wall_clock_seconds - WallClockSeconds();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

int Run(const SoakOptions& options) {
  const std::string why_not = NamespacedAgent::WhyUnavailable();
  if (!why_not.empty()) {
    std::cout << "tessaro-soak: the agent runs only in a PID namespace of its own: " << why_not
              << std::endl;
    return 77;
  }
  std::cout << "soak: " << options.duration_seconds << " s, seed " << options.seed << ", speed "
            << options.speed << ", a fault every " << options.fault_interval_seconds << " s"
            << std::endl;
  SoakRig rig(options.speed);
  std::cout << "work directory " << rig.system().Path("") << std::endl;
  const std::string start_problem = rig.Start();
  if (start_problem.empty() &&
      !WaitUntil([&] { return !rig.system().Arrived().empty(); }, kDeadline)) {
    std::cout << "tessaro-soak: no reading reached the first monitor" << std::endl;
    return 2;
  }
  if (!start_problem.empty()) {
    std::cout << "tessaro-soak: the gateway did not start: " << start_problem << std::endl;
    if (options.keep) std::cout << "files kept in " << rig.Finish(true) << std::endl;
    return 2;
  }
  const std::vector<MemoryFigure> memory_at_start = MeasureMemory(rig);

  FaultOrder order(options.seed);
  const double started_at = WallClockSeconds();
  const double end_at = started_at + static_cast<double>(options.duration_seconds);
  double next_fault_at = started_at + static_cast<double>(options.fault_interval_seconds);
  std::vector<AllowedGap> gaps;
  std::string fault_problem;
  ReadingAccounting accounting(rig);
  double recorded_at = started_at;
  for (int number = 1;; ++number) {
    const double wake_at = std::min(next_fault_at, end_at);
    while (WallClockSeconds() < wake_at) {
      SleepUntil(std::min(wake_at, recorded_at + kRecordStoredEverySeconds));
      if (WallClockSeconds() >= recorded_at + kRecordStoredEverySeconds) {
        accounting.RecordStored();
        recorded_at = WallClockSeconds();
      }
    }
    if (WallClockSeconds() >= end_at) break;
    FaultRun run = InjectFault(rig, order.Next(), number, order.random(), started_at);
    gaps.insert(gaps.end(), run.gaps.begin(), run.gaps.end());
    if (!run.problem.empty()) {
      fault_problem = "fault " + std::to_string(number) + ": " + run.problem;
      break;
    }
    next_fault_at = WallClockSeconds() + static_cast<double>(options.fault_interval_seconds);
  }
  std::cout << "faults over after " << static_cast<long>(WallClockSeconds() - started_at)
            << " s; the readings settle" << std::endl;
  std::this_thread::sleep_for(kSettle);

  ReadingTotals totals;
  std::vector<PlaceAccount> places;
  // Each count asks the database service again: one every few seconds.
  const auto drain_end = std::chrono::steady_clock::now() + kDrainDeadline;
  bool clean = false;
  for (;;) {
    places = accounting.Count(gaps, WallClockSeconds() - kInFlightSeconds, &totals);
    clean = std::all_of(places.begin(), places.end(),
                        [](const PlaceAccount& place) { return place.lost == 0; });
    if (clean || std::chrono::steady_clock::now() >= drain_end) break;
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  const std::vector<MemoryFigure> memory_at_end = MeasureMemory(rig);
  PrintReport(std::cout, totals, places, memory_at_start, memory_at_end,
              CountLogKinds(rig.LogFiles()));
  if (!fault_problem.empty()) std::cout << "\n" << fault_problem << std::endl;
  if (options.keep) std::cout << "\nfiles kept in " << rig.Finish(true) << std::endl;
  return clean && fault_problem.empty() ? 0 : 1;
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end::soak

int main(int argc, char** argv) {
  using namespace tessaro_sensor_agent::end_to_end::soak;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
  std::string error;
  const std::optional<SoakOptions> options = ParseSoakOptions(argc, argv, &error);
  if (!options) {
    std::cerr << "tessaro-soak: " << error << "\n" << kUsage;
    return 2;
  }
  return Run(*options);
}
