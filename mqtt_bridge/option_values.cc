// ApplyOption: one small checker per option, found by the option's name.
#include <arpa/inet.h>
#include <libgen.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "companion/log_level_name.h"
#include "mqtt_bridge/bridge_options.h"
#include "mqtt_bridge/topics.h"
#include "sensor_data_json/sensor_names.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// Strict decimal in [min, max]: no sign, no blanks, no leading zeros.
long long ParseNumber(const std::string& value, long long min, long long max) {
  // Eighteen digits at most keep the value below the long long limit of about 9.2e18, so
  // std::stoll below cannot overflow. "0" passes, "007" and an empty value do not.
  bool digits = !value.empty() && value.size() <= 18 && (value == "0" || value[0] != '0');
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw std::invalid_argument("not valid number: '" + value + "'");
  const long long number = std::stoll(value);
  if (number < min || number > max) throw std::invalid_argument("out of range: '" + value + "'");
  return number;
}

// Hands back its own argument, so a check can wrap the value in place; the reference lives only as
// long as the caller's string.
const std::string& NonEmpty(const std::string& value) {
  if (value.empty()) throw std::invalid_argument("argument is null");
  return value;
}

// Case does not matter, so "TRUE" and "False" pass; "1", "yes" and an empty value throw.
bool ParseFlag(const std::string& value) {
  if (strcasecmp(value.c_str(), "true") == 0) return true;
  if (strcasecmp(value.c_str(), "false") == 0) return false;
  throw std::invalid_argument("not true or false: '" + value + "'");
}

// A file the bridge must read: a CA, a certificate, a key, the password.
const std::string& ReadableFile(const std::string& value) {
  // NonEmpty runs first, so an empty path gets its own message rather than a system error. The
  // file is only tested here, not opened.
  if (access(NonEmpty(value).c_str(), R_OK) != 0) {
    throw std::invalid_argument("cannot read '" + value + "': '" + std::strerror(errno) + "'");
  }
  return value;
}

// A directory of CA certificates that OpenSSL looks up by their hashes.
const std::string& ReadableDirectory(const std::string& value) {
  struct stat status {};
  // stat follows symbolic links, so a link to a directory is accepted as well.
  if (stat(NonEmpty(value).c_str(), &status) != 0) {
    throw std::invalid_argument("cannot read '" + value + "': '" + std::strerror(errno) + "'");
  }
  if (!S_ISDIR(status.st_mode)) throw std::invalid_argument("not a directory: '" + value + "'");
  // Opening an entry by its name needs search permission (X_OK) on the directory; R_OK alone would
  // only allow listing it.
  if (access(value.c_str(), R_OK | X_OK) != 0) {
    throw std::invalid_argument("cannot read '" + value + "': '" + std::strerror(errno) + "'");
  }
  return value;
}

// A file the bridge creates: its directory must exist and be writable.
const std::string& CreatableFile(const std::string& value, const char* what) {
  // dirname may write into its argument, so it gets a copy and `value` stays whole for the return.
  std::string copy(NonEmpty(value));
  // The result may point into `copy`, so it is stored as a string of its own.
  // "/var/log/bridge.log" gives "/var/log", and a bare "bridge.log" gives ".", the working
  // directory.
  const std::string directory = dirname(&copy[0]);
  // Creating an entry needs both write and search permission on the directory. Whether the file
  // itself already exists is not looked at.
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    throw std::invalid_argument(std::string(what) + ": '" + directory + "': '" +
                                std::strerror(errno) + "'");
  }
  return value;
}

// A sink's socket is the name beside the agent's own socket.
const std::string& SinkName(const std::string& value) {
  // "." and ".." contain no slash but name directories, so they are refused by name; a slash would
  // lead the path out of the directory.
  if (NonEmpty(value) == "." || value == ".." || value.find('/') != std::string::npos) {
    throw std::invalid_argument("not a single file name: '" + value + "'");
  }
  if (value == "__SERVICE__" || value == "database-manager") {
    throw std::invalid_argument("taken by the agent or the database service: '" + value + "'");
  }
  return value;
}

// `value` with every byte outside printable ASCII as \xNN, so that an
// error about it shows what it holds and nothing reaches the terminal raw.
std::string Escaped(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5c, so that text in the value that looks like an escape
    // cannot be mistaken for one made here.
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      escaped += c;
    } else {
      static const char kDigits[] = "0123456789abcdef";
      escaped += "\\x";
      // The high four bits come first, then the low four: byte 0xe9 gives 14 and 9, written as
      // \xe9. The unsigned cast above keeps the index from going negative where char is signed.
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xf];
    }
  }
  return escaped;
}

const std::string& TopicPrefix(const std::string& value) {
  // An empty problem text means the prefix is acceptable; otherwise the text opens the error
  // message.
  const std::string problem = TopicPrefixProblem(value);
  if (!problem.empty()) throw std::invalid_argument(problem + ": '" + Escaped(value) + "'");
  return value;
}

// "true": Home Assistant's default prefix; "false": no discovery.
std::string DiscoveryPrefix(const std::string& value) {
  // Any text other than these two exact words is taken as a prefix of the user's own and must pass
  // TopicPrefix. The result is returned by value because the literals have no string to refer to.
  if (value == "true") return "homeassistant";
  if (value == "false") return "";
  return TopicPrefix(value);
}

using Setter = std::function<void(BridgeOption&, const std::string&)>;

// The table is built on the first call and shared from then on. Each setter runs its checker
// before it assigns, so a value that is refused leaves the field as it was. A new option needs an
// entry here, or ApplyOption reports its name as unknown.
const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"service-directory-path",
       [](BridgeOption& o, const std::string& v) { o.service_directory_path = NonEmpty(v); }},
      {"name", [](BridgeOption& o, const std::string& v) { o.name = SinkName(v); }},
      {"features",
       [](BridgeOption& o, const std::string& v) { o.features = sensorctl::ParseFeatureList(v); }},
      {"platform-serial-number",
       [](BridgeOption& o, const std::string& v) { o.platform_serial_number = NonEmpty(v); }},
      {"broker-host", [](BridgeOption& o, const std::string& v) { o.broker_host = NonEmpty(v); }},
      {"broker-port",
       [](BridgeOption& o, const std::string& v) {
         // Port 0 cannot be connected to, and 65535 is the highest TCP port; the range also makes
         // the narrowing to int lossless.
         o.broker_port = static_cast<int>(ParseNumber(v, 1, 65535));
       }},
      {"topic-prefix",
       [](BridgeOption& o, const std::string& v) { o.topic_prefix = TopicPrefix(v); }},
      {"home-assistant-discovery",
       [](BridgeOption& o, const std::string& v) { o.home_assistant_prefix = DiscoveryPrefix(v); }},
      {"client-id", [](BridgeOption& o, const std::string& v) { o.client_id = NonEmpty(v); }},
      {"qos", [](BridgeOption& o,
                 const std::string& v) { o.qos = static_cast<int>(ParseNumber(v, 0, 2)); }},
      {"keepalive",
       [](BridgeOption& o, const std::string& v) {
         // MQTT carries the keepalive in 16 bits, hence the upper bound.
         o.keepalive_seconds = static_cast<int>(ParseNumber(v, 5, 65535));
       }},
      {"buffer-size",
       [](BridgeOption& o, const std::string& v) {
         o.buffer_size = static_cast<std::size_t>(ParseNumber(v, 1, 10000000));
       }},
      {"state-directory-path",
       [](BridgeOption& o, const std::string& v) { o.state_directory_path = NonEmpty(v); }},
      {"spool-size",
       [](BridgeOption& o, const std::string& v) {
         o.spool_size_megabytes = static_cast<std::uint64_t>(ParseNumber(v, 0, 1000000));
       }},
      {"spool-commit-interval",
       [](BridgeOption& o, const std::string& v) {
         // Zero is a valid choice: with a zero commit interval Spool::Push waits until its message
         // has been through a commit.
         o.spool_commit_interval_milliseconds = static_cast<int>(ParseNumber(v, 0, 1000));
       }},
      {"metrics-file-path",
       [](BridgeOption& o, const std::string& v) {
         // The second argument opens the error text, which tells the user which of the file
         // options failed.
         o.metrics_file_path = CreatableFile(v, "cannot create metrics file");
       }},
      {"cafile", [](BridgeOption& o, const std::string& v) { o.cafile = ReadableFile(v); }},
      {"capath", [](BridgeOption& o, const std::string& v) { o.capath = ReadableDirectory(v); }},
      {"certfile", [](BridgeOption& o, const std::string& v) { o.certfile = ReadableFile(v); }},
      {"keyfile", [](BridgeOption& o, const std::string& v) { o.keyfile = ReadableFile(v); }},
      {"username", [](BridgeOption& o, const std::string& v) { o.username = NonEmpty(v); }},
      {"password-file",
       [](BridgeOption& o, const std::string& v) { o.password_file = ReadableFile(v); }},
      {"pid-file-path",
       [](BridgeOption& o, const std::string& v) {
         o.pid_file_path = CreatableFile(v, "cannot create pid file");
       }},
      {"log-file-path",
       [](BridgeOption& o, const std::string& v) {
         o.log_file_path = CreatableFile(v, "cannot create log file");
       }},
      {"log-level",
       [](BridgeOption& o, const std::string& v) { o.log_level = ParseLogLevel(v.c_str()); }},
      {"accept-commands",
       [](BridgeOption& o, const std::string& v) { o.accept_commands = ParseFlag(v); }},
      {"no-daemon", [](BridgeOption& o, const std::string& v) { o.no_daemon = ParseFlag(v); }},
      {"use-syslog", [](BridgeOption& o, const std::string& v) { o.use_syslog = ParseFlag(v); }},
  };
  return setters;
}

}  // namespace

// Checks one value on its own; rules that span several options are left to CheckOptionSet. An
// unknown key throws std::out_of_range, while the checkers in this file throw
// std::invalid_argument, so a caller can tell the two apart.
void ApplyOption(BridgeOption& option, const std::string& key, const std::string& value) {
  const auto setter = Setters().find(key);
  if (setter == Setters().end()) throw std::out_of_range("unknown key: '" + key + "'");
  setter->second(option, value);
}

namespace {

// Judges the text alone and resolves no names, so a host name other than "localhost" counts as
// remote even if it leads to this machine.
bool IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // Only ::1 passes for IPv6. Text that is no address in either family gives false.
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

// Must run after the last ApplyOption, since options may come in any order and a half-filled set
// would fail here. The first broken rule throws.
void CheckOptionSet(const BridgeOption& option) {
  // The two sides differ exactly when one of the pair is given without the other; both or neither
  // is fine.
  if (option.certfile.empty() != option.keyfile.empty()) {
    throw std::invalid_argument("--certfile and --keyfile go together");
  }
  // Naming a CA source is what counts as asking for TLS; a client certificate alone does not.
  const bool tls = !option.cafile.empty() || !option.capath.empty();
  // The pair check above has already run, so testing certfile covers the key file too.
  if (!option.certfile.empty() && !tls) {
    throw std::invalid_argument("a client certificate needs --cafile or --capath (TLS)");
  }
  // The password file can come from the option or from a systemd credential; the flag only picks
  // the wording, so the user is told about the source actually used. A username without a password
  // passes.
  if (!option.password_file.empty() && option.username.empty()) {
    throw std::invalid_argument(option.password_from_credential
                                    ? "the password of the credential 'mqtt-password' needs "
                                      "--username"
                                    : "--password-file needs --username");
  }
  // Whoever may publish on the broker could configure the children: only
  // a broker that knows its clients may carry the commands.
  if (option.accept_commands && option.username.empty() && option.certfile.empty()) {
    throw std::invalid_argument(
        "--accept-commands needs a broker that authenticates its clients: give --username "
        "(with --password-file) or --certfile");
  }
  // A password would cross the network in the clear (a client key already
  // needs TLS above).
  if (!option.password_file.empty() && !tls && !IsLoopbackHost(option.broker_host)) {
    throw std::invalid_argument(
        "a password for the broker '" + option.broker_host +
        "', which is not on this machine, needs TLS (--cafile or --capath)");
  }
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
