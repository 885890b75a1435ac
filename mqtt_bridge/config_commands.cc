/*
 * Applies configuration and correction commands that arrive over MQTT and sends their results
 * back. OnMessage, called with each received message, only matches the topic and queues the body
 * under the mutex; Run, on the worker thread, takes one command at a time, lets Apply or
 * ApplyCorrection store it, and then lets Follow look for state changes. The results go through
 * the answer callback and not through OnMessage's return value. OnPlatformSerial must have set the
 * topic root before commands can be matched. The followed entries belong to the worker alone and
 * need no lock.
 */
#include "mqtt_bridge/config_commands.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "device_gateway/platform/log.h"
#include "mqtt_bridge/config_command_body.h"
#include "mqtt_bridge/topics.h"
#include "sensor_data_json/sensor_data_json_format.h"
#include "sensor_data_json/sensor_names.h"
#include "service_clients/config_report.h"
#include "service_clients/correction_change.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr char kSetSuffix[] = "/config/set";
constexpr char kCorrectionSuffix[] = "/correction/set";

// The start of every answer. The JSON type keeps the order of insertion, so "command" comes first
// in the text.
Json AnswerOf(const char* command) {
  Json answer = Json::object();
  answer["command"] = command;
  return answer;
}

std::string Refusal(const char* command, const std::string& reason) {
  Json answer = AnswerOf(command);
  answer["accepted"] = false;
  answer["reason"] = reason;
  return sensorctl::JsonText(answer);
}

// The state the agent recorded and when, as one text to compare; empty when
// it recorded none.
std::string StateKey(const std::optional<sensorctl::ReportedConfig>& reported) {
  if (!reported) return "";
  // The time is part of the key because two commands in a row can end in the same state:
  // "completed@100" and "completed@160" differ, so the second is still published.
  return sensorctl::ConfigStateName(reported->current.state()) + "@" +
         std::to_string(reported->updated_at);
}

sensorctl::ChildTarget Target(std::uint32_t child_number, const std::string& serial_number) {
  sensorctl::ChildTarget target;
  target.child_number = child_number;
  if (!serial_number.empty()) {
    target.device.emplace();
    target.device->set_serial_number(serial_number);
    target.device->set_child_number(child_number);
  }
  return target;
}

}  // namespace

ConfigCommands::ConfigCommands(std::string service_directory, std::string topic_prefix,
                               std::function<void(OutgoingMessage)> answer)
    : service_directory_(std::move(service_directory)),
      topic_prefix_(std::move(topic_prefix)),
      answer_(std::move(answer)) {}

ConfigCommands::~ConfigCommands() { Stop(); }

// Call it once: assigning to a thread that is still joinable ends the process, and after Stop a
// new worker would return at once because stopping_ stays set.
void ConfigCommands::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ConfigCommands::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the worker cannot miss it between its test of stopping_ and its
    // wait. The command in progress is finished first; those still queued are not applied.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConfigCommands::OnPlatformSerial(const std::string& platform_serial_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  topic_root_ = TopicRoot(topic_prefix_, platform_serial_number);
}

std::vector<std::string> ConfigCommands::Subscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {topic_root_ + "+" + kSetSuffix, topic_root_ + "+" + kCorrectionSuffix};
}

std::vector<Publication> ConfigCommands::OnMessage(const std::string& topic,
                                                   const std::string& payload) {
  std::string child_level;
  bool correction = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The two suffixes are tried in turn, and an empty level means that the topic is no command of
    // this kind. The correction flag is only used once a level was found.
    child_level = CommandChildLevel(topic, topic_root_, kSetSuffix);
    if (child_level.empty()) {
      child_level = CommandChildLevel(topic, topic_root_, kCorrectionSuffix);
      correction = true;
    }
    if (child_level.empty()) return {};
    if (queue_.size() < kMaxQueued) {
      queue_.push_back({correction, child_level, payload});
      wake_.notify_all();
      return {};
    }
  }
  // Reached only with a full queue, and after the lock is released, so that the callback never
  // runs with mutex_ held.
  Answer(child_level,
         Refusal(correction ? "correction" : "config", "too many commands at once: try again"));
  return {};
}

void ConfigCommands::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      // With nothing to follow the worker sleeps until it is notified, waking once a minute at
      // most; with something to follow it wakes every kPollInterval. An early wake does no harm,
      // since the queue is tested again below.
      wake_.wait_for(lock, followed_.empty() ? std::chrono::milliseconds(60000) : kPollInterval);
    }
    if (stopping_) return;
    std::optional<Command> command;
    if (!queue_.empty()) {
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    // Unlocked for the service calls, so that OnMessage can go on queueing meanwhile. A
    // notification sent during that time is not lost: the queue is tested before the next wait.
    lock.unlock();
    try {
      if (command && command->correction) ApplyCorrection(*command);
      if (command && !command->correction) Apply(*command);
      // Runs after each command too, so a long queue does not hold back the states of earlier
      // commands.
      Follow();
    } catch (const std::exception& e) {
      // An exception that left the thread's function would end the process; here it costs this
      // pass only.
      WriteLog(LogLevel::kErr, "configuration command: %s", e.what());
    }
    lock.lock();
  }
}

void ConfigCommands::Apply(const Command& command) {
  sensorctl::ConfigChange change;
  try {
    change = ParseConfigCommandBody(command.body);
  } catch (const std::invalid_argument& e) {
    Answer(command.child_level, Refusal("config", e.what()));
    return;
  }
  sensorctl::ChildReference child;
  child.serial_number = command.child_level;
  sensorctl::StoredConfigChange stored;
  std::string before;
  try {
    sensorctl::DatabaseClient database(service_directory_);
    // Only a child that has joined: the topic names it by its serial number.
    const sensorctl::ChildTarget target = sensorctl::ResolveChild(database, child);
    // Read before the change is stored. Follow then takes a state left by an earlier command for
    // old, and whatever the agent records from here on for news.
    before = StateKey(sensorctl::ReadReportedConfig(database, target));
    stored = sensorctl::StoreConfigChange(database, child, change, false);
  } catch (const sensorctl::Failure& e) {
    Answer(command.child_level, Refusal("config", e.what()));
    return;
  }
  Json answer = AnswerOf("config");
  answer["accepted"] = true;
  answer["child_number"] = stored.target.child_number;
  if (!stored.warning.empty()) answer["warning"] = stored.warning;
  try {
    sensorctl::TellAgentOfConfigChange(service_directory_, stored.target.child_number);
  } catch (const sensorctl::Failure& e) {
    // The change is stored by now, so a failure to tell the agent is a warning on an accepted
    // command and no refusal.
    answer["warning"] = e.what();
  }
  WriteLog(LogLevel::kNotice, "configuration of child %u ('%s') stored from MQTT",
           stored.target.child_number, command.child_level.c_str());
  Answer(command.child_level, sensorctl::JsonText(answer));
  // Queued for Follow only after the answer is out, so "accepted" precedes every state. The topic
  // level serves as the serial number as well.
  followed_.push_back({command.child_level, stored.target.child_number, command.child_level, before,
                       Clock::now() + kFollowTime});
}

void ConfigCommands::ApplyCorrection(const Command& command) {
  CorrectionSetting setting;
  try {
    setting = ParseCorrectionCommandBody(command.body);
  } catch (const std::invalid_argument& e) {
    Answer(command.child_level, Refusal("correction", e.what()));
    return;
  }
  try {
    sensorctl::DatabaseClient database(service_directory_);
    // The stored corrections are read, one value is set among them and the whole is stored again,
    // so a command for one quantity carries the others along.
    sensorctl::Corrections corrections =
        sensorctl::StoredCorrections(database, command.child_level, false, "");
    corrections.Set(setting.sensor, setting.quantity, setting.offset);
    sensorctl::StoreCorrections(database, command.child_level, corrections);
  } catch (const sensorctl::Failure& e) {
    Answer(command.child_level, Refusal("correction", e.what()));
    return;
  }
  Json answer = AnswerOf("correction");
  answer["accepted"] = true;
  try {
    sensorctl::TellAgentOfCorrections(service_directory_, command.child_level);
  } catch (const sensorctl::Failure& e) {
    answer["warning"] = e.what();
  }
  WriteLog(LogLevel::kNotice, "sensor corrections of '%s' stored from MQTT",
           command.child_level.c_str());
  Answer(command.child_level, sensorctl::JsonText(answer));
}

void ConfigCommands::Follow() {
  if (followed_.empty()) return;
  sensorctl::DatabaseClient database(service_directory_);
  for (auto entry = followed_.begin(); entry != followed_.end();) {
    const std::optional<sensorctl::ReportedConfig> reported =
        sensorctl::ReadReportedConfig(database, Target(entry->child_number, entry->serial_number));
    const std::string key = StateKey(reported);
    // Only noted here: the state just read is still published below, even when the time has run
    // out with this pass.
    bool done = Clock::now() >= entry->until;
    if (!key.empty() && key != entry->last) {
      entry->last = key;
      const std::string state = sensorctl::ConfigStateName(reported->current.state());
      Json answer = AnswerOf("config");
      answer["child_number"] = entry->child_number;
      answer["state"] = state;
      Answer(entry->child_level, sensorctl::JsonText(answer));
      // "waiting" is the one state that keeps an entry. With "completed@100" found before the
      // command, "waiting@160" is published and followed further, then "completed@162" is
      // published and the entry erased.
      done = done || state != "waiting";
    }
    entry = done ? followed_.erase(entry) : entry + 1;
  }
}

void ConfigCommands::Answer(const std::string& child_level, const std::string& payload) {
  OutgoingMessage message;
  message.topic_suffix = CommandResultSuffix(child_level);
  message.payload = payload;
  message.serial_number = child_level;
  answer_(std::move(message));
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
