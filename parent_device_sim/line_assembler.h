// LineAssembler: cuts the byte stream that the agent writes into lines. It
// takes whatever one read returned, so a line that arrives in pieces needs
// no special handling, and it keeps the unfinished rest for the next read.
// A line is the text between its last ":" and its CR; lines without that
// form and overlong partial lines are dropped with a warning. Used by the
// simulator's event loop thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace tessaro_sensor_agent::parent_device_sim {

class LineAssembler {
 public:
  // The longest partial line kept; a longer one is dropped as noise.
  static constexpr std::size_t kMaxLineLength = 8192;

  // Appends every line that `data` completes to `lines`.
  void Feed(const char* data, std::size_t size, std::deque<std::string>& lines);
  // Forgets a partial line (the agent went away in the middle of it).
  void Clear() {
    partial_.clear();
    skipping_ = false;
  }

  // Lines dropped so far (no ":", nothing after it, or too long).
  std::size_t dropped() const { return dropped_; }
  bool HasPartialLine() const { return !partial_.empty(); }

 private:
  void Complete(std::deque<std::string>& lines);
  void Drop(const char* why);

  std::string partial_;
  // Set after an overlong line was dropped: its rest is skipped up to the CR.
  bool skipping_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
