#include "device_gateway/platform/log.h"

#include <pthread.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <typeinfo>

namespace tessaro_sensor_agent {
namespace {

constexpr size_t kBufferSize = 1024;
constexpr unsigned kLevelCount = 8;

Logger* installed_logger = nullptr;

// The message buffer of the WriteLog family, guarded by message_mutex.
pthread_mutex_t message_mutex = PTHREAD_MUTEX_INITIALIZER;
char message_buffer[kBufferSize];

// The line buffer shared by all loggers, guarded by line_mutex.
pthread_mutex_t line_mutex = PTHREAD_MUTEX_INITIALIZER;
char line_buffer[kBufferSize];

// A logger that cannot lock is unusable: nothing sensible can continue.
void LockOrAbort(pthread_mutex_t* mutex) {
  if (pthread_mutex_lock(mutex) != 0) std::abort();
}

void UnlockOrAbort(pthread_mutex_t* mutex) {
  if (pthread_mutex_unlock(mutex) != 0) std::abort();
}

// Writes "Mon DD HH:MM:SS.mmm" at the start of `line`; returns its length.
size_t FormatTime(char* line, size_t capacity) {
  static const char kPlaceholder[] = "--- -- --:--:--";
  struct timeval now;
  struct tm local;
  size_t length = 0;
  if (gettimeofday(&now, nullptr) == 0 && localtime_r(&now.tv_sec, &local) != nullptr) {
    length = std::strftime(line, capacity, "%b %d %H:%M:%S", &local);
  }
  if (length == 0 || length >= capacity - 1) {
    return static_cast<size_t>(std::snprintf(line, capacity, "%s", kPlaceholder));
  }
  int added = std::snprintf(line + length, capacity - length, ".%ld",
                            static_cast<long>(now.tv_usec) / 1000);
  if (added < 0 || static_cast<size_t>(added) >= capacity - length) {
    added = std::snprintf(line + length, capacity - length, "%s", kPlaceholder);
  }
  length += static_cast<size_t>(added);
  return length < capacity ? length : capacity - 1;
}

// Appends " LEVEL: name[pid]: " after the time; returns the new length.
size_t FormatHeader(char* line, size_t capacity, LogLevel level, const std::string& name) {
  size_t length = FormatTime(line, capacity);
  int added =
      std::snprintf(line + length, capacity - length, " %s: %s[%lld]: ", LogLevelToCString(level),
                    name.c_str(), static_cast<long long>(getpid()));
  if (added < 0) {
    added =
        std::snprintf(line + length, capacity - length, "(format header error: errno=%d): ", errno);
    if (added < 0) return length;
  }
  length += static_cast<size_t>(added);
  return length < capacity ? length : capacity - 1;
}

// Copies `text` after `length` bytes of `line`, cut to the buffer's capacity.
void AppendCut(char* line, size_t length, size_t capacity, const char* text) {
  if (text == nullptr) text = "";
  size_t room = capacity - 1 - length;
  size_t size = strnlen(text, room);
  std::memcpy(line + length, text, size);
  line[length + size] = '\0';
}

}  // namespace

const char* LogLevelToCString(LogLevel level) {
  static const char* const kNames[kLevelCount] = {"EMERG",   "ALERT",  "CRIT", "ERR",
                                                  "WARNING", "NOTICE", "INFO", "DEBUG"};
  unsigned index = static_cast<unsigned>(level);
  return index < kLevelCount ? kNames[index] : kNames[0];
}

Logger::Logger(std::string name, bool header) : header_(header), name_(std::move(name)) {}

Logger::~Logger() = default;

void Logger::Mask(LogLevel level) {
  unsigned index = static_cast<unsigned>(level);
  if (index >= kLevelCount) throw std::out_of_range("log level is out of range");
  mask_ = static_cast<unsigned char>(mask_ | (1u << index));
}

void Logger::SetLevel(LogLevel level) {
  mask_ = 0;
  for (unsigned index = kLevelCount - 1; index > static_cast<unsigned>(level); --index) {
    Mask(static_cast<LogLevel>(index));
  }
}

bool Logger::IsMasked(LogLevel level) const {
  unsigned index = static_cast<unsigned>(level);
  return index < kLevelCount && (mask_ & (1u << index)) != 0;
}

void Logger::Write(LogLevel level, const char* text) { WriteLine(level, text, true); }

bool Logger::TryWrite(LogLevel level, const char* text) { return WriteLine(level, text, false); }

bool Logger::WriteLine(LogLevel level, const char* text, bool wait) {
  if (IsMasked(level)) return true;
  // A cancelled thread must never leave the line mutex locked.
  int old_state;
  if (pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state) != 0) return true;
  if (!wait && pthread_mutex_trylock(&line_mutex) != 0) {
    pthread_setcancelstate(old_state, &old_state);
    return false;
  }
  if (wait) LockOrAbort(&line_mutex);
  size_t length = header_ ? FormatHeader(line_buffer, kBufferSize, level, name_) : 0;
  AppendCut(line_buffer, length, kBufferSize, text);
  DoWrite(level, line_buffer);
  UnlockOrAbort(&line_mutex);
  pthread_setcancelstate(old_state, &old_state);
  return true;
}

void Logger::SetLogger(Logger* logger) { installed_logger = logger; }

Logger* Logger::GetLogger() { return installed_logger; }

FileLogger::FileLogger(std::string name, int fd) : Logger(std::move(name), true), fd_(fd) {}

FileLogger::~FileLogger() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO && fd_ != STDERR_FILENO) close(fd_);
}

void FileLogger::DoWrite(LogLevel, const char* text) {
  if (text == nullptr) text = "(empty message)";
  size_t remaining = std::strlen(text);
  // A descriptor that keeps accepting nothing would hold every logging
  // thread forever; a few empty writes in a row end the line.
  int empty_writes = 0;
  while (remaining > 0) {
    ssize_t written = write(fd_, text, remaining);
    if (written < 0) return;
    if (written == 0 && ++empty_writes > 3) return;
    if (written > 0) empty_writes = 0;
    text += written;
    remaining -= static_cast<size_t>(written);
  }
  if (write(fd_, "\n", 1) < 0) return;
  if (fd_ != STDOUT_FILENO && fd_ != STDERR_FILENO) fdatasync(fd_);
}

SyslogLogger::SyslogLogger(std::string name) : Logger(std::move(name), false) {}

void SyslogLogger::DoWrite(LogLevel level, const char* text) {
  if (!opened_) {
    setlogmask(LOG_UPTO(LOG_DEBUG));
    // openlog keeps the pointer, and the name lives as long as the logger.
    openlog(name().c_str(), LOG_PID, LOG_DAEMON);
    opened_ = true;
  }
  unsigned priority = static_cast<unsigned>(level);
  if (priority >= kLevelCount) priority = LOG_EMERG;
  syslog(static_cast<int>(priority), "%s", text);
}

namespace {

// Formats the message and hands it to the logger; with `wait` false, gives
// up (false) instead of waiting when another thread holds the log.
bool FormatAndWrite(LogLevel level, const char* format, va_list args, bool wait) {
  // A line that no logger writes is not formatted: the debug lines of every
  // reading cost nothing at the levels a gateway runs at.
  if (installed_logger == nullptr || installed_logger->IsMasked(level)) return true;
  if (!wait && pthread_mutex_trylock(&message_mutex) != 0) return false;
  if (wait) LockOrAbort(&message_mutex);
  if (format == nullptr) format = "(null format string)";
  if (vsnprintf(message_buffer, kBufferSize, format, args) < 0) {
    int error_number = errno;
    if (std::snprintf(message_buffer, kBufferSize, "(message format errror: errno=%d)",
                      error_number) < 0) {
      std::snprintf(message_buffer, kBufferSize, "%s", "(message format error)");
    }
  }
  bool written = true;
  if (installed_logger != nullptr && wait) {
    installed_logger->Write(level, message_buffer);
  } else if (installed_logger != nullptr) {
    written = installed_logger->TryWrite(level, message_buffer);
  }
  UnlockOrAbort(&message_mutex);
  return written;
}

}  // namespace

void VWriteLog(LogLevel level, const char* format, va_list args) {
  FormatAndWrite(level, format, args, true);
}

bool VTryWriteLog(LogLevel level, const char* format, va_list args) {
  return FormatAndWrite(level, format, args, false);
}

void WriteLog(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VWriteLog(level, format, args);
  va_end(args);
}

bool TryWriteLog(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool written = VTryWriteLog(level, format, args);
  va_end(args);
  return written;
}

void WriteLog(LogLevel level, const std::exception& e, const char* location) {
  const char* type_name = typeid(e).name();
  if (*type_name == '*') ++type_name;
  WriteLog(level, "std::exception occurred: %s: %s: '%s'", location, type_name, e.what());
}

void WriteLog(LogLevel level, const Interrupted&, const char* location) {
  WriteLog(level, "interrupted: %s", location);
}

void WriteLogForcedUnwind(LogLevel level, const char* location) {
  WriteLog(level, "canceled: %s", location);
}

void WriteLogUnknownException(LogLevel level, const char* location) {
  WriteLog(level, "unknown exception occured: %s", location);
}

}  // namespace tessaro_sensor_agent
