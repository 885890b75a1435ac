// A Mosquitto broker for a test: Debian's `mosquitto` with a configuration
// of the test's own, listening on a free port of the loopback address,
// optionally with TLS (certificates from TestCertificates) and a password
// file, keeping its sessions across a restart. Started, stopped and started
// again on the same port by the test, by its pid only. Also: subscribers
// (`mosquitto_sub`) and what they printed. One test thread.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "end_to_end_tests/program_process.h"

namespace tessaro_sensor_agent::end_to_end {

// A CA, a broker certificate it signed for "localhost" and 127.0.0.1, and a
// second CA that signed nothing the broker has, made with `openssl` in
// `directory`.
struct TestCertificates {
  std::string ca;
  std::string other_ca;
  std::string broker_certificate;
  std::string broker_key;
};
// Empty when the files were made, else what failed.
std::string MakeTestCertificates(const std::string& directory, TestCertificates* certificates);
// A CA directory as OpenSSL looks certificates up in one (the system's
// /etc/ssl/certs): the link "<subject hash>.0" to `ca` in `directory`, made
// with `openssl x509 -hash`. Empty when it was made, else what failed.
std::string MakeHashedCaDirectory(const std::string& ca, const std::string& directory);

// A port of 127.0.0.1 that nothing listens on just now.
int FreeLoopbackPort();

class MosquittoBroker : private NoCopy {
 public:
  // Files in `directory` (configuration, log, sessions).
  explicit MosquittoBroker(std::string directory);
  ~MosquittoBroker();

  // Before Start: TLS on the listener, and/or only this user with this
  // password (no anonymous clients).
  void UseTls(const TestCertificates& certificates) { certificates_ = certificates; }
  void RequireUser(const std::string& user, const std::string& password);

  // Starts the broker (again, on the same port) and waits until it takes
  // connections; empty when it does, else why not.
  std::string Start();
  // SIGTERM (the broker saves its sessions) and wait; the exit status.
  int Stop();
  // SIGSTOP and SIGCONT: a broker that no longer answers, with its
  // connections open, and the same broker going on.
  void Freeze() { process_.Signal(SIGSTOP); }
  void Thaw() { process_.Signal(SIGCONT); }

  int port() const { return port_; }
  // The broker's process id while it runs.
  pid_t pid() const { return process_.pid(); }
  std::string Log() const { return ReadWholeFile(directory_ + "/mosquitto.log"); }
  // The options of mosquitto_sub that reach this broker (address, TLS).
  std::vector<std::string> ClientArguments() const;

 private:
  std::string WriteConfiguration() const;

  const std::string directory_;
  const int port_;
  TestCertificates certificates_;
  std::string password_file_;
  ProgramProcess process_;
  int starts_ = 0;
};

// One message as `mosquitto_sub -v` prints it: topic, a blank, payload.
struct ReceivedMessage {
  std::string topic;
  std::string payload;
};
// The complete lines of a subscriber's output file.
std::vector<ReceivedMessage> ReadSubscriberOutput(const std::string& path);

// The retained message of `topic` (mosquitto_sub -C 1 with a deadline),
// or "" when none came.
std::string RetainedPayload(const MosquittoBroker& broker, const std::string& topic);

}  // namespace tessaro_sensor_agent::end_to_end
