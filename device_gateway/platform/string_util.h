// String helpers used across the agent: printf-style formatting into a
// std::string and the POSIX path splitters. Any thread may call them.
#pragma once

#include <cstdarg>
#include <string>

namespace tessaro_sensor_agent {

// A null format throws std::invalid_argument ending in ": format is null";
// a failing conversion throws std::runtime_error "std::vsnprintf(3)".
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A copy of `text`; a null pointer gives the empty string.
std::string Duplicate(const char* text);

// POSIX basename and dirname of a copy of `path`; an empty path gives ".".
std::string GetBaseName(const std::string& path);
std::string GetDirectoryName(const std::string& path);

}  // namespace tessaro_sensor_agent
