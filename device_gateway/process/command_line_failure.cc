/*
 * Rethrows the captured failure and lets the first matching handler choose message and status;
 * std::system_error must stand before its base std::exception, whose handler would otherwise take
 * it.
 */
#include "device_gateway/process/command_line_failure.h"

#include <cerrno>
#include <system_error>

#include "device_gateway/platform/exceptions.h"

namespace tessaro_sensor_agent {

ExitStatus ReportCommandLineFailure(std::exception_ptr failure, std::FILE* error_output) {
  try {
    // The pointer must hold an exception: rethrowing a null one is undefined behaviour.
    std::rethrow_exception(failure);
  } catch (const Exit& e) {
    return e.status();
  } catch (const DeviceGatewayOptionError& e) {
    std::fprintf(error_output, "command line argument error: %s\n", e.what());
  } catch (const std::system_error& e) {
    if (e.code().value() == EINVAL) return ExitStatus::kInvalidCommandLine;
    std::fprintf(error_output, "command line argument error: %d(%s)\n", e.code().value(), e.what());
  } catch (const std::exception&) {
    std::fprintf(error_output, "could not start\n");
  } catch (...) {
    std::fprintf(error_output, "reached unreachable code\n");
    return ExitStatus::kUnreachable;
  }
  // Option errors, system errors other than EINVAL and other standard exceptions arrive here.
  return ExitStatus::kStartUpFailure;
}

}  // namespace tessaro_sensor_agent
