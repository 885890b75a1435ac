// One libmosquitto client for one connection to the broker: created with
// the settings (client id, credentials, TLS, the last will), connected,
// driven by its owner's poll loop, and destroyed when the connection ends,
// so that the next connection starts from a clean state. The library's
// callbacks come on the thread that calls the Loop* operations, and go to
// the MqttEvents given. Not copyable; one thread.
#pragma once

#include <cstddef>
#include <string>

#include "device_gateway/platform/no_copy.h"

struct mosquitto;
struct mosquitto_message;

namespace tessaro_sensor_agent::mqtt_bridge {

struct BrokerSettings {
  std::string host = "localhost";
  int port = 1883;
  std::string client_id;
  int keepalive_seconds = 60;
  int qos = 1;
  // TLS is on when either names the trusted CAs: a file, or a directory in
  // OpenSSL's hashed form (/etc/ssl/certs).
  std::string cafile;
  std::string capath;
  std::string certfile;
  std::string keyfile;
  std::string username;
  std::string password;  // never logged, never part of an error text

  bool tls() const { return !cafile.empty() || !capath.empty(); }
};

// What the library reports while the client is driven.
class MqttEvents {
 public:
  virtual ~MqttEvents() = default;
  // The broker's answer to the connection: 0 accepted, else the refusal.
  virtual void OnConnectionAnswer(int code) = 0;
  // The publication `message_id` is complete (acknowledged for QoS 1 and 2).
  virtual void OnPublished(int message_id) = 0;
  // A message on a subscribed topic.
  virtual void OnMessage(const std::string& /*topic*/, const std::string& /*payload*/) {}
};

class MqttClient : private NoCopy {
 public:
  // Publications at QoS 1 and 2 that the library sends before it waits for
  // acknowledgements.
  static constexpr int kSendMaximum = 100;

  // Creates and configures the client; the last will is "offline",
  // retained, on `status_topic`. Throws std::runtime_error when the library
  // refuses a setting.
  MqttClient(const BrokerSettings& settings, const std::string& status_topic, MqttEvents& events);
  ~MqttClient();

  // Starts the connection (TCP and, with a CA file or directory, TLS) to `host` (the
  // settings' host, or one of its addresses); with `bind_address` ("0.0.0.0"
  // or "::") only to the host's addresses of that family. False with
  // error() set when that already failed.
  bool Connect(const std::string& host, const std::string& bind_address);
  // The connection's socket, or -1 when it has none.
  int socket() const;
  bool WantsWrite() const;
  // Each false with error() set when the connection is gone.
  bool LoopRead();
  bool LoopWrite();
  bool LoopMisc();
  // For a connection not yet answered whose socket reported an error or a
  // hang-up: false with error() set to why it failed (refused,
  // unreachable). libmosquitto, making a TLS connection, takes such a
  // socket for one still connecting and would try it for ever.
  bool CheckSocket(bool hung_up);
  // Hands a message to the library; false with error() set when it refused.
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               int* message_id);
  // Subscribes to `topic`; false with error() set when the library refused.
  bool Subscribe(const std::string& topic, int qos);
  void Disconnect();

  // Why the last operation failed, for a log line.
  const std::string& error() const { return error_; }
  // True when the failure was a refused or unverified certificate or
  // another TLS failure.
  bool tls_failed() const { return tls_failed_; }
  // True when Publish failed for the message itself (its size, its topic),
  // not for the connection.
  bool message_refused() const { return message_refused_; }

 private:
  static void OnConnect(struct mosquitto*, void* self, int code);
  static void OnPublish(struct mosquitto*, void* self, int message_id);
  static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
  static void OnLog(struct mosquitto*, void* self, int level, const char* text);
  bool Check(int result);
  // Keeps the first errno of a failed connection that the library let pass.
  void NoteSocketErrno();

  struct mosquitto* client_ = nullptr;
  MqttEvents& events_;
  const BrokerSettings& settings_;
  std::string error_;
  // The library's last error line (OpenSSL's reason for a failed handshake).
  std::string library_error_;
  bool tls_failed_ = false;
  bool message_refused_ = false;
  int socket_errno_ = 0;
};

// The broker's refusal code as a text, with a hint for refused credentials.
std::string DescribeRefusal(int code);

}  // namespace tessaro_sensor_agent::mqtt_bridge
