/*
 * Formats in two passes, one to measure and one to write, and splits paths through libgen.h.
 * Format only packs its arguments for VFormat, which does the checks and the work.
 */
#include "device_gateway/platform/string_util.h"

#include <libgen.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "device_gateway/platform/error.h"

namespace tessaro_sensor_agent {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
  } catch (...) {
    va_end(args);
    throw;
  }
}

std::string VFormat(const char* format, va_list args) {
  if (format == nullptr) {
    ThrowException<std::invalid_argument>(__PRETTY_FUNCTION__, "format is null");
  }
  // One vsnprintf uses up a va_list, so the measuring pass gets its own copy and args stays fresh
  // for the writing pass.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) throw std::runtime_error("std::vsnprintf(3)");
  // For "%d" with 42 the length is 2: the string holds two characters, and the second pass is
  // given 3 bytes to fit "42" and its null byte.
  std::string text(static_cast<size_t>(length), '\0');
  // C++17 strings keep room for the terminating null byte.
  if (std::vsnprintf(text.data(), text.size() + 1, format, args) != length) {
    throw std::runtime_error("std::vsnprintf(3)");
  }
  return text;
}

std::string Duplicate(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

namespace {

// basename and dirname may modify their argument, so they get a copy.
std::vector<char> WritableCopy(const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return copy;
}

}  // namespace

std::string GetBaseName(const std::string& path) {
  if (path.empty()) return ".";
  std::vector<char> copy = WritableCopy(path);
  // The result may point into copy, so it becomes a std::string before copy is destroyed;
  // "/run/agent/" gives "agent".
  return basename(copy.data());
}

std::string GetDirectoryName(const std::string& path) {
  if (path.empty()) return ".";
  std::vector<char> copy = WritableCopy(path);
  return dirname(copy.data());
}

}  // namespace tessaro_sensor_agent
