// Argument guards: each returns its argument unchanged or throws
// std::invalid_argument with a short fixed text. Any thread may call them.
#pragma once

#include <stdexcept>

namespace tessaro_sensor_agent {

// A null or empty path: "path is null".
inline const char* TestPath(const char* path) {
  if (path == nullptr || *path == '\0') throw std::invalid_argument("path is null");
  return path;
}

// A negative descriptor: "file descriptor is closed".
inline int TestFileDescriptor(int fd) {
  if (fd < 0) throw std::invalid_argument("file descriptor is closed");
  return fd;
}

// A null read buffer: "buffer is null".
inline void* TestBuffer(void* buffer) {
  if (buffer == nullptr) throw std::invalid_argument("buffer is null");
  return buffer;
}

// A null write buffer: "data is null".
inline const void* TestData(const void* data) {
  if (data == nullptr) throw std::invalid_argument("data is null");
  return data;
}

// A null mapping address: "address is 0x0".
inline void* TestMappedAddress(void* address) {
  if (address == nullptr) throw std::invalid_argument("address is 0x0");
  return address;
}

// Any other null argument: "argument is null".
template <typename T>
T* TestArgument(T* argument) {
  if (argument == nullptr) throw std::invalid_argument("argument is null");
  return argument;
}

}  // namespace tessaro_sensor_agent
