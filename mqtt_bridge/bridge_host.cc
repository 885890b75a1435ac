#include "mqtt_bridge/bridge_host.h"

#include <stdexcept>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/service_directory.h"
#include "device_gateway/platform/service_manager_notice.h"
#include "mqtt_bridge/platform_serial.h"
#include "mqtt_bridge/secret_file.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// Creates what the lock needs before the lock member is built.
std::string PrepareLockPath(const std::string& socket_path) {
  MakeServiceSubdirectory(DirectoryName(socket_path), kSinkDirectoryMode);
  return socket_path + ".lock";
}

BrokerSettings Settings(const BridgeOption& option) {
  BrokerSettings settings;
  settings.host = option.broker_host;
  settings.port = option.broker_port;
  settings.client_id = option.client_id;
  settings.keepalive_seconds = option.keepalive_seconds;
  settings.qos = option.qos;
  settings.cafile = option.cafile;
  settings.capath = option.capath;
  settings.certfile = option.certfile;
  settings.keyfile = option.keyfile;
  settings.username = option.username;
  if (!option.password_file.empty()) settings.password = ReadPasswordFile(option.password_file);
  if (option.password_from_credential) {
    WriteLog(LogLevel::kInfo, "the broker password is systemd's credential '%s'",
             option.password_file.c_str());
  }
  return settings;
}

// The spool lives in the state directory, one file per sink name; a
// directory that cannot be made leaves the spool to say so and keep
// messages in memory.
SpoolSettings SpoolOf(const BridgeOption& option) {
  SpoolSettings spool;
  spool.memory_capacity = option.buffer_size;
  if (option.spool_size_megabytes == 0) return spool;
  spool.max_bytes = option.spool_size_megabytes << 20;
  spool.commit_interval = std::chrono::milliseconds(option.spool_commit_interval_milliseconds);
  spool.path = option.state_directory_path + "/" + option.name + ".spool";
  try {
    CreateDirectories(option.state_directory_path);
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "%s", e.what());
  }
  return spool;
}

std::unique_ptr<HomeAssistantAnnouncer> Announcer(const BridgeOption& option) {
  if (option.home_assistant_prefix.empty()) return nullptr;
  return std::make_unique<HomeAssistantAnnouncer>(option.home_assistant_prefix,
                                                  option.topic_prefix);
}

SerialLookup Lookup(const BridgeOption& option) {
  if (!option.platform_serial_number.empty()) {
    return UniqueWhenDefault(FixedSerial(option.platform_serial_number));
  }
  return UniqueWhenDefault(DatabaseServiceSerial(option.service_directory_path));
}

}  // namespace

std::string BridgeHost::SinkSocketPath(const std::string& service_directory,
                                       const std::string& name) {
  return service_directory + "/sensor-data-source/" + name;
}

BridgeHost::BridgeHost(const BridgeOption& option)
    : socket_path_(SinkSocketPath(option.service_directory_path, option.name)),
      lock_(PrepareLockPath(socket_path_), "MQTT bridge"),
      announcer_(Announcer(option)),
      link_(Settings(option), option.topic_prefix, SpoolOf(option), Lookup(option),
            option.metrics_file_path),
      service_(link_, announcer_.get()),
      catch_up_(option.service_directory_path, link_.NewestReadings(), option.features,
                [this](const tessaro_sensor_grpc_service::SensorDataMessage& message) {
                  service_.Forward(message);
                }),
      registrar_(option.service_directory_path, option.name, option.features) {
  if (announcer_) link_.AddExtension(announcer_.get());
  service_.set_catch_up(&catch_up_);
  if (option.accept_commands) {
    commands_ = std::make_unique<ConfigCommands>(
        option.service_directory_path, option.topic_prefix,
        [this](OutgoingMessage message) { link_.Submit(std::move(message)); });
    link_.AddExtension(commands_.get());
  }
  // Without discovery there is nothing to remove: the topic is not subscribed.
  if (option.accept_commands && announcer_) {
    removal_ = std::make_unique<ChildRemoval>(
        *announcer_, option.topic_prefix,
        [this](OutgoingMessage message) { link_.Submit(std::move(message)); });
    link_.AddExtension(removal_.get());
  }
}

BridgeHost::~BridgeHost() { Shutdown(); }

void BridgeHost::Start() {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket_path_, grpc::InsecureServerCredentials());
  builder.RegisterService(&service_);
  server_ = builder.BuildAndStart();
  if (!server_) throw std::runtime_error("cannot listen on '" + socket_path_ + "'");
  LetGroupConnect(socket_path_);
  WriteLog(LogLevel::kInfo, "listening on '%s'", socket_path_.c_str());
  if (commands_) commands_->Start();
  link_.Start();
  // systemd (Type=notify) learns that the bridge is ready once it serves
  // and registered; without the agent it is ready all the same and
  // registers as soon as the agent answers, since a bridge that waited
  // would only be killed for its start timeout and started again.
  registrar_.OnFirstLook([this](bool registered) {
    if (!registered) {
      WriteLog(LogLevel::kNotice, "the agent has not taken the registration yet; trying again");
    }
    NotifyServiceManagerReady();
    // Readings the agent handled before this are in the database service.
    catch_up_.Begin();
  });
  registrar_.Start();
}

void BridgeHost::Shutdown() {
  if (!server_) return;
  registrar_.Stop();
  registrar_.Unregister();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
  server_.reset();
  catch_up_.Stop();
  if (commands_) commands_->Stop();
  link_.Stop(kStopGrace);
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
