// A datagram socket where the service manager (systemd, for a unit of
// Type=notify) would listen for a program's notices; a test names it to the
// program through NOTIFY_SOCKET, which the program inherits at its start.
// One test thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace tessaro_sensor_agent {

class ServiceManagerSocket {
 public:
  explicit ServiceManagerSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ServiceManagerSocket() {
    if (fd_ >= 0) close(fd_);
  }
  ServiceManagerSocket(const ServiceManagerSocket&) = delete;
  ServiceManagerSocket& operator=(const ServiceManagerSocket&) = delete;

  bool bound() const { return bound_; }
  // The next notice, or "" when none came within `milliseconds`.
  std::string Receive(long milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char text[512];
      const ssize_t count = recv(fd_, text, sizeof text, 0);
      if (count > 0) return std::string(text, static_cast<size_t>(count));
    }
    return "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace tessaro_sensor_agent
