/*
 * Runs a private Mosquitto broker on a loopback port for the tests, makes the certificates it may
 * use, and reads back what mosquitto_sub received. The port is chosen once at construction; each
 * start writes the configuration anew from the object's current state, launches the process and
 * waits until the port accepts connections. Users must therefore be set before the start that is
 * to demand them. Clients take host, port and CA from the same object, so they match the listener.
 * Steps that can fail return a problem text, empty on success.
 */
#include "end_to_end_tests/mosquitto_broker.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "device_gateway/testing/run_program.h"
#include "end_to_end_tests/gateway_system.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

constexpr char kMosquitto[] = "/usr/sbin/mosquitto";
constexpr char kMosquittoSub[] = "/usr/bin/mosquitto_sub";
constexpr char kMosquittoPasswd[] = "/usr/bin/mosquitto_passwd";

// A completed TCP connect proves that something listens; no MQTT is spoken, so this works the same
// with and without TLS.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted =
      connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

// Runs `openssl` with `arguments`; empty when it succeeded.
std::string OpenSsl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"/usr/bin/openssl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(command, 30000);
  return result.exit_status == 0 ? "" : "openssl " + arguments[0] + ": " + result.standard_error;
}

// The CA signs itself and leaves <name>.key and <name>.crt in the directory. Without "-nodes",
// openssl would ask for a passphrase for the key.
std::string MakeCa(const std::string& directory, const std::string& name) {
  return OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=" + name, "-keyout", directory + "/" + name + ".key", "-out",
                  directory + "/" + name + ".crt"});
}

}  // namespace

std::string MakeTestCertificates(const std::string& directory, TestCertificates* certificates) {
  // Clients check the host they connect to against these names, so both forms of the loopback
  // address are listed.
  const std::string extensions = directory + "/broker.ext";
  std::ofstream(extensions) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  // The braced list is evaluated in full, left to right, before the loop body runs: the CA and the
  // signing request exist when the last command needs them, and a failure does not stop the later
  // commands. The first problem in the list is the one returned.
  for (const std::string& problem :
       {MakeCa(directory, "test-ca"), MakeCa(directory, "other-ca"),
        OpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                 directory + "/broker.key", "-out", directory + "/broker.csr"}),
        OpenSsl({"x509", "-req", "-in", directory + "/broker.csr", "-CA",
                 directory + "/test-ca.crt", "-CAkey", directory + "/test-ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out",
                 directory + "/broker.crt"})}) {
    if (!problem.empty()) return problem;
  }
  certificates->ca = directory + "/test-ca.crt";
  certificates->other_ca = directory + "/other-ca.crt";
  certificates->broker_certificate = directory + "/broker.crt";
  certificates->broker_key = directory + "/broker.key";
  return "";
}

// OpenSSL finds a CA in a directory by a file name made of its subject hash and a number. If the
// command prints "1a2b3c4d" and a newline, the newline is cut and the link is "1a2b3c4d.0". A link
// that already exists is reported as a problem.
std::string MakeHashedCaDirectory(const std::string& ca, const std::string& directory) {
  const ProgramResult hash =
      RunProgram({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", ca}, 30000);
  if (hash.exit_status != 0 || hash.standard_output.size() < 2) {
    return "openssl x509 -hash: " + hash.standard_error;
  }
  const std::string link =
      directory + "/" + hash.standard_output.substr(0, hash.standard_output.size() - 1) + ".0";
  if (symlink(ca.c_str(), link.c_str()) != 0) {
    return "symlink '" + link + "': " + std::strerror(errno);
  }
  return "";
}

// Binding to port 0, left by the memset, makes the kernel pick a port, which getsockname reads
// back. The socket is closed so that the broker can bind the port itself. Returns 0 on failure,
// which Start() reports.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

MosquittoBroker::MosquittoBroker(std::string directory)
    : directory_(std::move(directory)), port_(FreeLoopbackPort()) {}

MosquittoBroker::~MosquittoBroker() { Stop(); }

// "-c" creates the file afresh, so a second call replaces the earlier user. The non-empty path is
// what turns anonymous access off in the configuration.
void MosquittoBroker::RequireUser(const std::string& user, const std::string& password) {
  password_file_ = directory_ + "/broker-passwords";
  RunProgram({kMosquittoPasswd, "-c", "-b", password_file_, user, password}, 10000);
}

std::string MosquittoBroker::WriteConfiguration() const {
  const std::string path = directory_ + "/mosquitto.conf";
  std::ofstream file(path);
  // Started as root, the broker would become the user "mosquitto", who may
  // not write the test's directory.
  const struct passwd* user = getpwuid(geteuid());
  if (user != nullptr) file << "user " << user->pw_name << "\n";
  file << "listener " << port_ << " 127.0.0.1\n"
       << "persistence true\npersistence_location " << directory_ << "/\n"
       << "log_dest file " << directory_ << "/mosquitto.log\n"
       << "log_type all\nconnection_messages true\n"
       // A subscriber away keeps every message of a large backlog.
       << "max_queued_messages 100000\n";
  if (password_file_.empty()) {
    file << "allow_anonymous true\n";
  } else {
    file << "allow_anonymous false\npassword_file " << password_file_ << "\n";
  }
  if (!certificates_.ca.empty()) {
    file << "cafile " << certificates_.ca << "\ncertfile " << certificates_.broker_certificate
         << "\nkeyfile " << certificates_.broker_key << "\n";
  }
  return path;
}

std::string MosquittoBroker::Start() {
  if (port_ <= 0) return "no free port";
  if (process_.running()) return "the broker still runs";
  // Numbered output files keep a restart from mixing its output with that of an earlier run.
  const std::string number = std::to_string(++starts_);
  process_.Start(kMosquitto, {"-c", WriteConfiguration()},
                 directory_ + "/mosquitto-" + number + ".out",
                 directory_ + "/mosquitto-" + number + ".err", false);
  // Waiting also ends when the process dies, so a broker that rejects its configuration is
  // reported at once with its error output instead of after the full timeout.
  if (!WaitUntil([&] { return Accepts(port_) || !process_.running(); })) {
    return "the broker did not listen on port " + std::to_string(port_);
  }
  if (!process_.running()) {
    return "the broker ended at start: " +
           ReadWholeFile(directory_ + "/mosquitto-" + number + ".err");
  }
  return "";
}

int MosquittoBroker::Stop() { return process_.Stop(std::chrono::seconds(10)); }

std::vector<std::string> MosquittoBroker::ClientArguments() const {
  // With TLS the host is the name in the broker's certificate. User and password are not included;
  // callers add them.
  std::vector<std::string> arguments = {"-h", certificates_.ca.empty() ? "127.0.0.1" : "localhost",
                                        "-p", std::to_string(port_)};
  if (!certificates_.ca.empty()) {
    arguments.insert(arguments.end(), {"--cafile", certificates_.ca});
  }
  return arguments;
}

std::vector<ReceivedMessage> ReadSubscriberOutput(const std::string& path) {
  std::vector<ReceivedMessage> messages;
  const std::string text = ReadWholeFile(path);
  // The subscriber may still be writing, so text after the last newline is dropped: "a/b 1\nc/d"
  // yields one message. With no newline at all, npos + 1 wraps to 0 and nothing is read.
  std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    // The first blank ends the topic, and later ones stay in the payload: "a/b x y" gives "a/b"
    // and "x y".
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    messages.push_back({line.substr(0, blank), line.substr(blank + 1)});
  }
  return messages;
}

std::string RetainedPayload(const MosquittoBroker& broker, const std::string& topic) {
  std::vector<std::string> command = {kMosquittoSub};
  const std::vector<std::string> client = broker.ClientArguments();
  command.insert(command.end(), client.begin(), client.end());
  // Ends after one message or after five seconds, so a topic with nothing retained gives an empty
  // string.
  command.insert(command.end(), {"-t", topic, "-C", "1", "-W", "5"});
  std::string payload = RunProgram(command, 15000).standard_output;
  if (!payload.empty() && payload.back() == '\n') payload.pop_back();
  return payload;
}

}  // namespace tessaro_sensor_agent::end_to_end
