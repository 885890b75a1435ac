/*
 * Wraps one libmosquitto handle for a caller that polls the socket itself. The constructor applies
 * every setting before Connect starts the connection; after that the caller's loop calls move
 * bytes, and the static callbacks find the object through the pointer given to mosquitto_new and
 * forward to events_. Library results pass through Check, which turns a failure into error_ and
 * tls_failed_. It draws on errno and on the last error line that OnLog stored, so both must be
 * fresh when a call returns.
 */
#include "mqtt_bridge/mqtt_client.h"

#include <mosquitto.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

void InitLibraryOnce() {
  static std::once_flag once;
  // The library needs its global setup before other calls, and call_once makes clients created on
  // several threads wait for it.
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library takes a null pointer, not an empty string, as "not set". The result points into
// `text`, so it is valid only while that string lives unchanged.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

std::string DescribeRefusal(int code) {
  std::string text = mosquitto_connack_string(code);
  // MQTT 3.1.1: 4 bad user name or password, 5 not authorised.
  if (code == 4 || code == 5) text += " (check --username and --password-file)";
  return text;
}

// Both references are kept, not copied: `settings` and `events` must outlive the client.
MqttClient::MqttClient(const BrokerSettings& settings, const std::string& status_topic,
                       MqttEvents& events)
    : events_(events), settings_(settings) {
  InitLibraryOnce();
  // A clean session: what was not acknowledged is published again by the
  // owner from its own buffer, in order.
  client_ = mosquitto_new(settings.client_id.c_str(), true, this);
  if (client_ == nullptr) {
    throw std::runtime_error(std::string("mosquitto_new: ") + std::strerror(errno));
  }
  mosquitto_connect_callback_set(client_, &MqttClient::OnConnect);
  mosquitto_publish_callback_set(client_, &MqttClient::OnPublish);
  mosquitto_message_callback_set(client_, &MqttClient::OnMessage);
  mosquitto_log_callback_set(client_, &MqttClient::OnLog);
  static const char kOffline[] = "offline";
  // From here each step runs only if those before it succeeded, so `result` holds the first
  // failure for the single test at the end.
  int result = mosquitto_max_inflight_messages_set(client_, kSendMaximum);
  if (result == MOSQ_ERR_SUCCESS) {
    // The will travels in the connect packet, so it must be set before Connect. The length leaves
    // out the terminating zero: 7 bytes.
    result =
        mosquitto_will_set(client_, status_topic.c_str(), sizeof kOffline - 1, kOffline, 1, true);
  }
  if (result == MOSQ_ERR_SUCCESS && !settings.username.empty()) {
    result =
        mosquitto_username_pw_set(client_, settings.username.c_str(), OrNull(settings.password));
  }
  if (result == MOSQ_ERR_SUCCESS && settings.tls()) {
    result = mosquitto_tls_set(client_, OrNull(settings.cafile), OrNull(settings.capath),
                               OrNull(settings.certfile), OrNull(settings.keyfile), nullptr);
  }
  if (result != MOSQ_ERR_SUCCESS) {
    const std::string reason = mosquitto_strerror(result);
    // A constructor that throws gets no destructor call, so the handle is freed here.
    mosquitto_destroy(client_);
    throw std::runtime_error("the MQTT library refused the settings: " + reason);
  }
}

MqttClient::~MqttClient() { mosquitto_destroy(client_); }

bool MqttClient::Check(int result) {
  if (result == MOSQ_ERR_SUCCESS) return true;
  // A TLS failure may come back under a general result code, so the logged text is searched too.
  // This is decided first because errno would then give a less useful reason.
  tls_failed_ = result == MOSQ_ERR_TLS || library_error_.find("SSL") != std::string::npos;
  if (result == MOSQ_ERR_ERRNO && errno != 0 && !tls_failed_) {
    error_ = std::strerror(errno);
  } else if (tls_failed_) {
    error_ =
        "TLS failed: " + (library_error_.empty() ? mosquitto_strerror(result) : library_error_);
    if (library_error_.find("certificate verify failed") != std::string::npos) {
      error_ +=
          " (the broker's certificate is not signed by a CA of --cafile or --capath, or names "
          "another host)";
    }
  } else {
    error_ = mosquitto_strerror(result);
  }
  return false;
}

bool MqttClient::Connect(const std::string& host, const std::string& bind_address) {
  library_error_.clear();
  // Cleared so that a value left by an earlier, unrelated call is not taken for this one's reason;
  // the other operations that do this have the same purpose.
  errno = 0;
  // The TCP connection (and TLS) completes in the owner's poll loop: a
  // broker host that does not answer must not hold up a stop.
  const int result = mosquitto_connect_bind_async(
      client_, host.c_str(), settings_.port, settings_.keepalive_seconds, OrNull(bind_address));
  // Runs straight after the library call, before anything else can change errno.
  NoteSocketErrno();
  return Check(result);
}

int MqttClient::socket() const { return mosquitto_socket(client_); }

bool MqttClient::WantsWrite() const { return mosquitto_want_write(client_); }

bool MqttClient::LoopRead() {
  errno = 0;
  const int result = mosquitto_loop_read(client_, 1);
  NoteSocketErrno();
  return Check(result);
}

bool MqttClient::LoopWrite() {
  errno = 0;
  const int result = mosquitto_loop_write(client_, 1);
  NoteSocketErrno();
  return Check(result);
}

bool MqttClient::LoopMisc() { return Check(mosquitto_loop_misc(client_)); }

bool MqttClient::CheckSocket(bool hung_up) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a second call would not see the same error. If the query
  // itself fails, only `hung_up` decides.
  if (getsockopt(socket(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = 0;
  // The library may have taken the socket's error already.
  if (error == 0 && hung_up) error = socket_errno_ != 0 ? socket_errno_ : ECONNRESET;
  if (error == 0) return true;
  error_ = std::strerror(error);
  tls_failed_ = false;
  return false;
}

void MqttClient::NoteSocketErrno() {
  if (socket_errno_ != 0) return;
  // Only errors that tell of a failed connection count; others, such as EAGAIN on a non-blocking
  // socket, are passed over.
  if (errno == ECONNREFUSED || errno == ECONNRESET || errno == EHOSTUNREACH ||
      errno == ENETUNREACH || errno == ETIMEDOUT) {
    socket_errno_ = errno;
  }
}
bool MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                         int* message_id) {
  errno = 0;
  const int result =
      mosquitto_publish(client_, message_id, topic.c_str(), static_cast<int>(payload.size()),
                        payload.data(), qos, retain);
  // These results depend on the message, so sending it again unchanged would fail again. Others,
  // such as a lost connection, leave the flag false. It is set anew at each call, so read it
  // before the next Publish.
  message_refused_ = result == MOSQ_ERR_INVAL || result == MOSQ_ERR_PAYLOAD_SIZE ||
                     result == MOSQ_ERR_MALFORMED_UTF8 || result == MOSQ_ERR_OVERSIZE_PACKET ||
                     result == MOSQ_ERR_QOS_NOT_SUPPORTED;
  return Check(result);
}

bool MqttClient::Subscribe(const std::string& topic, int qos) {
  errno = 0;
  return Check(mosquitto_subscribe(client_, nullptr, topic.c_str(), qos));
}

void MqttClient::Disconnect() { mosquitto_disconnect(client_); }

void MqttClient::OnConnect(struct mosquitto*, void* self, int code) {
  static_cast<MqttClient*>(self)->events_.OnConnectionAnswer(code);
}

void MqttClient::OnPublish(struct mosquitto*, void* self, int message_id) {
  static_cast<MqttClient*>(self)->events_.OnPublished(message_id);
}

void MqttClient::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
  // The payload is counted, not zero-terminated, and the library frees the message after the
  // callback, hence a copy by length.
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(message->payloadlen));
  static_cast<MqttClient*>(self)->events_.OnMessage(message->topic, payload);
}

void MqttClient::OnLog(struct mosquitto*, void* self, int level, const char* text) {
  // Only error lines are kept, each replacing the last, until Connect clears the text; Check reads
  // it when an operation fails.
  if (level == MOSQ_LOG_ERR && text != nullptr)
    static_cast<MqttClient*>(self)->library_error_ = text;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
