// The faults that the soak injects into the running gateway, one at a time:
// each runs to its end (the program it hit is back) before the next one, and
// says on standard output when it started and ended. A fault that costs a
// place readings by design records the span in which it does.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "end_to_end_tests/soak/soak_rig.h"

namespace tessaro_sensor_agent::end_to_end::soak {

enum class FaultKind {
  kSinkHung,        // the second monitor SIGSTOPped for 60 s
  kSinkKilled,      // the second monitor or the bridge SIGKILLed and started again
  kDatabaseKilled,  // the database service SIGKILLed and started again
  kBrokerStopped,   // the broker away for 60 s
  kParentRestart,   // the parent device reboots and introduces itself again
  kCrcErrors,       // 5 % of the parent device's lines with a bad CRC for a minute
  kAgentStopped,    // the agent SIGSTOPped for 30 s, then continued
};

// Every kind, each once per round, the rounds in an order drawn from `random`.
class FaultOrder {
 public:
  explicit FaultOrder(unsigned long seed) : random_(seed) {}
  FaultKind Next();
  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  std::vector<FaultKind> round_;
};

struct FaultRun {
  std::string problem;  // empty when the system came back
  std::vector<AllowedGap> gaps;
};

// Injects `kind` and waits until it is over; `random` picks the sink to kill.
// Logs its start and end (and what it does) on standard output.
FaultRun InjectFault(SoakRig& rig, FaultKind kind, int number, std::mt19937& random,
                     double soak_started_at);

}  // namespace tessaro_sensor_agent::end_to_end::soak
