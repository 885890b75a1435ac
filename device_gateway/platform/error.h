// Error helpers: turn error numbers into the agent's exceptions, and keep the
// per-thread interruption mark that makes a stopping thread unwind. Any
// thread may call them; the mark is thread-local.
#pragma once

#include <string>

namespace tessaro_sensor_agent {

// Marks the calling thread interrupted (never cleared).
void MarkThreadInterrupted() noexcept;
bool IsThreadInterrupted() noexcept;

// For EINTR: marks the calling thread interrupted and throws Interrupted.
// Returns for every other number.
void TestInterruption(int error_number);

// Throws std::system_error in the system category: what() reads
// "<text>: <the system's message for error_number>".
[[noreturn]] void ThrowSystemError(int error_number, const char* text);

// Throws `Exception` (std::logic_error, std::length_error, ...) with the text
// "<location>: <reason>", or just "<location>" when the reason is empty.
// The location is the signature text of the failing operation.
template <typename Exception>
[[noreturn]] void ThrowException(const char* location, const char* reason) {
  std::string text(location);
  if (reason != nullptr && *reason != '\0') {
    text += ": ";
    text += reason;
  }
  throw Exception(text);
}

}  // namespace tessaro_sensor_agent
