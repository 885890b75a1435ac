/*
 * Gives each exception that stores no message a string literal as its text, so what() allocates
 * nothing and the pointer it returns stays valid.
 */
#include "device_gateway/platform/exceptions.h"

namespace tessaro_sensor_agent {

const char* Interrupted::what() const noexcept { return "interrupted by signal"; }

const char* ShutdownDone::what() const noexcept { return "shutdown: done"; }

const char* TestDone::what() const noexcept { return "test: done"; }

const char* Exit::what() const noexcept { return "Exit"; }

}  // namespace tessaro_sensor_agent
