/*
 * Helpers that keep nothing between calls: a benchmark holds the pid from Spawn and passes it to
 * ProcField for figures and to StopProcess at the end. Figures have to be read first, since a
 * reaped process has no /proc entry.
 */
#include "mqtt_bridge/bench/bench_processes.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace tessaro_sensor_agent::mqtt_bridge::bench {

pid_t Spawn(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search is done, so the first word must be a path.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void StopProcess(pid_t pid) {
  // Spawn's -1 must not reach kill, where it would signal every process the caller may signal; 0
  // would mean the caller's own group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose; getsockname then reads its choice.
  bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Checked only after the condition failed, so even a zero timeout tests it once.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

long long ProcField(pid_t pid, const char* file, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(status, line);) {
    // stoll skips blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size()));
  }
  return -1;
}

tessaro_sensor_grpc_service::SensorDataMessage BenchReading(int child, int timestamp) {
  namespace pb = tessaro_sensor_grpc_service;
  pb::SensorDataMessage message;
  message.set_serial_number("SIMCHILD00000" + std::to_string(child));
  message.set_child_number(child);
  message.set_timestamp(timestamp);
  message.set_rssi(-60);
  message.set_battery_voltage(3.2);
  for (int device_class : {6, 7, 5}) {
    pb::SensorData* data = message.add_data();
    data->mutable_sensor()->set_device_class(static_cast<pb::SensorDeviceClass>(device_class));
    data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_SI7021);
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    // Cycles from 21.5 to 27.5; timestamp 9 gives 23.5.
    data->set_double_value(21.5 + timestamp % 7);
  }
  return message;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge::bench
