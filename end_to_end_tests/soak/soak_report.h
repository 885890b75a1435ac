// What the soak found: where the readings that the simulator sent arrived
// and which are missing without a cause, the resident memory of every
// program, and the log lines at warning level and above grouped by kind;
// printed as tables. One thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end_tests/soak/soak_faults.h"
#include "end_to_end_tests/soak/soak_log_kinds.h"
#include "end_to_end_tests/soak/soak_rig.h"

namespace tessaro_sensor_agent::end_to_end::soak {

struct PlaceAccount {
  std::string place;
  std::size_t sent = 0;          // acknowledged readings sent while the place took them
  std::size_t arrived = 0;       // of those, the ones that arrived
  std::size_t down_or_hung = 0;  // missing, sent while the place's program was down or hung
  // Missing, and the agent logged their loss for the place (by name, or
  // counted in a line of losses not logged one by one).
  std::size_t reported = 0;
  std::size_t in_flight = 0;  // missing, sent in the last seconds
  std::size_t lost = 0;       // missing where none may be
  std::string first_lost;     // the record line of the first of those
};

struct ReadingTotals {
  std::size_t sent = 0;
  std::size_t given_up = 0;  // not acknowledged by the agent: the simulator gave them up
};

// Counts the readings at every place. The database service keeps only its
// newest messages (its retention), so what it stored is recorded as the run
// goes (`RecordStored` every few minutes), before older readings are pruned;
// each record reads back only to the newest reading of the one before.
class ReadingAccounting {
 public:
  explicit ReadingAccounting(const SoakRig& rig) : rig_(rig) {}
  void RecordStored();
  // Readings sent after `in_flight_after` (wall-clock seconds) may still be
  // on their way; a reading missing from a place in one of `gaps` is allowed.
  std::vector<PlaceAccount> Count(const std::vector<AllowedGap>& gaps, double in_flight_after,
                                  ReadingTotals* totals);

 private:
  using Key = std::pair<std::string, long long>;  // child serial number, measuring time
  void RecordStored(const std::set<std::string>& serial_numbers);

  const SoakRig& rig_;
  std::set<Key> stored_;  // what the database service stored (it only grows)
  std::map<std::string, long long> newest_recorded_;  // per child serial number
};

// VmRSS of /proc/PID/status in kB; -1 when it cannot be read.
long ResidentKilobytes(pid_t pid);

struct MemoryFigure {
  std::string program;
  pid_t pid = -1;
  long kilobytes = -1;
};
std::vector<MemoryFigure> MeasureMemory(SoakRig& rig);

// Lines at warning level and above, counted per program, level and kind.
using LogKinds = std::map<std::tuple<std::string, std::string, std::string>, std::size_t>;
LogKinds CountLogKinds(const std::vector<LogFile>& files);

void PrintReport(std::ostream& out, const ReadingTotals& totals,
                 const std::vector<PlaceAccount>& places, const std::vector<MemoryFigure>& start,
                 const std::vector<MemoryFigure>& end, const LogKinds& kinds);

}  // namespace tessaro_sensor_agent::end_to_end::soak
