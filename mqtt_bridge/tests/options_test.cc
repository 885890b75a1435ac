// The bridge's settings: each value checked as it is read, the
// configuration file with the options' own names and checks, and the
// command line winning over the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "mqtt_bridge/bridge_options.h"
#include "mqtt_bridge/config_file.h"
#include "mqtt_bridge/secret_file.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// What Parse makes of the arguments after the program's name.
BridgeOption ParseArguments(std::vector<std::string> arguments) {
  // Inserted before the pointers below are taken, since inserting moves the strings. `arguments`
  // is this function's own copy and outlives the call to Parse.
  arguments.insert(arguments.begin(), "tessaro-mqtt-bridge");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The terminating null that main's argv has too; the count passed to Parse leaves it out.
  argv.push_back(nullptr);
  return BridgeOption::Parse(static_cast<int>(arguments.size()), argv.data());
}

class OptionsTest : public ::testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. Its text is therefore complete before the path is returned. An existing file of that
    // name is overwritten.
    std::ofstream(directory_.Join(name)) << text;
    return directory_.Join(name);
  }
  // GoogleTest builds a new fixture for each test, so files written by one test are not seen by
  // another.
  TemporaryDirectory directory_;
};

TEST_F(OptionsTest, DefaultsAreThoseOfAGatewayBesideItsBroker) {
  const BridgeOption option = ParseArguments({});
  EXPECT_EQ(option.service_directory_path, DefaultServiceDirectory());
  EXPECT_EQ(option.broker_host, "localhost");
  EXPECT_EQ(option.broker_port, 1883);
  EXPECT_EQ(option.topic_prefix, "tessaro");
  EXPECT_EQ(option.qos, 1);
  EXPECT_EQ(option.buffer_size, 10000u);
  EXPECT_EQ(option.name, "mqtt-bridge");
  EXPECT_EQ(option.features,
            (std::vector<pb::SensorDataFeature>{pb::SENSOR_DATA_FEATURE_LOGGER_DATA,
                                                pb::SENSOR_DATA_FEATURE_CHILD_DETECTION}));
  EXPECT_TRUE(option.client_id.empty());
  EXPECT_TRUE(option.cafile.empty());
}

TEST_F(OptionsTest, BadValuesAreRefusedWithTheirReason) {
  // `says` is a part of the expected message and not all of it. Several rows sit just outside a
  // limit: 65536 is one more than the highest port and 3 one more than MQTT's highest quality of
  // service. "-1" and "08" already fail as numbers, before a range matters. "/dev/null" exists, so
  // it reaches the check for a directory, which the missing path does not.
  const struct {
    const char* key;
    std::string value;
    const char* says;
  } cases[] = {
      {"broker-port", "0", "out of range: '0'"},
      {"broker-port", "65536", "out of range"},
      {"broker-port", "08", "not valid number"},
      {"qos", "3", "out of range"},
      {"keepalive", "4", "out of range"},
      {"buffer-size", "0", "out of range"},
      {"buffer-size", "-1", "not valid number"},
      {"broker-host", "", "argument is null"},
      {"topic-prefix", "a/#", "wildcard"},
      {"name", "a/b", "not a single file name"},
      {"name", "database-manager", "taken by"},
      {"name", "__SERVICE__", "taken by"},
      {"features", "logger-data,loud", "loud"},
      {"cafile", "/no/such/ca.pem", "cannot read '/no/such/ca.pem'"},
      {"capath", "/no/such/certs", "cannot read '/no/such/certs': 'No such file or directory'"},
      {"capath", "/dev/null", "not a directory: '/dev/null'"},
      {"capath", "", "argument is null"},
      {"password-file", "/no/such/password", "cannot read '/no/such/password'"},
      {"log-level", "loud", "unknown log level: 'loud'"},
      {"pid-file-path", "/no/such/dir/pid", "cannot create pid file: '/no/such/dir'"},
      {"no-daemon", "yes", "not true or false"},
  };
  for (const auto& c : cases) {
    // A new option set for each case, so no value from an earlier one can influence the result.
    BridgeOption option;
    try {
      ApplyOption(option, c.key, c.value);
      ADD_FAILURE() << c.key << "=" << c.value << " was taken";
    } catch (const std::invalid_argument& e) {
      // Only std::invalid_argument is caught, so an exception of another kind fails the test even
      // if its text would fit.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.key << "=" << c.value << ": " << e.what();
    }
  }
  BridgeOption option;
  // There is no option of this name, only "password-file". An unknown name gives
  // std::out_of_range, which lets a caller tell it from a bad value.
  EXPECT_THROW(ApplyOption(option, "password", "secret"), std::out_of_range);
}

TEST_F(OptionsTest, TheConfigurationFileTakesTheOptionsNamesAndTheCommandLineWins) {
  const std::string password = WriteFile("password", "s3cret\n");
  // A password for a broker elsewhere goes only over TLS.
  const std::string ca = WriteFile("ca.pem", "x");
  // The port is set both here and on the command line, while the quality of service is set only
  // there. The directory path is written between plain TOML quotes, which works as long as it has
  // no backslash or quote.
  const std::string config = WriteFile("bridge.toml",
                                       "broker-host = \"broker.example\"\n"
                                       "broker-port = 8883\n"
                                       "cafile = \"" +
                                           ca +
                                           "\"\n"
                                           "capath = \"" +
                                           directory_.path() +
                                           "\"\n"
                                           "topic-prefix = \"farm/north\"\n"
                                           "features = [\"logger-data\"]\n"
                                           "username = \"gateway-7\"\n"
                                           "password-file = \"" +
                                           password +
                                           "\"\n"
                                           "no-daemon = true\n");
  const BridgeOption option =
      ParseArguments({"--config-file-path=" + config, "--broker-port=1884", "--qos=2"});
  EXPECT_EQ(option.broker_host, "broker.example");
  // 8883 in the file gives way to 1884 from the command line; the host, which only the file sets,
  // stays.
  EXPECT_EQ(option.broker_port, 1884);
  EXPECT_EQ(option.qos, 2);
  EXPECT_EQ(option.topic_prefix, "farm/north");
  // The list in the file replaces the default pair of features and does not add to it.
  EXPECT_EQ(option.features,
            (std::vector<pb::SensorDataFeature>{pb::SENSOR_DATA_FEATURE_LOGGER_DATA}));
  EXPECT_EQ(option.username, "gateway-7");
  // The option holds the path and not the password; reading the file is ReadPasswordFile's work.
  EXPECT_EQ(option.password_file, password);
  EXPECT_EQ(option.capath, directory_.path());
  EXPECT_TRUE(option.no_daemon);
  EXPECT_EQ(option.config_file_path, config);
}

TEST_F(OptionsTest, ABadConfigurationFileIsRefusedNamingTheFileAndTheKey) {
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"broker-port = 70000\n", "'broker-port': out of range: '70000'"},
      {"broker-port = \"x\"\n", "'broker-port': not valid number"},
      {"brokerhost = \"x\"\n", "unknown key: 'brokerhost'"},
      {"config-file-path = \"other.toml\"\n", "unknown key: 'config-file-path'"},
      {"password = \"s3cret\"\n", "unknown key: 'password'"},
      {"qos = 1.5\n", "'qos': a floating point is no option value"},
      {"[broker]\nhost = \"x\"\n", "'broker': a table is no option value"},
      {"broker-host = \n", "Error: line 1"},
      {"capath = \"/no/such/certs\"\n", "'capath': cannot read '/no/such/certs'"},
      {"topic-prefix = \"farm\\u0007\"\n",
       "'topic-prefix': the topic prefix holds a control character: 'farm\\x07'"},
  };
  for (const auto& c : cases) {
    const std::string path = WriteFile("bad.toml", c.text);
    BridgeOption option;
    try {
      // Keys, values and syntax are all reported as ConfigFileError, whichever check refused them,
      // so callers have one type to catch.
      ApplyConfigFile(option, path);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const ConfigFileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("configuration file '" + path + "'"), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << c.text << ": " << what;
      // Matters for the row with the unknown key "password": the message may name the key but must
      // not repeat its value.
      EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
    }
  }
  BridgeOption option;
  // A file that cannot be opened gives the same type of error as one with bad contents.
  EXPECT_THROW(ApplyConfigFile(option, directory_.Join("missing.toml")), ConfigFileError);
}

TEST_F(OptionsTest, APasswordFileThatOthersMayReadIsRefusedWithItsMode) {
  const std::string file = WriteFile("password", "s3cret\n");
  // The last digit of the mode decides: 0602 is refused although others may only write, while 0640
  // passes with the group reading.
  const struct {
    mode_t mode;
    const char* says;  // "" when the file is read
  } cases[] = {
      {0644, "the password file '%s' is open to other users (mode 0644): make it 0640 or 0600"},
      {0602, "(mode 0602)"},
      {0640, ""},
      {0600, ""},
  };
  for (const auto& c : cases) {
    // Sets the exact mode, whatever the process's umask made of it when the file was created.
    ASSERT_EQ(0, chmod(file.c_str(), c.mode));
    if (*c.says == '\0') {
      // The file ends in a newline, which must not become part of the password.
      EXPECT_EQ(ReadPasswordFile(file), "s3cret");
      continue;
    }
    try {
      ReadPasswordFile(file);
      // Prints the mode as a decimal number, so 0644 appears as 420.
      ADD_FAILURE() << c.mode;
    } catch (const std::runtime_error& e) {
      std::string expected = c.says;
      const std::size_t at = expected.find("%s");
      // Puts the file's path in place of "%s". The row for 0602 has none and is compared as it
      // stands.
      if (at != std::string::npos) expected.replace(at, 2, file);
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
}

// systemd hands the password over in $CREDENTIALS_DIRECTORY (mode 0400,
// owned by the service's user); its unit makes the credential empty when
// the operator wrote no password file.
TEST_F(OptionsTest, ThePasswordCredentialIsTakenUnlessEmptyOrAbsent) {
  const std::string credentials = directory_.Join("credentials");
  // The two parts add up to 0700. The owner needs the write permission because the loop below
  // creates and removes the credential in this directory.
  ASSERT_EQ(0, mkdir(credentials.c_str(), 0500 | S_IWUSR));
  const std::string credential = credentials + "/mqtt-password";
  // Only the first line counts, without its "\r\n" or "\n", so "s3cret\r\nmore\n" gives "s3cret".
  // A file holding nothing but a newline counts as empty.
  const struct {
    const char* text;  // null: no credential
    bool taken;
  } cases[] = {
      {"s3cret\n", true}, {"s3cret", true}, {"s3cret\r\nmore\n", true},
      {"", false},        {"\n", false},    {nullptr, false},
  };
  for (const auto& c : cases) {
    // The previous round left the file with mode 0400, which its owner cannot normally open for
    // writing; removing it needs only the directory's permission. The result is ignored because
    // there may be no file, as in the first round.
    std::remove(credential.c_str());
    if (c.text != nullptr) {
      std::ofstream(credential) << c.text;
      ASSERT_EQ(0, chmod(credential.c_str(), 0400));
    }
    // An empty path is the answer for "no credential", so an absent file and an empty one look the
    // same to the caller.
    EXPECT_EQ(PasswordCredentialPath(credentials.c_str()), c.taken ? credential : "")
        << (c.text ? c.text : "(none)");
    if (c.taken) {
      EXPECT_EQ(ReadPasswordFile(credential), "s3cret");
    }
  }
  // A null pointer is what getenv returns for a variable that is not set, so it must be accepted
  // like an empty value.
  EXPECT_EQ(PasswordCredentialPath(nullptr), "");
  EXPECT_EQ(PasswordCredentialPath(""), "");
}

TEST_F(OptionsTest, OptionsThatBelongTogetherAreCheckedTogether) {
  // One file with a single letter serves as certificate, key and password, which works because
  // these checks look at which options are set and not at what the files hold.
  const std::string file = WriteFile("any.pem", "x");
  const struct {
    std::vector<std::pair<const char*, std::string>> settings;
    const char* says;  // "" when the set is fine
  } cases[] = {
      {{{"cafile", file}, {"certfile", file}, {"keyfile", file}}, ""},
      {{{"cafile", file}, {"certfile", file}}, "--certfile and --keyfile go together"},
      {{{"certfile", file}, {"keyfile", file}}, "needs --cafile"},
      {{{"capath", directory_.path()}, {"certfile", file}, {"keyfile", file}}, ""},
      {{{"password-file", file}}, "--password-file needs --username"},
      {{{"username", "u"}, {"password-file", file}}, ""},
      // A password crosses the network only under TLS.
      {{{"broker-host", "mqtt.example"}, {"username", "u"}, {"password-file", file}},
       "a password for the broker 'mqtt.example', which is not on this machine, needs TLS "
       "(--cafile or --capath)"},
      {{{"broker-host", "192.0.2.7"}, {"username", "u"}, {"password-file", file}}, "needs TLS"},
      {{{"broker-host", "mqtt.example"},
        {"username", "u"},
        {"password-file", file},
        {"cafile", file}},
       ""},
      // A CA directory (the system's store) is TLS as well.
      {{{"broker-host", "mqtt.example"},
        {"username", "u"},
        {"password-file", file},
        {"capath", directory_.path()}},
       ""},
      {{{"broker-host", "127.0.0.2"}, {"username", "u"}, {"password-file", file}}, ""},
      {{{"broker-host", "::1"}, {"username", "u"}, {"password-file", file}}, ""},
      {{{"broker-host", "LocalHost"}, {"username", "u"}, {"password-file", file}}, ""},
      {{{"broker-host", "mqtt.example"}, {"username", "u"}}, ""},
  };
  for (const auto& c : cases) {
    BridgeOption option;
    // Outside the try block, because each setting is valid by itself; an exception here fails the
    // test and is not mistaken for the refusal expected from CheckOptionSet.
    for (const auto& [key, value] : c.settings) ApplyOption(option, key, value);
    if (*c.says == '\0') {
      EXPECT_NO_THROW(CheckOptionSet(option));
    } else {
      try {
        CheckOptionSet(option);
        ADD_FAILURE() << c.says;
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
