/*
 * Replays stored readings through forward_ while live ones wait in held_, then drains that queue
 * and lets live traffic pass directly. An object with something to catch up on holds from its
 * construction, before Begin is called. The thread started by Begin waits kStoreDelay, reads the
 * database page by page and then releases the queue, using forwarded_ to leave out what it already
 * sent. mutex_ guards held_, over_ and stop_, and is not held while forward_ runs. Once over_ is
 * set it stays set, and Hold refuses from then on.
 */
#include "mqtt_bridge/catch_up.h"

#include <algorithm>

#include "device_gateway/platform/log.h"
#include "service_clients/database_client.h"
#include "service_clients/failure.h"
#include "service_clients/stored_readings.h"

namespace tessaro_sensor_agent::mqtt_bridge {

namespace pb = tessaro_sensor_grpc_service;

std::optional<pb::SensorDataMessage> AsNotifiedTo(const pb::SensorDataMessage& message,
                                                  const std::vector<pb::SensorDataFeature>& features) {
  const auto takes = [&](pb::SensorDataFeature feature) {
    return std::find(features.begin(), features.end(), feature) != features.end();
  };
  // A message without a feature passes whatever the bridge takes; one with a feature passes only
  // if that feature is in the list.
  if (message.feature() != pb::SENSOR_DATA_FEATURE_NONE && !takes(message.feature())) {
    return std::nullopt;
  }
  pb::SensorDataMessage notified = message;
  if (takes(pb::SENSOR_DATA_FEATURE_ADJUSTMENT)) return notified;
  // Only the data entries are rebuilt; the other fields stay as copied. A message with nothing but
  // adjustment data comes out with no data, not as nullopt.
  notified.clear_data();
  for (const pb::SensorData& data : message.data()) {
    const int device_class = data.sensor().device_class();
    if (device_class >= pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1 &&
        device_class <= pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_8) {
      continue;
    }
    *notified.add_data() = data;
  }
  return notified;
}

CatchUp::CatchUp(std::string service_directory, std::map<std::string, std::int64_t> newest,
                 std::vector<pb::SensorDataFeature> features, Forward forward)
    : service_directory_(std::move(service_directory)),
      newest_(std::move(newest)),
      features_(std::move(features)),
      forward_(std::move(forward)) {
  // Nothing seen: nothing to catch up on, and nothing is held.
  if (newest_.empty()) over_ = true;
}

CatchUp::~CatchUp() { Stop(); }

// The test of over_ and the push happen under one lock, and ReleaseHeld sets over_ under the same
// lock only when held_ is empty. So a message is either queued in time to be released or handed
// back to the caller, not stranded between the two.
bool CatchUp::Hold(const pb::SensorDataMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (over_) return false;
  held_.push_back(message);
  return true;
}

void CatchUp::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A joinable thread means the catch-up was already started; assigning over it would terminate
  // the process.
  if (over_ || thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void CatchUp::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that the wait in Run cannot miss it between testing stop_ and going
    // to sleep.
    stop_ = true;
  }
  stop_changed_.notify_all();
  // Joined without the mutex, which the thread itself takes in stopping() and ReleaseHeld; holding
  // it here would deadlock. After the join the thread is no longer joinable, so the destructor may
  // call Stop again.
  if (thread_.joinable()) thread_.join();
  // What is still held, the database service has too: the next start
  // catches up on it, since the spool did not take it.
  std::lock_guard<std::mutex> lock(mutex_);
  over_ = true;
  held_.clear();
}

bool CatchUp::over() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return over_;
}

bool CatchUp::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void CatchUp::Run() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_changed_.wait_for(lock, kStoreDelay, [this] { return stop_; });
  }
  const std::size_t forwarded = ForwardStored();
  if (forwarded > 0) {
    WriteLog(LogLevel::kNotice,
             "caught up on %zu readings that the database service stored while no bridge ran",
             forwarded);
  }
  // Not after a stop: held readings are newer, and sending them would move the newest time past
  // stored ones not yet read, which the next start would then skip.
  if (!stopping()) ReleaseHeld();
}

std::size_t CatchUp::ForwardStored() {
  std::size_t forwarded = 0;
  try {
    sensorctl::DatabaseClient database(service_directory_);
    // Children that appeared while no bridge ran: what they sent after the
    // newest reading the bridge had of any child.
    std::int64_t newest_of_all = newest_.begin()->second;
    for (const auto& [serial_number, timestamp] : newest_) {
      newest_of_all = std::max(newest_of_all, timestamp);
    }
    std::map<std::string, std::int64_t> measured_after = newest_;
    for (const pb::ChildDevice& child : database.GetChildDeviceAll()) {
      // emplace leaves an existing entry alone. With A at 100 and B at 250, a new child C starts
      // after 250 while A still starts after 100.
      measured_after.emplace(child.serial_number(), newest_of_all);
    }
    for (const auto& [serial_number, after] : measured_after) {
      std::int64_t after_id = 0;
      for (;;) {
        if (stopping()) return forwarded;
        // `after` stays fixed for the child, and after_id carries the position from page to page.
        // 1200 stored readings come as 500, 500 and 200, the short page ending the loop; exactly
        // 500 takes one more, empty page.
        const sensorctl::StoredReadings page =
            sensorctl::ReadStoredAfter(database, serial_number, after, after_id, kPage);
        for (const pb::SensorDataMessage& stored : page.messages) {
          const std::optional<pb::SensorDataMessage> message = AsNotifiedTo(stored, features_);
          if (!message) continue;
          forward_(*message);
          // Noted for ReleaseHeld: a reading that was notified live may also have been in the
          // database by the time its page was read.
          forwarded_.insert({message->serial_number(), message->timestamp()});
          ++forwarded;
        }
        if (page.messages.size() < kPage) break;
        after_id = page.last_id;
      }
    }
  } catch (const sensorctl::Failure& e) {
    WriteLog(LogLevel::kWarning,
             "cannot catch up on the readings stored while no bridge ran "
             "(%zu forwarded): %s",
             forwarded, e.what());
  }
  return forwarded;
}

void CatchUp::ReleaseHeld() {
  for (;;) {
    std::deque<pb::SensorDataMessage> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_.empty()) {
        over_ = true;
        break;
      }
      // Swapped out so that forward_ runs without the mutex and Hold does not wait for it. What
      // arrives meanwhile is taken in the next round, behind this one.
      held.swap(held_);
    }
    // The ones read from the database already went out, in their place.
    for (const pb::SensorDataMessage& message : held) {
      if (forwarded_.count({message.serial_number(), message.timestamp()}) == 0) {
        forward_(message);
      }
    }
  }
  forwarded_.clear();
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
