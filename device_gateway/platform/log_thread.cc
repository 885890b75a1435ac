// The thread-named variants of the WriteLog family: the thread's name, ": "
// and the message.
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"

namespace tessaro_sensor_agent {
namespace {

// The name goes into the format text, so a '%' in it must stay literal.
std::string NamedFormat(const std::string& name, const char* format) {
  std::string named;
  // Room for the name, the two characters of ": " and the format; a doubled '%' is not counted and
  // at worst makes the string grow.
  named.reserve(name.size() + 2 + (format == nullptr ? 0 : std::strlen(format)));
  for (char c : name) {
    named += c;
    // printf turns "%%" back into one '%': the name "fan%1" becomes "fan%%1" here and is logged as
    // "fan%1" without consuming an argument.
    if (c == '%') named += '%';
  }
  named += ": ";
  // The replacement text has no conversions, so the caller's arguments are then simply left
  // unread.
  named += format == nullptr ? "(null format string)" : format;
  return named;
}

}  // namespace

void VWriteLog(const Pthread* thread, LogLevel level, const char* format, va_list args) {
  // Not even the named format of a line that no logger writes.
  const Logger* logger = Logger::GetLogger();
  if (logger == nullptr || logger->IsMasked(level)) return;
  if (thread == nullptr || thread->name().empty()) {
    VWriteLog(level, format, args);
    return;
  }
  std::string named;
  try {
    named = NamedFormat(thread->name(), format);
  } catch (const std::exception&) {
    // Building the named format can run out of memory. The message must still get out, so one line
    // gives the thread's name and the next carries the text without it. `args` is still unread at
    // this point, so it can be passed on.
    WriteLog(level, "next unnamed log is written by '%s'", thread->name().c_str());
    VWriteLog(level, format, args);
    return;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  VWriteLog(level, named.c_str(), args);
#pragma GCC diagnostic pop
}

bool VTryWriteLog(const Pthread* thread, LogLevel level, const char* format, va_list args) {
  const Logger* logger = Logger::GetLogger();
  // False is kept for a log held by another thread; with no logger or a masked level there is
  // nothing to wait for or retry.
  if (logger == nullptr || logger->IsMasked(level)) return true;
  if (thread == nullptr || thread->name().empty()) return VTryWriteLog(level, format, args);
  std::string named;
  try {
    named = NamedFormat(thread->name(), format);
  } catch (const std::exception&) {
    // Unlike VWriteLog, no extra line announces the missing name, so the result speaks for exactly
    // one line.
    return VTryWriteLog(level, format, args);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return VTryWriteLog(level, named.c_str(), args);
#pragma GCC diagnostic pop
}

bool TryWriteLog(const Pthread* thread, LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool written = VTryWriteLog(thread, level, format, args);
  va_end(args);
  return written;
}

void WriteLog(const Pthread* thread, LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VWriteLog(thread, level, format, args);
  va_end(args);
}

void WriteLog(const Pthread* thread, LogLevel level, const std::exception& e,
              const char* location) {
  if (thread == nullptr || thread->name().empty()) {
    WriteLog(level, e, location);
    return;
  }
  const char* type_name = typeid(e).name();
  // A leading '*' is a GCC marker for type names compared by address, not part of the name. What
  // is logged stays mangled: std::runtime_error shows as "St13runtime_error".
  if (*type_name == '*') ++type_name;
  WriteLog(thread, level, "std::exception occurred: %s: %s: '%s'", location, type_name, e.what());
}

void WriteLog(const Pthread* thread, LogLevel level, const Interrupted&, const char* location) {
  WriteLog(thread, level, "interrupted: %s", location);
}

void WriteLogForcedUnwind(const Pthread* thread, LogLevel level, const char* location) {
  WriteLog(thread, level, "canceled: %s", location);
}

void WriteLogUnknownException(const Pthread* thread, LogLevel level, const char* location) {
  WriteLog(thread, level, "unknown exception occured: %s", location);
}

}  // namespace tessaro_sensor_agent
