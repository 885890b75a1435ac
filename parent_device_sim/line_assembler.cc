/*
 * Cuts the agent's bytes at each CR and appends the message texts to the caller's queue, with
 * partial_ carrying an unfinished line between calls.
 */
#include "parent_device_sim/line_assembler.h"

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

constexpr char kStartOfLine = ':';
constexpr char kEndOfLine = '\r';

}  // namespace

void LineAssembler::Feed(const char* data, std::size_t size, std::deque<std::string>& lines) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == kEndOfLine) {
      if (skipping_) {
        skipping_ = false;
      } else {
        Complete(lines);
      }
      continue;
    }
    if (skipping_) continue;
    // A line of exactly 8192 characters still passes; one more before the CR drops it all, and
    // skipping_ keeps its tail from being taken for a new line.
    if (partial_.size() >= kMaxLineLength) {
      Drop("line too long");
      skipping_ = true;
      continue;
    }
    partial_.push_back(c);
  }
}

void LineAssembler::Complete(std::deque<std::string>& lines) {
  // Searching from the end discards noise and broken starts: "x:12:34" yields "34", while "x:" and
  // an empty line are dropped.
  const std::size_t start = partial_.rfind(kStartOfLine);
  if (start == std::string::npos || start + 1 == partial_.size()) {
    Drop("no message text");
    return;
  }
  lines.push_back(partial_.substr(start + 1));
  partial_.clear();
}

void LineAssembler::Drop(const char* why) {
  WriteLog(LogLevel::kWarning, "line from the agent lost (%s): '%.64s'", why, partial_.c_str());
  ++dropped_;
  partial_.clear();
}

}  // namespace tessaro_sensor_agent::parent_device_sim
