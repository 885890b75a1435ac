// Test helper: installs a Logger that keeps every line (level and text, no
// header) in memory for the life of the object, and waits for lines with a
// deadline. Any thread may log into it. A test can make the lines that
// contain a text stay inside the log (holding it, as a write that never
// ends would) until it lets them go.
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

  // Lines containing `part` wait inside the log until Release.
  void HoldLinesContaining(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = part;
  }
  // Waits until a line is held; false when `milliseconds` passed.
  bool WaitUntilHolding(long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_.clear();
    added_.notify_all();
  }

 protected:
  void DoWrite(LogLevel level, const char* text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hold_.empty() && std::string(text).find(hold_) != std::string::npos) {
      holding_ = true;
      added_.notify_all();
      added_.wait(lock, [&] { return hold_.empty(); });
      holding_ = false;
    }
    records_.push_back(LogRecord{level, text, std::chrono::steady_clock::now()});
    added_.notify_all();
  }

 private:
  Logger* previous_;
  mutable std::mutex mutex_;  // guards records_, hold_ and holding_
  mutable std::condition_variable added_;
  std::vector<LogRecord> records_;
  std::string hold_;      // the text of the lines to hold, empty for none
  bool holding_ = false;  // a line is held
};

}  // namespace tessaro_sensor_agent
