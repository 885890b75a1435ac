// Test helper: installs a Logger that keeps every line (level and text, no
// header) in memory for the life of the object, and waits for lines with a
// deadline. Any thread may log into it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

struct LogRecord {
  LogLevel level;
  std::string text;
  std::chrono::steady_clock::time_point time;
};

class RecordingLogger : public Logger {
 public:
  RecordingLogger() : Logger("agent-test", false) {
    previous_ = Logger::GetLogger();
    Logger::SetLogger(this);
  }
  ~RecordingLogger() override { Logger::SetLogger(previous_); }

  std::vector<LogRecord> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  // The records whose text contains `part`.
  std::vector<LogRecord> Find(const std::string& part) const {
    std::vector<LogRecord> found;
    for (const LogRecord& record : Records()) {
      if (record.text.find(part) != std::string::npos) found.push_back(record);
    }
    return found;
  }

  // Waits until a record contains `part`; false when `milliseconds` passed.
  bool WaitFor(const std::string& part, long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
      for (const LogRecord& record : records_) {
        if (record.text.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

 protected:
  void DoWrite(LogLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(LogRecord{level, text, std::chrono::steady_clock::now()});
    added_.notify_all();
  }

 private:
  Logger* previous_;
  mutable std::mutex mutex_;  // guards records_
  mutable std::condition_variable added_;
  std::vector<LogRecord> records_;
};

}  // namespace tessaro_sensor_agent
