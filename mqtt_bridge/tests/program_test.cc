// The program as an operator meets it at its command line: help and version,
// bad values (status 8) and a bad configuration file (status 6), each with
// its reason, and the password never shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/testing/run_program.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// Without TESSARO_BINARY_DIR the path starts at ".", so the tests then have to run from the top of
// the build tree. The null test comes first because a std::string may not be built from a null
// pointer.
std::string BridgePath() {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  return std::string(binary_dir == nullptr ? "." : binary_dir) + "/mqtt_bridge/tessaro-mqtt-bridge";
}

// `environment` ("NAME=value" words) is added to the bridge's own.
ProgramResult RunBridge(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {}) {
  // The command grows at both ends: the environment words go in front of what ProgramCommand gave,
  // the bridge's arguments behind it.
  std::vector<std::string> command = ProgramCommand(BridgePath());
  if (!environment.empty()) {
    command.insert(command.begin(), environment.begin(), environment.end());
    // Inserted last so that it lands first. env takes the leading NAME=value words as assignments
    // and runs the first word that is not one, as in "/usr/bin/env CREDENTIALS_DIRECTORY=DIR
    // BRIDGE --broker-host=mqtt.example". With no environment words the command runs without env.
    command.insert(command.begin(), "/usr/bin/env");
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, 20000);
}

TEST(ProgramTest, InformationRequestsEndWithStatusZero) {
  // Port 0 is a value that the configuration file test below expects to be refused as out of
  // range. Given ahead of the request, it must not keep the version from being answered with
  // status 0.
  const ProgramResult version = RunBridge({"--broker-port=0", "--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The whole output is compared, so a new version number has to be entered here too.
  EXPECT_EQ(version.standard_output, "1.0.0\n");
  const ProgramResult help = RunBridge({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* option : {"--broker-host=HOST",
                             "--broker-port=PORT",
                             "--topic-prefix=PREFIX",
                             "--client-id=ID",
                             "--qos=QOS",
                             "--buffer-size=NUMBER",
                             "--cafile=FILE-PATH",
                             "--capath=DIRECTORY-PATH",
                             "--certfile=FILE-PATH",
                             "--keyfile=FILE-PATH",
                             "--username=NAME",
                             "--password-file=FILE-PATH",
                             "--name=NAME",
                             "--features=LIST",
                             "--config-file-path=FILE-PATH",
                             "--service-directory-path",
                             "--log-level=LEVEL",
                             "--log-file-path",
                             "--pid-file-path",
                             "--no-daemon",
                             "--use-syslog"}) {
    EXPECT_NE(help.standard_output.find(option), std::string::npos) << option;
  }
  // The equals sign matters: "--password-file=" in the list above does not contain "--password=",
  // so this finds only an option that would take the password itself on the command line.
  EXPECT_EQ(help.standard_output.find("--password="), std::string::npos);
}

// argp answers abbreviations of its requests too; the bridge then starts
// nothing, even in the foreground.
TEST(ProgramTest, AbbreviatedInformationRequestsStartNothing) {
  // The first three are unambiguous beginnings of long options, which argp completes; the last is
  // two short requests in one word.
  for (const char* request : {"--hel", "--usa", "--vers", "-?V"}) {
    const ProgramResult result = RunBridge({"--no-daemon", "--broker-port=0", request});
    EXPECT_EQ(result.exit_status, 0) << request;
    // The text differs from request to request, so only its presence is checked: status 0 with no
    // output would not show that the request was answered.
    EXPECT_NE(result.standard_output, "") << request;
  }
}

TEST(ProgramTest, BadOptionValuesEndWithStatusEightAndSayWhy) {
  TemporaryDirectory directory;
  // The file exists and holds a password, so that its row is refused for the missing user name and
  // not for an unreadable file.
  std::ofstream(directory.Join("password")) << "s3cret-word\n";
  const struct {
    // A list, since an option and its value may be two words, as in the "--pass" row.
    std::vector<std::string> arguments;
    // A part of the message, looked for anywhere in the standard error. Bytes that cannot be
    // printed are expected there as escapes: a newline as \x0a, the lone byte e9, which begins an
    // unfinished UTF-8 sequence, as \xe9.
    const char* says;
  } cases[] = {
      {{"--broker-port=99999"}, "'--broker-port': out of range: '99999'"},
      {{"--qos=5"}, "'--qos': out of range: '5'"},
      {{"--topic-prefix=a/+"}, "'--topic-prefix': the topic prefix holds a wildcard"},
      {{"--topic-prefix=farm\nnorth"},
       "'--topic-prefix': the topic prefix holds a control character: 'farm\\x0anorth'"},
      {{"--topic-prefix=caf\xe9"},
       "'--topic-prefix': the topic prefix is not valid UTF-8: 'caf\\xe9'"},
      {{"--features=everything"}, "'--features'"},
      {{"--capath=/dev/null"}, "'--capath': not a directory: '/dev/null'"},
      {{"--capath=/no/such/certs"}, "'--capath': cannot read '/no/such/certs'"},
      {{"--password-file=" + directory.Join("password")}, "--password-file needs --username"},
      {{"--password=s3cret-word"}, "'--password': give the broker password in a file"},
      {{"--pass", "s3cret-word"}, "'--pass': give the broker password in a file"},
      {{"stray"}, "Usage:"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = RunBridge(c.arguments);
    EXPECT_EQ(result.exit_status, 8) << c.arguments[0];
    EXPECT_NE(result.standard_error.find(c.says), std::string::npos)
        << c.arguments[0] << ": " << result.standard_error;
    // Checked for every row, but it counts for the three that hand over the password, in a file or
    // as a word: the refusal may name the option, never its value.
    EXPECT_EQ(result.standard_error.find("s3cret-word"), std::string::npos)
        << result.standard_error;
  }
}

// Under systemd the password comes as the credential "mqtt-password"; it
// needs a user name and, for a broker elsewhere, TLS, as --password-file
// does.
TEST(ProgramTest, APasswordCredentialIsCheckedAsAPasswordFileIs) {
  TemporaryDirectory directory;
  // The file name is the credential's name: the bridge is told only the directory, through
  // CREDENTIALS_DIRECTORY.
  std::ofstream(directory.Join("mqtt-password")) << "s3cret-word\n";
  ASSERT_EQ(0, chmod(directory.Join("mqtt-password").c_str(), 0400));
  // The second row adds the user name that the first lacks, which leaves TLS as the missing piece.
  // The first row has no TLS either, yet the user name is what its message must ask for.
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--broker-host=mqtt.example"},
       "the password of the credential 'mqtt-password' needs --username"},
      {{"--broker-host=mqtt.example", "--username=gateway"},
       "a password for the broker 'mqtt.example', which is not on this machine, needs TLS "
       "(--cafile or --capath)"},
  };
  for (const auto& c : cases) {
    const ProgramResult result =
        RunBridge(c.arguments, {"CREDENTIALS_DIRECTORY=" + directory.path()});
    EXPECT_EQ(result.exit_status, 8) << c.says;
    EXPECT_NE(result.standard_error.find(c.says), std::string::npos) << result.standard_error;
    EXPECT_EQ(result.standard_error.find("s3cret-word"), std::string::npos);
  }
}

TEST(ProgramTest, AnUntrustedServiceDirectoryEndsWithStatusEight) {
  TemporaryDirectory directory;
  const std::string link = directory.Join("link");
  // The link leads back to the directory that holds it, so its target exists and can be used:
  // being a link is the only ground for refusal. Anything made through the link would also appear
  // in the directory itself, where the last check looks.
  ASSERT_EQ(0, symlink(directory.path().c_str(), link.c_str()));
  const ProgramResult result = RunBridge({"--no-daemon", "--service-directory-path=" + link});
  EXPECT_EQ(result.exit_status, 8);
  // Compared whole, unlike the messages above: a further line on standard error would fail the
  // test.
  EXPECT_EQ(result.standard_error,
            "command line argument error: service directory '" + link + "' is a symbolic link\n");
  EXPECT_NE(0, access(directory.Join("sensor-data-source").c_str(), F_OK));  // nothing made
}

TEST(ProgramTest, ABadConfigurationFileEndsWithStatusSixAndSaysWhy) {
  TemporaryDirectory directory;
  // The key is written without the dashes of the option, and the message quotes it that way. The
  // status tells where a bad value came from: 6 for the file, 8 for the command line.
  std::ofstream(directory.Join("bridge.toml")) << "broker-port = 0\n";
  const ProgramResult result =
      RunBridge({"--no-daemon", "--config-file-path=" + directory.Join("bridge.toml")});
  EXPECT_EQ(result.exit_status, 6);
  EXPECT_NE(result.standard_error.find("could not start: configuration file '" +
                                       directory.Join("bridge.toml") +
                                       "': 'broker-port': out of range: '0'"),
            std::string::npos)
      << result.standard_error;
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
