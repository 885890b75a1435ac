// tessaro-database-service: the SQLite-backed DatabaseService of the gateway
// and its "database-manager" sensor-data sink. The main thread sets up
// logging, becomes a daemon unless told not to, starts the service and waits
// for SIGTERM or SIGINT; gRPC's threads serve the calls.
#include <errno.h>

#include <cstdio>
#include <system_error>

#include "companion/companion_process.h"
#include "database_service/options.h"
#include "database_service/service_host.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/service_directory.h"

const char* argp_program_version = "1.0.0";

namespace tessaro_sensor_agent {
namespace {

enum ExitStatus {
  kExitOk = 0,
  kExitStartFailure = 6,
  kExitUnreachable = 7,
  kExitCommandLine = 8,
};

int Start(const DatabaseServiceOption& option) {
  const CompanionProcessOptions process{option.program_name,  option.log_file_path,
                                        option.pid_file_path, option.log_level,
                                        option.use_syslog,    option.no_daemon};
  static const StartFailureTexts texts{
      [] { std::fputs("could not start\n", stderr); },
      [](const std::exception&) { std::fputs("could not start\n", stderr); }};
  return RunCompanionProcess(process, texts, kExitStartFailure, [&] {
    return ServeUntilStopSignal<ServiceHost>(option, process, "database service", texts,
                                             kExitStartFailure);
  });
}

}  // namespace
}  // namespace tessaro_sensor_agent

int main(int argc, char** argv) {
  using namespace tessaro_sensor_agent;
  DatabaseServiceOption option;
  try {
    option = DatabaseServiceOption::Parse(argc, argv);
    CheckServiceDirectory(option.service_directory_path, DaemonDirectoryOwners());
  } catch (const ExitRequest&) {
    return kExitOk;
  } catch (const UntrustedServiceDirectory& e) {
    // A directory that someone else could have planted: a bad option.
    std::fprintf(stderr, "command line argument error: %s\n", e.what());
    return kExitCommandLine;
  } catch (const std::system_error& e) {
    if (e.code().value() == EINVAL) return kExitCommandLine;
    std::fprintf(stderr, "command line argument error: %d(%s)\n", e.code().value(), e.what());
    return kExitStartFailure;
  } catch (const std::exception&) {
    std::fputs("could not start\n", stderr);
    return kExitStartFailure;
  } catch (...) {
    std::fputs("reached unreachable code\n", stderr);
    return kExitUnreachable;
  }
  return Start(option);
}
