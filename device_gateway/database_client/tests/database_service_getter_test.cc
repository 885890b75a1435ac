// The database client's reads against a fake database service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device_gateway/database_client/tests/database_service_client_fixture.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The text of the DatabaseServiceError that `read` throws.
std::string ErrorOf(const std::function<void()>& read) {
  // Only DatabaseServiceError is caught. Another exception type leaves this function and fails the
  // test, so a wrong type cannot pass for a matching text.
  try {
    read();
  } catch (const DatabaseServiceError& e) {
    return e.what();
  }
  // Reached when the read returns normally. The text matches no expected message, so the
  // comparison fails and shows why.
  return "(no DatabaseServiceError)";
}

// The fake's replies are filled in before Start(), and the client's completion thread is not
// started: a read delivers its result to the caller without it.
TEST_F(DatabaseServiceClientTest, SingleReadsReturnThePayloadOfTheirRecord) {
  database_->config_reply.set_ok(true);
  database_->config_reply.mutable_child_device_config()->set_child_number(5);
  database_->config_reply.mutable_child_device_config()->set_interval_of_measurement(600);
  database_->correction_reply.set_ok(true);
  database_->correction_reply.mutable_child_device_sensor_correction_config()->set_serial_number(
      "SN5");
  database_->Start();

  auto config = client_->GetChildDeviceConfig(5);
  // The result is tested before it is dereferenced; ASSERT ends the test here, where EXPECT would
  // go on to use an empty result.
  ASSERT_TRUE(config);
  EXPECT_EQ(600u, config->interval_of_measurement());
  // The reply is canned and would say 5 whatever was asked for, so the number the service received
  // is checked separately.
  EXPECT_EQ(5u, database_->last_child_number());
  auto correction = client_->GetChildDeviceSensorCorrectionConfig("SN5");
  ASSERT_TRUE(correction);
  EXPECT_EQ("SN5", correction->serial_number());
  EXPECT_EQ("SN5", database_->last_serial_number());
}

TEST_F(DatabaseServiceClientTest, ListReadsKeepTheOrderAndMayBeEmpty) {
  // Only ok is set. A list reply without entries is a valid answer and gives an empty list, unlike
  // a single read, where a missing payload is an error.
  database_->config_all_reply.set_ok(true);
  database_->correction_all_reply.set_ok(true);
  database_->Start();
  EXPECT_THAT(client_->GetChildDeviceConfigAll(), IsEmpty());
  EXPECT_THAT(client_->GetChildDeviceSensorCorrectionConfigAll(), IsEmpty());

  // The service is already running at this point, so the replies are altered through ChangeReplies
  // and not directly as before Start().
  database_->ChangeReplies([&] {
    // 3, 1, 2 is neither ascending nor descending, so sorting in either direction would be
    // noticed. The serial numbers B, A below serve the same purpose.
    for (unsigned n : {3u, 1u, 2u})
      database_->config_all_reply.add_child_device_configs()->set_child_number(n);
    database_->correction_all_reply.add_child_device_sensor_correction_configs()->set_serial_number(
        "B");
    database_->correction_all_reply.add_child_device_sensor_correction_configs()->set_serial_number(
        "A");
  });
  auto configs = client_->GetChildDeviceConfigAll();
  // The size must be asserted first, because indexing a shorter vector below would be undefined
  // behaviour.
  ASSERT_EQ(3u, configs.size());
  EXPECT_EQ(3u, configs[0]->child_number());
  EXPECT_EQ(1u, configs[1]->child_number());
  EXPECT_EQ(2u, configs[2]->child_number());
  auto corrections = client_->GetChildDeviceSensorCorrectionConfigAll();
  ASSERT_EQ(2u, corrections.size());
  EXPECT_EQ("B", corrections[0]->serial_number());
  EXPECT_EQ("A", corrections[1]->serial_number());
}

TEST_F(DatabaseServiceClientTest, RefusedReadsThrowWithTheServiceStatusAndReason) {
  // ok is left unset, which reads as false, so the reply counts as a refusal. The status then
  // appears in the error as its number: NOT_FOUND becomes '2', and the reason that was not set
  // becomes ''.
  database_->config_reply.set_status_code(service::STATUS_CODE_NOT_FOUND);
  database_->correction_reply.set_status_code(service::STATUS_CODE_SQL_ERROR);
  database_->correction_reply.set_reason("no such table");
  database_->config_all_reply.set_status_code(service::STATUS_CODE_RUNTIME_ERROR);
  database_->config_all_reply.set_reason("busy");
  database_->correction_all_reply.set_status_code(service::STATUS_CODE_NO_RESOURCE);
  database_->Start();
  EXPECT_EQ("GetChildDeviceConfig(5): '2':''",
            ErrorOf([this] { client_->GetChildDeviceConfig(5); }));
  EXPECT_EQ("GetChildDeviceSensorCorrectionConfig(SN9): '3':'no such table'",
            ErrorOf([this] { client_->GetChildDeviceSensorCorrectionConfig("SN9"); }));
  // Reads of a whole list take no argument, so their messages have no parentheses after the call's
  // name.
  EXPECT_EQ("GetChildDeviceConfigAll: '4':'busy'",
            ErrorOf([this] { client_->GetChildDeviceConfigAll(); }));
  EXPECT_EQ("GetChildDeviceSensorCorrectionConfigAll: '1':''",
            ErrorOf([this] { client_->GetChildDeviceSensorCorrectionConfigAll(); }));
}

// The service claims success but leaves the payload out. The client has to detect this and throw;
// otherwise the caller could take a configuration full of default values for a real one. The
// message names the requested child or serial number and has no status, since none was reported.
TEST_F(DatabaseServiceClientTest, OkReplyWithoutPayloadIsAnError) {
  database_->config_reply.set_ok(true);
  database_->correction_reply.set_ok(true);
  database_->Start();
  EXPECT_EQ("GetChildDeviceConfig(7): the reply carries no configuration",
            ErrorOf([this] { client_->GetChildDeviceConfig(7); }));
  EXPECT_EQ(
      "GetChildDeviceSensorCorrectionConfig(SN7): the reply carries no correction "
      "configuration",
      ErrorOf([this] { client_->GetChildDeviceSensorCorrectionConfig("SN7"); }));
}

// Start() is not called, so the call itself fails. The gRPC code stands where a refusal has the
// service's status, and only the prefix is compared because the text after it comes from gRPC.
TEST_F(DatabaseServiceClientTest, ReadsWithoutServiceThrowWithTheGrpcStatus) {
  // No service listens: gRPC fails the call at once with UNAVAILABLE (14).
  EXPECT_THAT(ErrorOf([this] { client_->GetChildDeviceConfig(5); }),
              StartsWith("GetChildDeviceConfig(5): '14':'"));
  EXPECT_THAT(ErrorOf([this] { client_->GetChildDeviceSensorCorrectionConfig("SN1"); }),
              StartsWith("GetChildDeviceSensorCorrectionConfig(SN1): '14':'"));
  EXPECT_THAT(ErrorOf([this] { client_->GetChildDeviceConfigAll(); }),
              StartsWith("GetChildDeviceConfigAll: '14':'"));
  EXPECT_THAT(ErrorOf([this] { client_->GetChildDeviceSensorCorrectionConfigAll(); }),
              StartsWith("GetChildDeviceSensorCorrectionConfigAll: '14':'"));
}

// Uses TEST and not the fixture, whose SetUp() already calls Init(). Using the client too early is
// reported as std::logic_error, and the write throws in the caller just as the read does.
TEST(DatabaseServiceClientInit, ReadsAndWritesBeforeInitAreMisuse) {
  DatabaseServiceClient client;
  EXPECT_THROW(client.GetChildDeviceConfigAll(), std::logic_error);
  EXPECT_THROW(client.SetPlatformDevice("GW-1"), std::logic_error);
}

}  // namespace
}  // namespace tessaro_sensor_agent
