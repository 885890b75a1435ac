// The sensor data source server as applications meet it: a real server on
// its Unix socket, called through the generated stub.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_gateway/sinks/tests/source_server_fixture.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

// The reply has its own outcome besides the gRPC status; its three fields must agree.
void ExpectSuccess(const service::ResultMessage& reply) {
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(service::STATUS_CODE_OK, reply.status_code());
  EXPECT_EQ("OK", reply.reason());
}

// Compares the whole reason, so it suits failures whose text is fixed; tests with a varying text
// match a part of it.
void ExpectFailure(const service::ResultMessage& reply, const std::string& reason) {
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(service::STATUS_CODE_RUNTIME_ERROR, reply.status_code());
  EXPECT_EQ(reason, reply.reason());
}

TEST_F(SourceServerTest, ListensInAStickyGroupSinkDirectoryUntilShutdown) {
  const std::string sink_directory = directory_.Join("sensor-data-source");
  EXPECT_EQ("unix:" + sink_directory + "/__SERVICE__", server_->address());
  StartServer();
  ExpectSuccess(Register("app"));

  struct stat status {};
  ASSERT_EQ(0, stat(sink_directory.c_str(), &status));
  // 03770 is setgid (02000) and sticky (01000) over 0770. On Linux new files take the directory's
  // group, and members of that group cannot remove each other's sockets.
  EXPECT_EQ(03770u, status.st_mode & 07777);
  ASSERT_EQ(0, stat((sink_directory + "/__SERVICE__").c_str(), &status));
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // Connecting to a Unix socket needs write permission on Linux, so 0660 keeps out users who are
  // neither the owner nor in the group.
  EXPECT_EQ(0660u, status.st_mode & 0777);
  EXPECT_FALSE(log_.Find("sensor data source server start: ").empty());

  EXPECT_TRUE(StopServer());
}

TEST_F(SourceServerTest, ShutdownBeforeRunMakesRunReturnAtOnce) {
  // Comes before the thread exists, so the server has to remember the request; otherwise Run would
  // start to serve and the join below would run out of time after a second.
  server_->Shutdown();
  SourceServerThread thread(*server_);
  thread.Fork();
  ASSERT_TRUE(thread.Join(GetDeadline(ClockId::kRealTime, 1000)));
  EXPECT_EQ("", thread.failure());
}

TEST_F(SourceServerTest, AServerThatCannotListenFailsNamingItsAddress) {
  // A socket path longer than a Unix socket address can hold.
  TemporaryDirectory parent;
  // A directory name of 100 characters is legal, but with the 31 of
  // "/sensor-data-source/__SERVICE__" the path has at least 131, more than the 108 bytes of
  // sun_path.
  const std::string deep = parent.Join(std::string(100, 'd'));
  ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  // Takes the place of the fixture's server, and so must come before the thread that is given a
  // reference to it.
  server_ = std::make_unique<SensorDataSourceServer>(deep, sink_client_, child_devices_,
                                                     database_client_);
  SourceServerThread thread(*server_);
  thread.Fork();
  ASSERT_TRUE(thread.Join(GetDeadline(ClockId::kRealTime, 5000)));
  EXPECT_EQ("sensor data source server cannot listen on 'unix:" + deep +
                "/sensor-data-source/__SERVICE__'",
            thread.failure());
}

TEST_F(SourceServerTest, AnUncreatableSinkDirectoryFailsRun) {
  // Puts a plain file where the sink directory belongs. A failed creat gives -1, on which close
  // fails too, so the one check covers both calls.
  ASSERT_EQ(0, close(creat(directory_.Join("sensor-data-source").c_str(), 0600)));
  SourceServerThread thread(*server_);
  thread.Fork();
  ASSERT_TRUE(thread.Join(GetDeadline(ClockId::kRealTime, 5000)));
  EXPECT_THAT(thread.failure(), HasSubstr("Not a directory"));
}

TEST_F(SourceServerTest, RegistrationsTakeTheListedFeaturesAsBits) {
  StartServer();
  // Feature n sets bit n - 1, and 0 sets none: {1, 3} becomes 1 + 4 = 5. In {0, 2, 2} the repeated
  // feature still gives 2, because bits are combined and not added up.
  ExpectSuccess(RegisterSink("logger-and-adjustment", {1, 3}));
  ExpectSuccess(RegisterSink("none-listed", {0}));
  ExpectSuccess(RegisterSink("empty-list", {}));
  ExpectSuccess(RegisterSink("detection", {0, 2, 2}));
  ExpectSuccess(Register("plain"));
  // The entries are listed in the order of their names, not in that of the registrations.
  EXPECT_THAT(Registered(), ElementsAre(Pair("detection", 2u), Pair("empty-list", 0u),
                                        Pair("logger-and-adjustment", 5u), Pair("none-listed", 0u),
                                        Pair("plain", 0u)));
  EXPECT_EQ(1u, log_.Find("try to register 'plain'").size());
  auto registered = log_.Find("registered 'plain'");
  ASSERT_EQ(1u, registered.size());
  EXPECT_EQ(LogLevel::kInfo, registered[0].level);
}

TEST_F(SourceServerTest, AnUnknownFeatureFailsTheCallAndRegistersNothing) {
  StartServer();
  // Feature 1 is valid and comes first, yet it must not leave a sink behind when 4 fails.
  // "St16invalid_argument" is the name that typeid gives for std::invalid_argument under GCC and
  // Clang on Linux.
  ExpectFailure(RegisterSink("app", {1, 4}),
                "St16invalid_argument: invalid SensorDataSinkFeature value");
  EXPECT_THAT(Registered(), IsEmpty());
  auto errors = log_.Find("invalid SensorDataSinkFeature value");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(LogLevel::kErr, errors[0].level);
}

TEST_F(SourceServerTest, SinkNamesMustBeOneFileNameInTheSinkDirectory) {
  StartServer();
  // The explicit length 5 keeps the NUL and the "x" in the last name; taken as a C string it would
  // be "app", which is a valid name.
  const std::vector<std::string> refused = {"",    ".",        "..",     "__SERVICE__",
                                            "a/b", "../agent", "/tmp/x", std::string("app\0x", 5)};
  for (const std::string& name : refused) {
    service::ResultMessage reply = RegisterSink(name, {1});
    EXPECT_FALSE(reply.ok()) << name;
    EXPECT_THAT(reply.reason(), StartsWith("St16invalid_argument: invalid sink name: '")) << name;
    // Both procedures must refuse the name, since each one can create a sink.
    reply = Register(name);
    EXPECT_FALSE(reply.ok()) << name;
  }
  EXPECT_THAT(Registered(), IsEmpty());

  // Leading dots are fine as long as the name is not exactly "." or "..". "database-manager" is
  // accepted because client and server run in this process and so as the same user.
  for (const char* name : {"...", ".hidden", "database-manager", "a.b-c_d"}) {
    ExpectSuccess(Register(name));
  }
  EXPECT_EQ(4u, Registered().size());
}

// A name whose socket path would not fit a Unix socket address would make
// the fan-out call another file.
TEST_F(SourceServerTest, NamesWhoseSocketPathIsTooLongAreRefused) {
  StartServer();
  const std::string sink_directory = directory_.Join("sensor-data-source/");
  // The slash at the end of sink_directory is already counted, so what remains of the 107
  // characters is for the name: a directory of 40 characters leaves 67.
  const size_t longest = 107 - sink_directory.size();  // sun_path holds 108 with its NUL
  for (size_t length : {longest + 1, size_t{200}, size_t{10240}}) {
    service::ResultMessage reply = Register(std::string(length, 'n'));
    EXPECT_FALSE(reply.ok()) << length;
    EXPECT_THAT(reply.reason(), StartsWith("St16invalid_argument: sink socket path too long: "))
        << length;
  }
  EXPECT_THAT(Registered(), IsEmpty());
  // The longest name that fits is the other side of the limit: its path and the NUL fill sun_path
  // exactly.
  ExpectSuccess(Register(std::string(longest, 'n')));
  EXPECT_EQ(1u, Registered().size());
}

TEST_F(SourceServerTest, AtMost64SinksAreRegistered) {
  // Unregister returns once the fan-out has finished with the sink, so the fan-out has to run in a
  // test that takes a registered sink away.
  StartFanOut();
  StartServer();
  for (int i = 0; i < 64; ++i) ExpectSuccess(Register("app-" + std::to_string(i)));
  // The 65th name fails with the table unchanged; the limit counts names, so the new registration
  // of app-7 below still succeeds at 64.
  ExpectFailure(Register("one-too-many"),
                "St12length_error: too many sensor data sinks: at most 64 can be registered");
  EXPECT_EQ(64u, Registered().size());
  EXPECT_EQ(0u, Registered().count("one-too-many"));
  // Registering a name again replaces it, and a freed place can be taken.
  ExpectSuccess(RegisterSink("app-7", {3}));
  // Frees one place, which the name refused before can now take: 64 - 1 + 1 is 64 again.
  ExpectSuccess(Unregister("app-0"));
  ExpectSuccess(Register("one-too-many"));
  EXPECT_EQ(64u, Registered().size());
  // The features of the new registration hold: feature 3 is bit 4.
  EXPECT_EQ(4u, Registered()["app-7"]);
}

TEST_F(SourceServerTest, RegisteringANameAgainReplacesTheFirstSink) {
  StartFanOut();
  StartServer();
  ExpectSuccess(RegisterSink("app", {1}));
  ExpectSuccess(RegisterSink("app", {3}));
  // The later features replace the earlier ones. Had they been merged, the bits would be 1 + 4 =
  // 5.
  EXPECT_THAT(Registered(), ElementsAre(Pair("app", 4u)));
}

TEST_F(SourceServerTest, UnregisterRemovesTheSinkAndAcceptsUnknownNames) {
  StartFanOut();
  StartServer();
  // An unknown name has no sink to wait for and counts as success, so an application may
  // unregister without knowing whether it is registered.
  ExpectSuccess(Unregister("never-registered"));
  ExpectSuccess(Register("app"));
  ExpectSuccess(Unregister("app"));
  EXPECT_THAT(Registered(), IsEmpty());
  EXPECT_EQ(1u, log_.Find("try to unregister 'app'").size());
  EXPECT_EQ(1u, log_.Find("unregistered 'app'").size());
}

// Adds one helper for each notice. They expect the gRPC call itself to succeed and return the
// ResultMessage, so a test looks for the outcome of the notice in the reply and not in the gRPC
// status.
class SourceServerNoticeTest : public SourceServerTest {
 protected:
  service::ResultMessage NotifyConfigChanged(unsigned child_number) {
    service::ChildDeviceConfigChangedMessage request;
    request.set_child_number(child_number);
    service::ResultMessage reply;
    EXPECT_TRUE(Call(&Stub::NotifyChildDeviceConfigChanged, request, &reply).ok());
    return reply;
  }
  service::ResultMessage NotifyCorrectionChanged(const std::string& serial_number) {
    service::ChildDeviceSensorCorrectionConfigChangedMessage request;
    request.set_serial_number(serial_number);
    service::ResultMessage reply;
    EXPECT_TRUE(Call(&Stub::NofityChildDeviceSensorCorrectionConfigChanged, request, &reply).ok());
    return reply;
  }
};

TEST_F(SourceServerNoticeTest, AChangedConfigurationIsReadAndQueuedForItsChild) {
  database_->config_reply.set_ok(true);
  database_->config_reply.mutable_child_device_config()->set_child_number(4);
  database_->config_reply.mutable_child_device_config()->set_interval_of_measurement(60);
  database_->Start();
  StartServer();

  // 260 is 0x104, and its low 8 bits are 4. The cut comes before the database is asked, so the
  // fake database must see 4 as well.
  ExpectSuccess(NotifyConfigChanged(260));  // child numbers are 8-bit
  EXPECT_EQ(4u, database_->last_child_number());
  EXPECT_TRUE(child_devices_.HasPendingConfig());
  EXPECT_EQ(4, child_devices_.GetChildNumberOfFirstPendingConfig());
}

TEST_F(SourceServerNoticeTest, ChangedCorrectionsAreReadForTheirSerialNumber) {
  database_->correction_reply.set_ok(true);
  database_->correction_reply.mutable_child_device_sensor_correction_config()->set_serial_number(
      "SN-1");
  database_->Start();
  StartServer();

  ExpectSuccess(NotifyCorrectionChanged("SN-1"));
  // Shows that the serial number of the notice is the one the database was asked for.
  EXPECT_EQ("SN-1", database_->last_serial_number());
  EXPECT_THAT(log_.Find("SN-1"), IsEmpty());  // no error logged
}

// The application learns that its change was not taken: it may retry.
TEST_F(SourceServerNoticeTest, DatabaseFailuresAreLoggedAndAnsweredAsFailures) {
  // No database service at all.
  StartServer();
  // The connection to the database fails here, not the application's call: the helper still sees
  // gRPC status OK, and the failure is in the reply.
  const service::ResultMessage config_reply = NotifyConfigChanged(3);
  EXPECT_FALSE(config_reply.ok());
  EXPECT_EQ(service::STATUS_CODE_RUNTIME_ERROR, config_reply.status_code());
  // The reason is the failure itself, without a C++ type name.
  EXPECT_THAT(config_reply.reason(), StartsWith("GetChildDeviceConfig(3): '"));
  const service::ResultMessage correction_reply = NotifyCorrectionChanged("SN-2");
  EXPECT_FALSE(correction_reply.ok());
  EXPECT_EQ(service::STATUS_CODE_RUNTIME_ERROR, correction_reply.status_code());
  EXPECT_THAT(correction_reply.reason(),
              StartsWith("GetChildDeviceSensorCorrectionConfig(SN-2): '"));
  // A failed read must not queue anything, or the child would be sent a configuration that was
  // never read.
  EXPECT_FALSE(child_devices_.HasPendingConfig());
  // ElementsAre with a single matcher also demands a single line: the failure is logged once, as
  // an error.
  EXPECT_THAT(log_.Find("GetChildDeviceConfig(3)"),
              ElementsAre(testing::Field(&LogRecord::level, LogLevel::kErr)));
  EXPECT_THAT(log_.Find("SN-2"), ElementsAre(testing::Field(&LogRecord::level, LogLevel::kErr)));
}

// A refusal of the database service reaches the application with the
// service's own status code and reason; the log line names the call.
TEST_F(SourceServerNoticeTest, ADatabaseRefusalIsAnsweredWithTheServicesCodeAndReason) {
  // The two refusals carry different codes, so a reply with one fixed code for all failures would
  // not pass.
  database_->config_reply.set_ok(false);
  database_->config_reply.set_status_code(service::STATUS_CODE_NOT_FOUND);
  database_->config_reply.set_reason("child device 7 not found");
  database_->correction_reply.set_ok(false);
  database_->correction_reply.set_status_code(service::STATUS_CODE_SQL_ERROR);
  database_->correction_reply.set_reason("database is locked");
  database_->Start();
  StartServer();
  const service::ResultMessage config_reply = NotifyConfigChanged(7);
  EXPECT_FALSE(config_reply.ok());
  EXPECT_EQ(service::STATUS_CODE_NOT_FOUND, config_reply.status_code());
  // The reply has the bare reason of the database service; the name of the call and the number of
  // the code appear in the log line alone.
  EXPECT_EQ("child device 7 not found", config_reply.reason());
  const service::ResultMessage correction_reply = NotifyCorrectionChanged("SN-3");
  EXPECT_FALSE(correction_reply.ok());
  EXPECT_EQ(service::STATUS_CODE_SQL_ERROR, correction_reply.status_code());
  EXPECT_EQ("database is locked", correction_reply.reason());
  EXPECT_FALSE(child_devices_.HasPendingConfig());
  // The log line puts the numeric status code before the reason: NOT_FOUND is written as 2 and
  // SQL_ERROR, below, as 3.
  EXPECT_THAT(log_.Find("GetChildDeviceConfig(7): '2':'child device 7 not found'"),
              ElementsAre(testing::Field(&LogRecord::level, LogLevel::kErr)));
  EXPECT_THAT(log_.Find("GetChildDeviceSensorCorrectionConfig(SN-3): '3':'database is locked'"),
              ElementsAre(testing::Field(&LogRecord::level, LogLevel::kErr)));
}

TEST_F(SourceServerNoticeTest, AnOkReplyWithoutAConfigurationQueuesNothing) {
  // The reply says ok but its configuration is left unset. Reading an unset protobuf message gives
  // one with default values, so presence has to be tested, or a configuration for child 0 could be
  // queued.
  database_->config_reply.set_ok(true);
  database_->Start();
  StartServer();
  const service::ResultMessage reply = NotifyConfigChanged(5);
  EXPECT_FALSE(reply.ok());
  EXPECT_THAT(reply.reason(), HasSubstr("carries no configuration"));
  EXPECT_FALSE(child_devices_.HasPendingConfig());
  auto errors = log_.Find("carries no configuration");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(LogLevel::kErr, errors[0].level);
}

}  // namespace
}  // namespace tessaro_sensor_agent
