// The command line of tessaro-soak: how long, which random order of faults,
// how fast the simulated child devices report, how long between faults,
// and whether the work directory stays.
#pragma once

#include <optional>
#include <string>

namespace tessaro_sensor_agent::end_to_end::soak {

struct SoakOptions {
  long duration_seconds = 0;
  unsigned long seed = 1;
  double speed = 60.0;  // the simulator's: 64 children, about 21 readings a second
  long fault_interval_seconds = 180;
  bool keep = false;
};

// "90", "90s", "15m", "2h": seconds; nullopt for anything else (or 0).
std::optional<long> ParseDuration(const std::string& text);

// The options, or nullopt with `error` saying what is wrong.
std::optional<SoakOptions> ParseSoakOptions(int argc, char** argv, std::string* error);

constexpr char kUsage[] =
    "Usage: tessaro-soak DURATION [--seed=N] [--speed=FACTOR] [--fault-interval=DURATION] "
    "[--keep]\n"
    "Runs the whole gateway (database service, parent device simulator with 64 child devices, "
    "agent, MQTT bridge with a Mosquitto broker, two monitors) for DURATION (seconds, or with "
    "an s, m or h suffix) and injects one fault after another in a random order chosen by the "
    "seed; then prints where readings went, the memory of every program and the log lines at "
    "warning level and above. Exit status 1 when a reading was lost where none may be, 2 when "
    "the run could not be made, 77 when PID namespaces cannot be made here.\n";

}  // namespace tessaro_sensor_agent::end_to_end::soak
