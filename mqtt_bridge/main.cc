// tessaro-mqtt-bridge: registers with the agent as a sensor-data sink and
// publishes every message it receives to an MQTT broker. The main thread
// sets up logging, becomes a daemon unless told not to, starts the bridge
// and waits for SIGTERM or SIGINT; gRPC's threads take the notifications
// and the broker link's thread publishes them.
#include <errno.h>

#include <cstdio>

#include "companion/companion_process.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/service_directory.h"
#include "mqtt_bridge/bridge_host.h"
#include "mqtt_bridge/bridge_options.h"

const char* argp_program_version = "1.0.0";

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

enum ExitStatus {
  kExitOk = 0,
  kExitStartFailure = 6,
  kExitUnreachable = 7,
  kExitCommandLine = 8,
};

int Start(const BridgeOption& option) {
  const CompanionProcessOptions process{option.program_name,  option.log_file_path,
                                        option.pid_file_path, option.log_level,
                                        option.use_syslog,    option.no_daemon};
  static const StartFailureTexts texts{
      [] { std::perror("could not start: open(2) of the log file"); },
      [](const std::exception& e) { std::fprintf(stderr, "could not start: %s\n", e.what()); }};
  return RunCompanionProcess(process, texts, kExitStartFailure, [&] {
    return ServeUntilStopSignal<BridgeHost>(option, process, "MQTT bridge", texts,
                                            kExitStartFailure);
  });
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge

int main(int argc, char** argv) {
  using namespace tessaro_sensor_agent::mqtt_bridge;
  BridgeOption option;
  try {
    option = BridgeOption::Parse(argc, argv);
    tessaro_sensor_agent::CheckServiceDirectory(option.service_directory_path,
                                                tessaro_sensor_agent::DaemonDirectoryOwners());
  } catch (const ExitRequest&) {
    return kExitOk;
  } catch (const tessaro_sensor_agent::UntrustedServiceDirectory& e) {
    // A directory that someone else could have planted: a bad option.
    std::fprintf(stderr, "command line argument error: %s\n", e.what());
    return kExitCommandLine;
  } catch (const CommandLineError&) {
    return kExitCommandLine;
  } catch (const ConfigFileError& e) {
    std::fprintf(stderr, "could not start: %s\n", e.what());
    return kExitStartFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not start: %s\n", e.what());
    return kExitStartFailure;
  } catch (...) {
    std::fputs("reached unreachable code\n", stderr);
    return kExitUnreachable;
  }
  return Start(option);
}
