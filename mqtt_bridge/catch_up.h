// After a start, the bridge publishes what the database service stored while
// no bridge ran (a restart, a kill, a package upgrade): for every child device
// that the spool has seen, the readings measured after the newest one it
// took; for a child it has not seen, those measured after the newest of all.
// Nothing is caught up on the first start with a spool (nothing was seen).
//
// The agent's notifications that arrive meanwhile are held and follow the
// stored readings, those already read from the database left out, so that
// each child's readings go out in the order they were taken. Readings that
// the database service no longer keeps (past its retention) cannot be
// caught up; the count of what was is logged.
//
// Hold from gRPC's threads; Begin and Stop from the bridge's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// `message` as the agent notifies a sink that takes `features`: nullopt when
// it takes no message of that feature; without the adjustment feature, the
// adjustment data left out.
std::optional<tessaro_sensor_grpc_service::SensorDataMessage> AsNotifiedTo(
    const tessaro_sensor_grpc_service::SensorDataMessage& message,
    const std::vector<tessaro_sensor_grpc_service::SensorDataFeature>& features);

class CatchUp : private NoCopy {
 public:
  using Forward = std::function<void(const tessaro_sensor_grpc_service::SensorDataMessage&)>;
  // The stored readings are read in pages of this many per child.
  static constexpr std::uint32_t kPage = 500;
  // The database service commits what it is given within this time: a
  // reading the agent handled before the registration is stored by then.
  static constexpr std::chrono::milliseconds kStoreDelay{1000};

  // `newest`: per child serial number, the newest measuring time the spool
  // took (Spool::NewestReadings); `features`: what the bridge takes from
  // the agent; `forward` publishes one reading.
  CatchUp(std::string service_directory, std::map<std::string, std::int64_t> newest,
          std::vector<tessaro_sensor_grpc_service::SensorDataFeature> features, Forward forward);
  ~CatchUp();

  // True when `message` was held for after the catch-up; false once it is
  // over (the caller forwards it itself).
  bool Hold(const tessaro_sensor_grpc_service::SensorDataMessage& message);
  // Starts the catch-up on a thread of its own, kStoreDelay from now; once.
  void Begin();
  // Ends a catch-up in progress at its next page and joins the thread; what
  // is still held goes (the next start catches up on it).
  void Stop();
  bool over() const;

 private:
  using Key = std::pair<std::string, std::int64_t>;  // serial number, measuring time

  void Run();
  // The stored readings of every child; how many were forwarded.
  std::size_t ForwardStored();
  // Forwards what was held, in the order it came, until nothing is; then
  // the catch-up is over.
  void ReleaseHeld();
  bool stopping();

  const std::string service_directory_;
  const std::map<std::string, std::int64_t> newest_;
  const std::vector<tessaro_sensor_grpc_service::SensorDataFeature> features_;
  const Forward forward_;
  std::set<Key> forwarded_;  // the catch-up thread only

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable stop_changed_;
  std::deque<tessaro_sensor_grpc_service::SensorDataMessage> held_;
  bool over_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
