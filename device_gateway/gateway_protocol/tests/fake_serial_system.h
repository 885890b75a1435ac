// Test helper: a LinuxSystem that fakes what the serial port needs beyond a
// pseudo-terminal, so that no test reaches GPIO, modem lines or real waits:
//
// - GPIO: paths under kGpioDirectory are redirected into `gpio_root` (a
//   temporary directory holding an "export" file); any other path under
//   /sys is refused. Writing the export creates the pin directory with its
//   files, unless the test says the kernel never does, or says the pin is
//   exported already (the write then fails with EBUSY).
// - Modem lines: TIOCMSET/TIOCMGET act on fake lines; CTS is the test's.
// - poll(2) time-outs: a poll that finds nothing ready lets the scripted
//   device send its next bytes if they fall within the time-out, else
//   returns 0 at once as if the whole time-out had passed. A test that
//   would wait forever ends with DeviceSilent after `max_idle_polls`.
// - Sleeps return at once.
// Every GPIO write and test, sleep, modem write and line setting is
// recorded in `events` in order. Single-threaded use.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/parent_device_power.h"
#include "device_gateway/platform/linux_system.h"

namespace tessaro_sensor_agent::gateway_protocol {

// The scripted device has nothing more to send and the port still waits.
struct DeviceSilent : std::runtime_error {
  DeviceSilent() : std::runtime_error("device stays silent") {}
};

class FakeSerialSystem : public LinuxSystem {
 public:
  enum class PinExport { kCreatesDirectory, kNeverCreatesDirectory, kAlreadyExported };

  explicit FakeSerialSystem(std::string gpio_root) : gpio_root_(std::move(gpio_root)) {}

  using LinuxSystem::Access;
  using LinuxSystem::Open;
  using LinuxSystem::Sleep;

  // --- settings and script ---
  PinExport pin_export = PinExport::kCreatesDirectory;
  bool fake_modem_lines = true;
  // When set, reads of the line fail with this error number.
  int read_error = 0;
  bool cts = false;
  // The master side of the pseudo-terminal, where scripted bytes go in.
  int device_fd = -1;
  int max_idle_polls = 3;

  // Bytes that the device sends `after_milliseconds` into the port's wait.
  void Schedule(int after_milliseconds, const std::string& bytes) {
    arrivals_.push_back({after_milliseconds, bytes, nullptr});
  }
  // Something the device does then instead, such as going away.
  void Schedule(int after_milliseconds, std::function<void()> action) {
    arrivals_.push_back({after_milliseconds, std::string(), std::move(action)});
  }

  // --- records ---
  std::vector<std::string> events;
  std::vector<int> poll_timeouts;
  long long simulated_milliseconds = 0;
  int output_bits = -1;  // as last set; -1: never set

  // --- GPIO redirection ---
  bool Access(int dir, const char* path, const AccessFlag& flag) override {
    const std::string gpio = GpioPath(path);
    if (gpio.empty()) return LinuxSystem::Access(dir, path, flag);
    events.push_back("test " + Relative(path));
    return LinuxSystem::Access(dir, gpio.c_str(), flag);
  }

  int Open(int dir, const char* path, const OpenMode& mode) override {
    const std::string gpio = GpioPath(path);
    if (gpio.empty()) return LinuxSystem::Open(dir, path, mode);
    const int fd = LinuxSystem::Open(dir, gpio.c_str(), mode);
    gpio_files_[fd] = Relative(path);
    return fd;
  }

  IoResult Read(int fd, void* buffer, size_t size) override {
    if (read_error != 0 && gpio_files_.count(fd) == 0) return IoResult(0, read_error, "read(2)");
    return LinuxSystem::Read(fd, buffer, size);
  }

  IoResult Write(int fd, const void* data, size_t size) override {
    const auto file = gpio_files_.find(fd);
    if (file == gpio_files_.end()) return LinuxSystem::Write(fd, data, size);
    const std::string text(static_cast<const char*>(data), size);
    events.push_back("write " + file->second + " " + text);
    if (file->second == "/export") {
      if (pin_export == PinExport::kAlreadyExported) return IoResult(0, EBUSY, "write(2)");
      if (pin_export == PinExport::kCreatesDirectory) CreatePinDirectory();
    }
    return LinuxSystem::Write(fd, data, size);
  }

  void Close(int fd) override {
    gpio_files_.erase(fd);
    LinuxSystem::Close(fd);
  }
  void CloseForcely(int fd) noexcept override {
    gpio_files_.erase(fd);
    LinuxSystem::CloseForcely(fd);
  }

  void Sleep(ClockId, bool, const TimeSpec& time) override {
    Check();
    events.push_back("sleep " + std::to_string(time.ToMilliseconds()) + " ms");
  }

  // --- modem lines and line settings ---
  void Request(int fd, IoControl& request) override {
    auto* exclusive = dynamic_cast<ExclusiveUseRequest*>(&request);
    if (exclusive != nullptr && exclusive->exclusive()) events.push_back("exclusive");
    if (dynamic_cast<FlushTerminalRequest*>(&request) != nullptr) events.push_back("flush");
    if (dynamic_cast<SetTerminalAttributeRequest*>(&request) != nullptr) {
      events.push_back("line settings");
    }
    auto* modem = dynamic_cast<ModemControlRequest*>(&request);
    if (modem == nullptr || !fake_modem_lines) return LinuxSystem::Request(fd, request);
    Check();
    if (modem->operation() == ModemControlRequest::Operation::kGet) {
      modem->set_bits((output_bits < 0 ? 0 : output_bits) | (cts ? TIOCM_CTS : 0));
    } else if (modem->operation() == ModemControlRequest::Operation::kSet) {
      output_bits = modem->bits();
      events.push_back("modem bits " + std::to_string(output_bits));
    } else {
      throw std::logic_error("FakeSerialSystem: unexpected modem request");
    }
  }

  // --- waiting for input ---
  int Poll(pollfd* fds, nfds_t count, int timeout_milliseconds) override {
    poll_timeouts.push_back(timeout_milliseconds);
    // A port that polls without end while input is reported would hang the
    // test instead of failing it.
    if (poll_timeouts.size() > kMaxPolls) throw std::runtime_error("FakeSerialSystem: poll spins");
    const int ready = LinuxSystem::Poll(fds, count, 0);
    if (ready != 0 || timeout_milliseconds == 0) return ready;
    if (!arrivals_.empty() && arrivals_.front().after_milliseconds <= timeout_milliseconds) {
      const Arrival next = arrivals_.front();
      arrivals_.pop_front();
      simulated_milliseconds += next.after_milliseconds;
      idle_polls_ = 0;
      if (next.action) {
        next.action();
      } else if (write(device_fd, next.bytes.data(), next.bytes.size()) !=
                 static_cast<ssize_t>(next.bytes.size())) {
        throw std::runtime_error("FakeSerialSystem: device write failed");
      }
      // The pseudo-terminal passes bytes and hang-ups on asynchronously.
      return LinuxSystem::Poll(fds, count, kDeliveryMilliseconds);
    }
    if (!arrivals_.empty()) arrivals_.front().after_milliseconds -= timeout_milliseconds;
    simulated_milliseconds += timeout_milliseconds;
    if (++idle_polls_ > max_idle_polls) throw DeviceSilent();
    return 0;
  }

 private:
  static constexpr int kDeliveryMilliseconds = 2000;
  static constexpr std::size_t kMaxPolls = 10000;

  struct Arrival {
    int after_milliseconds;
    std::string bytes;
    std::function<void()> action;
  };

  // The redirected path for a GPIO path, empty for any other path.
  std::string GpioPath(const char* path) const {
    const std::string text = path == nullptr ? "" : path;
    if (text.compare(0, sizeof kGpioDirectory - 1, kGpioDirectory) == 0) {
      return gpio_root_ + text.substr(sizeof kGpioDirectory - 1);
    }
    if (text.compare(0, 5, "/sys/") == 0) throw std::logic_error("test reached " + text);
    return "";
  }
  static std::string Relative(const char* path) {
    return std::string(path).substr(sizeof kGpioDirectory - 1);
  }

  void CreatePinDirectory() {
    const std::string directory = gpio_root_ + "/gpio" + std::to_string(kParentDevicePowerPin);
    mkdir(directory.c_str(), 0700);
    for (const char* name : {"/direction", "/value"}) {
      const int fd = ::open((directory + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }

  std::string gpio_root_;
  std::map<int, std::string> gpio_files_;  // GPIO descriptors and their paths
  std::deque<Arrival> arrivals_;
  int idle_polls_ = 0;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
