// Test helper: installs a FileLogger that writes into a pipe for the life of
// the object, and hands back the lines written so far.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LogLevel::kDebug, const char* name = "agent-test") {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    logger_ = new FileLogger(name, fds_[1]);
    logger_->SetLevel(level);
    previous_ = Logger::GetLogger();
    Logger::SetLogger(logger_);
  }
  ~LogCapture() {
    Logger::SetLogger(previous_);
    delete logger_;  // closes the write end
    close(fds_[0]);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  FileLogger& logger() { return *logger_; }

  // Every complete line written since the last call, without the newline.
  std::vector<std::string> TakeLines() {
    char chunk[4096];
    ssize_t count;
    while ((count = read(fds_[0], chunk, sizeof chunk)) > 0) pending_.append(chunk, count);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(pending_.substr(start, end - start));
    }
    pending_.erase(0, start);
    return lines;
  }

  // The message part of each line (after the "name[pid]: " header).
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : TakeLines()) {
      size_t at = line.find("]: ");
      messages.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return messages;
  }

 private:
  int fds_[2];
  FileLogger* logger_;
  Logger* previous_;
  std::string pending_;
};

}  // namespace tessaro_sensor_agent
