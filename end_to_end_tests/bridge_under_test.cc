/*
 * Launches the bridge process with its files in one test directory, and turns the messages a
 * subscriber received into readings that tests can compare. Start() builds the command line,
 * optionally wraps it in a private mount namespace, and returns once the sink socket exists, the
 * process has ended or the wait has run out. The log is read from disk again for each question, so
 * an answer reflects what the bridge had written by then. PublishedReadings() works on messages
 * alone and needs no running bridge.
 */
#include "end_to_end_tests/bridge_under_test.h"

#include <sys/stat.h>

#include <map>

#include "device_gateway/testing/program_command.h"
#include "end_to_end_tests/gateway_system.h"

namespace tessaro_sensor_agent::end_to_end {

std::string BridgeUnderTest::Start(const std::string& service_directory,
                                   const MosquittoBroker& broker,
                                   const std::vector<std::string>& extra_arguments) {
  // The host is taken from the second of the broker's client arguments, so this depends on their
  // order.
  return Start(service_directory, broker.ClientArguments()[1], broker.port(), extra_arguments);
}

std::string BridgeUnderTest::Start(const std::string& service_directory, const std::string& host,
                                   int port, const std::vector<std::string>& extra_arguments) {
  std::vector<std::string> arguments = {"--no-daemon",
                                        "--service-directory-path=" + service_directory,
                                        "--broker-host=" + host,
                                        "--broker-port=" + std::to_string(port),
                                        std::string("--topic-prefix=") + kTopicPrefix,
                                        "--log-file-path=" + directory_ + "/bridge.log",
                                        "--state-directory-path=" + directory_ + "/bridge-state",
                                        "--log-level=info"};
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  const std::string program = BuiltProgramPath("mqtt_bridge/tessaro-mqtt-bridge");
  if (hosts_file_.empty()) {
    process_.Start(program, arguments, directory_ + "/bridge.out", directory_ + "/bridge.err");
  } else {
    // unshare(1) and the shell exec in place: the pid stays the bridge's.
    std::vector<std::string> command = {
        "-m", "/bin/sh", "-c",
        "mount --make-rprivate / && mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts_file_};
    // The shell takes hosts_file_ as $0 and the words added from here on as $1 onwards, which "$@"
    // hands to exec unchanged. Mounts are made private first so that the bind over /etc/hosts does
    // not spread to other namespaces.
    for (const std::string& word : ProgramCommand(program)) command.push_back(word);
    command.insert(command.end(), arguments.begin(), arguments.end());
    process_.Start("/usr/bin/unshare", command, directory_ + "/bridge.out",
                   directory_ + "/bridge.err", false);
  }
  const std::string socket = service_directory + "/sensor-data-source/" + kSinkName;
  struct stat status;
  // Waiting for the process to end as well lets a bridge that fails at once be reported without
  // using up the whole wait.
  if (!WaitUntil([&] { return stat(socket.c_str(), &status) == 0 || !process_.running(); })) {
    return "the bridge did not start serving";
  }
  // The wait also succeeds when the process has ended, so this second look tells the two outcomes
  // apart.
  return process_.running() ? "" : "the bridge ended at start: " + StandardError();
}

int BridgeUnderTest::LogCount(const std::string& text) const {
  const std::string log = Log();
  int count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<Reading> PublishedReadings(const std::vector<ReceivedMessage>& messages,
                                       const std::string& topic_root, std::string* problem) {
  std::vector<Reading> readings;
  std::map<std::string, const std::string*> last_reading;  // by topic
  for (const ReceivedMessage& message : messages) {
    if (message.topic.rfind(topic_root, 0) != 0) continue;
    // `topic_root` must end with a slash. With root "e2e/g/", topic "e2e/g/C1/reading" leaves
    // "C1/reading" and kind "reading"; without that slash the kind would be "C1/reading" and the
    // message would be reported as unexpected.
    const std::string below = message.topic.substr(topic_root.size());
    const std::size_t slash = below.find('/');
    const std::string kind = slash == std::string::npos ? "" : below.substr(slash + 1);
    // The gateway's and the children's status, and the bridge's own figures
    // (every 10 s, so one may come in the middle of a drain).
    if (below == "status" || kind == "status" || below == "bridge") continue;
    if (kind == "reading") {
      // Compares with the previous reading on the same topic, even when other topics came in
      // between. Payloads A, A, B, A give A, B, A. The stored pointers refer into `messages`,
      // which outlives the map.
      const std::string*& last = last_reading[message.topic];
      const bool repeated = last != nullptr && *last == message.payload;
      last = &message.payload;
      if (repeated) continue;
    }
    std::optional<Reading> reading = ParseMonitorLine(message.payload);
    // The order matters: `reading` is tested before it is dereferenced. The last condition demands
    // that an event topic carries events and a reading topic carries none. A message that fails is
    // left out of the result, and `problem` keeps just the first one.
    if ((kind != "reading" && kind != "event") || !reading ||
        reading->serial_number != below.substr(0, slash) ||
        (kind == "event") != !reading->events.empty()) {
      if (problem->empty()) *problem = "unexpected: " + message.topic + " " + message.payload;
      continue;
    }
    readings.push_back(std::move(*reading));
  }
  return readings;
}

}  // namespace tessaro_sensor_agent::end_to_end
