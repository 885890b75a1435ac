/*
 * Compares the readings the simulator sent with those found at four places, sorts the missing ones
 * by what explains them, and prints this with memory figures and log line counts. RecordStored
 * pages through the database service's history into stored_, which lasts from call to call, so
 * that a reading pruned later still counts as arrived. Count brings that set up to date and then
 * builds its accounts afresh, so it can be repeated while late readings come in. MeasureMemory is
 * called once for each of the two memory columns, and PrintReport only formats what it is given.
 */
#include "end_to_end_tests/soak/soak_report.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "end_to_end_tests/reported_losses.h"

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

// The newest readings that one `tessaro-sensorctl history` prints.
constexpr int kHistoryPage = 1000;

std::string PlaceName(Place place) {
  switch (place) {
    case Place::kFirstMonitor:
      return "monitor 1";
    case Place::kSecondMonitor:
      return "monitor 2";
    case Place::kDatabase:
      return "database";
    case Place::kBroker:
      return "broker";
  }
  // Reached only by a value outside the enum. With no default label, the compiler can warn when a
  // new place has no case.
  return "";
}

// The name under which losses are looked up in the agent's log, as opposed to PlaceName, which is
// for the printed table.
std::string SinkName(Place place) {
  switch (place) {
    case Place::kFirstMonitor:
      return GatewaySystem::kMonitorName;
    case Place::kSecondMonitor:
      return kSecondMonitorName;
    case Place::kDatabase:
      return kDatabaseSinkName;
    case Place::kBroker:
      return BridgeUnderTest::kSinkName;
  }
  return "";
}

// A negative figure is how ResidentKilobytes says that it found none.
std::string Kilobytes(long kilobytes) { return kilobytes < 0 ? "-" : std::to_string(kilobytes); }

}  // namespace

void ReadingAccounting::RecordStored() {
  std::set<std::string> serial_numbers;
  for (const Reading& reading : rig_.system().Sent()) serial_numbers.insert(reading.serial_number);
  RecordStored(serial_numbers);
}

// Adds to stored_ and never removes from it. Pages overlap at their edges, which does no harm
// because stored_ is a set.
void ReadingAccounting::RecordStored(const std::set<std::string>& serial_numbers) {
  for (const std::string& serial_number : serial_numbers) {
    // Newest first, a page at a time, back to what the last record reached
    // (readings of its newest second again, in case some came after it).
    const auto known = newest_recorded_.find(serial_number);
    const long long back_to = known == newest_recorded_.end() ? 0 : known->second;
    // Starts at the old mark, so a device with nothing new keeps its mark instead of falling back
    // to 0.
    long long newest = back_to;
    std::string until;
    for (;;) {
      std::vector<std::string> arguments = {"history", serial_number, "--json",
                                            "--limit=" + std::to_string(kHistoryPage)};
      if (!until.empty()) arguments.push_back("--until=" + until);
      // On failure the mark of this device stays where it was, so the next record covers the same
      // stretch again. What earlier pages added to stored_ is kept.
      const ProgramResult result = rig_.system().Sensorctl(arguments);
      // The database service is down (a fault): the next record reads on.
      if (result.exit_status != 0) return;
      std::istringstream lines(result.standard_output);
      int count = 0;
      long long oldest = 0;
      for (std::string line; std::getline(lines, line);) {
        const std::optional<Reading> reading = ParseMonitorLine(line);
        if (!reading || reading->child_detection) continue;
        ++count;
        if (count == 1 || reading->timestamp < oldest) oldest = reading->timestamp;
        newest = std::max(newest, reading->timestamp);
        stored_.insert({reading->serial_number, reading->timestamp});
      }
      // A page of one second's readings would come back again.
      if (count < kHistoryPage || oldest < back_to || std::to_string(oldest) == until) break;
      until = std::to_string(oldest);
    }
    // Moved only once the pages of this device are through; moving it earlier could leave a hole
    // that no later record would go back to.
    newest_recorded_[serial_number] = newest;
  }
}

// Each reading expected at a place falls into exactly one column, tried in the order arrived, in
// flight, down or hung, reported, lost. The columns therefore add up to `sent`: of 100 sent, 90
// arrived, 6 in a gap and 3 reported leave 1 lost.
std::vector<PlaceAccount> ReadingAccounting::Count(const std::vector<AllowedGap>& gaps,
                                                   double in_flight_after, ReadingTotals* totals) {
  // The places first: a reading there was sent before the record is read.
  std::map<Place, std::set<Key>> arrived;
  const auto add = [&](Place place, const std::vector<Reading>& readings) {
    for (const Reading& reading : readings) {
      if (!reading.child_detection)
        arrived[place].insert({reading.serial_number, reading.timestamp});
    }
  };
  add(Place::kFirstMonitor, rig_.system().Arrived());
  add(Place::kSecondMonitor, rig_.SecondMonitorArrived());
  std::string problem;
  add(Place::kBroker, rig_.Published(&problem));
  const std::vector<Reading> sent = rig_.system().Sent();
  std::set<std::string> serial_numbers;
  for (const Reading& reading : sent) serial_numbers.insert(reading.serial_number);
  // The database is asked after the record is read, since it needs the serial numbers. A reading
  // stored in between is not in `sent` and so is never looked up below.
  RecordStored(serial_numbers);
  arrived[Place::kDatabase] = stored_;

  *totals = {};
  // The totals cover everything the simulator sent, while the accounts below leave out readings
  // that were not acknowledged.
  for (const Reading& reading : sent) {
    ++totals->sent;
    if (!reading.acknowledged) ++totals->given_up;
  }
  const std::string agent_log = rig_.AgentLogs();
  const ReportedLosses reported_losses(agent_log);
  // The second of each pair is the time from which readings are expected there; the database
  // shares the first monitor's.
  const std::pair<Place, double> places[] = {{Place::kFirstMonitor, rig_.first_monitor_from()},
                                             {Place::kSecondMonitor, rig_.second_monitor_from()},
                                             {Place::kDatabase, rig_.first_monitor_from()},
                                             {Place::kBroker, rig_.broker_from()}};
  std::vector<PlaceAccount> accounts;
  for (const auto& [place, from] : places) {
    PlaceAccount account;
    account.place = PlaceName(place);
    // A budget for this place alone: each reading that nothing else explains uses up one.
    std::size_t unnamed = UnnamedLosses(agent_log, SinkName(place));
    const std::set<Key>& here = arrived[place];
    for (const Reading& reading : sent) {
      if (!reading.acknowledged || reading.finished_at < from) continue;
      ++account.sent;
      if (here.count({reading.serial_number, reading.timestamp}) > 0) {
        ++account.arrived;
        continue;
      }
      // Tried before the gaps and the log. If the limit is 997, a reading finished at 998 is in
      // flight, while one finished at 996 needs another explanation or is lost.
      if (reading.finished_at > in_flight_after) {
        ++account.in_flight;
      } else if (std::any_of(gaps.begin(), gaps.end(), [&](const AllowedGap& gap) {
                   return gap.place == place && reading.finished_at >= gap.from &&
                          reading.finished_at <= gap.to;
                 })) {
        ++account.down_or_hung;
      } else if (reported_losses.Contains(SinkName(place), reading)) {
        ++account.reported;
      } else if (unnamed > 0) {
        // The log does not say which readings these were, so the first unexplained ones take the
        // budget. With 5 unnamed losses and 7 unexplained readings, 5 are reported, 2 are lost,
        // and first_lost is the sixth.
        --unnamed;
        ++account.reported;
      } else {
        if (account.lost++ == 0) account.first_lost = reading.line;
      }
    }
    accounts.push_back(account);
  }
  return accounts;
}

// Gives -1 for a pid that is not positive, for a process that is gone (its status file does not
// open) and for a status without a VmRSS line.
long ResidentKilobytes(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// PrintReport pairs the figures of two calls by index, so both need the programs in the same
// order.
std::vector<MemoryFigure> MeasureMemory(SoakRig& rig) {
  std::vector<MemoryFigure> figures;
  for (const RunningProgram& program : rig.Programs()) {
    figures.push_back({program.program, program.pid, ResidentKilobytes(program.pid)});
  }
  return figures;
}

LogKinds CountLogKinds(const std::vector<LogFile>& files) {
  LogKinds kinds;
  for (const LogFile& file : files) {
    // A file that cannot be opened yields no lines and so adds nothing to the counts.
    std::ifstream lines(file.path);
    for (std::string line; std::getline(lines, line);) {
      const auto [level, kind] = LogLineKind(line);
      if (!level.empty()) ++kinds[{file.program, level, kind}];
    }
  }
  return kinds;
}

void PrintReport(std::ostream& out, const ReadingTotals& totals,
                 const std::vector<PlaceAccount>& places, const std::vector<MemoryFigure>& start,
                 const std::vector<MemoryFigure>& end, const LogKinds& kinds) {
  out << "\n== Readings: " << totals.sent << " sent by the simulator, " << totals.given_up
      << " of them given up by it\n";
  // std::left and std::right stay in force until changed, but std::setw holds for one item only,
  // so each column sets its own width.
  out << std::left << std::setw(11) << "place" << std::right << std::setw(9) << "sent"
      << std::setw(9) << "arrived" << std::setw(11) << "down/hung" << std::setw(10) << "reported"
      << std::setw(11) << "in flight" << std::setw(24) << "lost where none may be"
      << "\n";
  for (const PlaceAccount& place : places) {
    out << std::left << std::setw(11) << place.place << std::right << std::setw(9) << place.sent
        << std::setw(9) << place.arrived << std::setw(11) << place.down_or_hung << std::setw(10)
        << place.reported << std::setw(11) << place.in_flight << std::setw(24) << place.lost
        << "\n";
  }
  // A loop of its own, so that these lines follow the table instead of breaking it up.
  for (const PlaceAccount& place : places) {
    if (place.lost > 0) out << place.place << ", first lost: " << place.first_lost << "\n";
  }
  out << "\n== Resident memory (VmRSS, kB)\n"
      << std::left << std::setw(18) << "program" << std::right << std::setw(10) << "start"
      << std::setw(10) << "end"
      << "\n";
  // Stops at the end of the shorter list, so a program without a partner in the other one is not
  // printed.
  for (std::size_t i = 0; i < start.size() && i < end.size(); ++i) {
    out << std::left << std::setw(18) << start[i].program << std::right << std::setw(10)
        << Kilobytes(start[i].kilobytes) << std::setw(10) << Kilobytes(end[i].kilobytes)
        << (start[i].pid != end[i].pid ? "  (restarted)" : "") << "\n";
  }
  out << "\n== Log lines at warning level and above, by kind\n";
  if (kinds.empty()) out << "(none)\n";
  for (const auto& [key, count] : kinds) {
    const auto& [program, level, kind] = key;
    // The kind comes last and without a width, since its length varies freely.
    out << std::left << std::setw(18) << program << std::setw(9) << level << std::right
        << std::setw(7) << count << "  " << kind << "\n";
  }
}

}  // namespace tessaro_sensor_agent::end_to_end::soak
