// The parent device simulator's entry: parse the command line, log to
// standard error, take the stop signals through a signal descriptor, print
// the pseudo-terminal's path on standard output, and run.
#include <sys/signalfd.h>

#include <cstdio>
#include <exception>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/signal.h"
#include "device_gateway/platform/system.h"
#include "parent_device_sim/parent_device_simulator.h"
#include "parent_device_sim/simulator_options.h"

int main(int argc, char** argv) {
  namespace sim = tessaro_sensor_agent::parent_device_sim;
  using tessaro_sensor_agent::FileLogger;
  using tessaro_sensor_agent::GetSystem;
  using tessaro_sensor_agent::Logger;
  using tessaro_sensor_agent::LogLevel;
  using tessaro_sensor_agent::Runtime;
  using tessaro_sensor_agent::SignalMaskHow;
  using tessaro_sensor_agent::SignalSet;
  using tessaro_sensor_agent::StandardSignal;

  const sim::SimulatorOptions options = sim::ParseSimulatorOptions(argc, argv);
  FileLogger logger("tessaro-parent-device-sim", 2);
  LogLevel level = options.log_level;
  if (options.verbose && level < LogLevel::kInfo) level = LogLevel::kInfo;
  logger.SetLevel(level);
  Logger::SetLogger(&logger);
  Runtime::Initialize("tessaro-parent-device-sim");

  int status = 0;
  try {
    SignalSet stop;
    stop.Add(StandardSignal::kInt).Add(StandardSignal::kTerm).Add(StandardSignal::kHup);
    SignalSet blocked = stop;
    // A closed standard output must not kill the simulator.
    blocked.Add(StandardSignal::kPipe);
    GetSystem().SetSignalMask(SignalMaskHow::kBlock, blocked);
    const int signal_fd = GetSystem().CreateSignalFd(stop, SFD_CLOEXEC | SFD_NONBLOCK);

    sim::ParentDeviceSimulator simulator(options);
    std::printf("%s\n", simulator.slave_path().c_str());
    std::fflush(stdout);
    simulator.Run(signal_fd);
    GetSystem().Close(signal_fd);
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "parent device simulator failed: %s", e.what());
    status = 1;
  }
  Runtime::Finalize();
  Logger::SetLogger(nullptr);
  return status;
}
