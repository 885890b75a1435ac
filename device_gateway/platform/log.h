// Process-wide logging: the WriteLog family formats a message and hands it to
// the installed Logger, which filters by level and writes it to a descriptor
// (FileLogger) or to syslog (SyslogLogger). Any thread may log; logging never
// throws to its caller and never allocates on the plain path.
//
// A file line reads "Mar 04 12:00:07.5 ERR: tessaro-sensor-agent[42]: text"
// (the milliseconds without leading zeros); syslog lines are the bare text.
// Every line is cut to 1023 characters. Lock order: the message mutex of the
// WriteLog family, then the line mutex shared by all loggers.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class Pthread;
class Interrupted;

// Equal to the syslog priorities.
enum class LogLevel : unsigned char {
  kEmerg = 0,
  kAlert = 1,
  kCrit = 2,
  kErr = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

// "EMERG" ... "DEBUG"; "EMERG" for any value outside 0 to 7.
const char* LogLevelToCString(LogLevel level);

class Logger : private NoCopy {
 public:
  virtual ~Logger();

  // Sets the level mask bit of `level` (suppresses it); above 7 throws
  // std::out_of_range.
  virtual void Mask(LogLevel level);

  // Lets `level` and every more urgent level pass.
  void SetLevel(LogLevel level);

  // Filters by level, builds the header when the logger has one, and calls
  // DoWrite under the process-wide line mutex with cancellation disabled.
  void Write(LogLevel level, const char* text);
  // As Write, but returns false at once, writing nothing, when another
  // thread holds the line mutex (it may be stuck in a write that never
  // ends). A masked level counts as written.
  bool TryWrite(LogLevel level, const char* text);

  bool IsMasked(LogLevel level) const;
  const std::string& name() const { return name_; }

  // The process logger: installed once at start-up, before other threads
  // exist, so it is read without locking. Null means nothing is written.
  static void SetLogger(Logger* logger);
  static Logger* GetLogger();

 protected:
  Logger(std::string name, bool header);
  virtual void DoWrite(LogLevel level, const char* text) = 0;

 private:
  bool WriteLine(LogLevel level, const char* text, bool wait);

  // One bit per level; a set bit suppresses it. Read without locking.
  unsigned char mask_ = 0;
  bool header_;
  std::string name_;
};

// Writes lines, with header, to a file descriptor; closes it unless it is 1
// or 2, and syncs every line to storage unless it is 1 or 2.
class FileLogger final : public Logger {
 public:
  FileLogger(std::string name, int fd);
  ~FileLogger() override;
  int fd() const { return fd_; }

 protected:
  void DoWrite(LogLevel level, const char* text) override;

 private:
  int fd_;
};

// Sends lines, without header, to syslog (LOG_PID, LOG_DAEMON), opened on
// first use with the logger name as identity and never closed.
class SyslogLogger final : public Logger {
 public:
  explicit SyslogLogger(std::string name);

 protected:
  void DoWrite(LogLevel level, const char* text) override;

 private:
  bool opened_ = false;  // guarded by the line mutex (written in DoWrite)
};

void WriteLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VWriteLog(LogLevel level, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// With a thread: its name, ": " and the message. A null thread or an empty
// name behaves as the plain variant.
void WriteLog(const Pthread* thread, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void VWriteLog(const Pthread* thread, LogLevel level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// As the WriteLog variants, but never waiting for the log: false, and
// nothing written, when another thread holds it. For a thread that must go
// on even when a stuck thread keeps the log (the agent after a stop).
bool TryWriteLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool VTryWriteLog(LogLevel level, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
bool TryWriteLog(const Pthread* thread, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool VTryWriteLog(const Pthread* thread, LogLevel level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// "std::exception occurred: %s: %s: '%s'" (location, type name, what).
void WriteLog(LogLevel level, const std::exception& e, const char* location);
void WriteLog(const Pthread* thread, LogLevel level, const std::exception& e, const char* location);

// "interrupted: %s"
void WriteLog(LogLevel level, const Interrupted& e, const char* location);
void WriteLog(const Pthread* thread, LogLevel level, const Interrupted& e, const char* location);

// "canceled: %s" (a thread cancellation unwinding through the caller)
void WriteLogForcedUnwind(LogLevel level, const char* location);
void WriteLogForcedUnwind(const Pthread* thread, LogLevel level, const char* location);

// "unknown exception occured: %s"
void WriteLogUnknownException(LogLevel level, const char* location);
void WriteLogUnknownException(const Pthread* thread, LogLevel level, const char* location);

}  // namespace tessaro_sensor_agent
