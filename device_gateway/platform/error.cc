/*
 * Turns error numbers into exceptions; for EINTR the thread-local mark is set before Interrupted
 * is thrown, so code that runs while the stack unwinds can already see it.
 */
#include "device_gateway/platform/error.h"

#include <cerrno>
#include <system_error>

#include "device_gateway/platform/exceptions.h"

namespace tessaro_sensor_agent {
namespace {

thread_local bool thread_interrupted = false;

}  // namespace

void MarkThreadInterrupted() noexcept { thread_interrupted = true; }

bool IsThreadInterrupted() noexcept { return thread_interrupted; }

void TestInterruption(int error_number) {
  if (error_number == EINTR) {
    MarkThreadInterrupted();
    throw Interrupted();
  }
}

void ThrowSystemError(int error_number, const char* text) {
  throw std::system_error(error_number, std::system_category(), text);
}

}  // namespace tessaro_sensor_agent
