// SimulatorOptions: every command-line value of the parent device simulator
// with its default, and the argp parser that fills it. Parsed once on the
// main thread before anything else runs.
#pragma once

#include <cstdint>
#include <string>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct SimulatorOptions {
  // Where to place a symbolic link to the pseudo-terminal's slave; empty for
  // none.
  std::string link_path;
  unsigned int children = 4;  // 1 to 64
  uint64_t seed = 1;
  double speed = 1.0;  // divides every simulated interval

  // The parent device as it introduces itself.
  std::string serial_number = "SIMPARENT00001";  // exactly 14 characters
  unsigned short pan_id = 0x1A2B;
  unsigned char channel_group = 1;
  unsigned char firmware_major = 2;
  unsigned char firmware_minor = 1;

  std::string record_path;  // JSON lines of every reading sent; empty for none

  // Faults.
  double crc_error_rate = 0.0;
  double noise_rate = 0.0;
  double restart_after = 0.0;     // real seconds; 0: never
  double silence_after = 0.0;     // real seconds; 0: never
  double silence_duration = 0.0;  // real seconds; 0: silent to the end
  bool test_firmware = false;

  // Child devices.
  unsigned char config_result = 0;  // result reported for a new configuration
  double config_delay = 1.0;        // real seconds from the parent's to the child's acceptance
  double offline_rate = 0.0;        // chance per periodic reading that a child goes offline
  double event_rate = 1.0;          // events per child per simulated hour

  // The conversation.
  double reply_timeout = 2.0;    // real seconds
  unsigned int max_resends = 3;  // resends of one request before it is given up
  double time_interval = 600.0;  // simulated seconds between time requests
  double poll_interval = 5.0;    // real seconds between Interrupt polls; 0: none
  // Simulated clock origin for the value model (Unix seconds); 0: now.
  int64_t start_time = 0;

  double duration = 0.0;  // real seconds until exit; 0: until a signal
  bool verbose = false;
  LogLevel log_level = LogLevel::kNotice;
};

// Parses the command line. Prints help, usage or version and exits with 0
// when asked; prints the reason and exits with 64 for a bad command line.
SimulatorOptions ParseSimulatorOptions(int argc, char** argv);

}  // namespace tessaro_sensor_agent::parent_device_sim
