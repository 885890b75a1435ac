/*
 * Connects the two halves of the database client to one Unix socket and passes calls on to them. A
 * read goes straight to the getter half and returns its answer. A write builds a record, wraps it
 * in its message type and goes through Write, which either hands a requester to the setter half or
 * drops the record for lack of a serial number. Init has to come before reads and writes, because
 * it gives both halves their stubs.
 */
#include "device_gateway/database_client/database_service_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cerrno>
#include <system_error>

#include "device_gateway/platform/file.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;

// Starts with a slash because it is appended directly to the service directory. GetTarget and
// CanAccessServer share it, so the path that is probed is also the path that is dialled.
constexpr char kSocketPath[] = "/database-service/__SERVICE__";

// While the service is away gRPC waits between connection attempts (from 1 s
// up to 120 s by default); keep that wait within the spacing of the
// restarts, so that a write gets through soon after the service is back.
// (The minimum, gRPC's connection time-out, stays at its 20 s.)
constexpr int kInitialReconnectBackoffMilliseconds = 100;
constexpr int kMaxReconnectBackoffMilliseconds = 5000;

// Creating a channel does not connect it; gRPC does that when a call needs it, so this works while
// the service is still away. The stub shares ownership of the channel, which therefore outlives
// the local pointer.
std::shared_ptr<DatabaseServiceGrpcSetterClient::Stub> NewStub(const std::string& target) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kInitialReconnectBackoffMilliseconds);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectBackoffMilliseconds);
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), arguments);
  return service::DatabaseService::NewStub(channel);
}

}  // namespace

DatabaseServiceClient::DatabaseServiceClient()
    : setter_(std::make_unique<DatabaseServiceGrpcSetterClient>()),
      getter_(std::make_unique<DatabaseServiceGrpcGetterClient>()) {}

DatabaseServiceClient::~DatabaseServiceClient() = default;

// For example, "/run/agent" gives "unix:/run/agent/database-service/__SERVICE__".
std::string DatabaseServiceClient::GetTarget(const std::string& service_directory) {
  return "unix:" + service_directory + kSocketPath;
}

bool DatabaseServiceClient::CanAccessServer(const std::string& service_directory) {
  std::string path = service_directory + kSocketPath;
  // Absence of the socket is an ordinary answer while the service has not started, so a caller can
  // keep polling instead of handling an exception.
  try {
    return File::CanAccess(path.c_str(), AccessMode::Write, AccessFlag());
  } catch (const std::system_error& e) {
    // A missing file, or a missing directory on its way.
    if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) return false;
    // Rethrows the original exception with its error code, so that a real system error is not
    // mistaken for a service that is merely not up yet.
    throw;
  }
}

void DatabaseServiceClient::Init(const std::string& service_directory) {
  std::string target = GetTarget(service_directory);
  setter_->Init(NewStub(target));
  getter_->Init(NewStub(target));
}

// The log line carries the calling thread, so this has to be called on the thread that is to
// collect completions. The setter's Run must not return either, since this method is declared
// noreturn.
void DatabaseServiceClient::Run() {
  WriteLog(Pthread::FindCurrentThread(), LogLevel::kDebug, "Start");
  setter_->Run();
}

// Only the setter half is stopped. A read in progress ends by its own time limit.
void DatabaseServiceClient::Shutdown() { setter_->Shutdown(); }

DatabaseServiceClient::ChildDeviceConfigPtr DatabaseServiceClient::GetChildDeviceConfig(
    unsigned char child_number) {
  return getter_->GetChildDeviceConfig(child_number);
}

DatabaseServiceClient::CorrectionConfigPtr
DatabaseServiceClient::GetChildDeviceSensorCorrectionConfig(const std::string& serial_number) {
  return getter_->GetChildDeviceSensorCorrectionConfig(serial_number);
}

std::vector<DatabaseServiceClient::ChildDeviceConfigPtr>
DatabaseServiceClient::GetChildDeviceConfigAll() {
  return getter_->GetChildDeviceConfigAll();
}

std::vector<DatabaseServiceClient::CorrectionConfigPtr>
DatabaseServiceClient::GetChildDeviceSensorCorrectionConfigAll() {
  return getter_->GetChildDeviceSensorCorrectionConfigAll();
}

// The requester type selects which kind of write is made. The template can be defined here because
// it is private and its uses are all in this source file.
template <typename RequesterType, typename Message>
void DatabaseServiceClient::Write(const Message& message, const std::string& serial_number) {
  // Built before the serial number is checked, because the refusal below is logged through the
  // requester.
  auto requester = std::make_unique<RequesterType>(setter_->stub(), message);
  if (serial_number.empty()) {
    requester->WriteRequestLog(Pthread::FindCurrentThread(), LogLevel::kDebug,
                               "not sent without a serial number");
    return;
  }
  // Ownership of the requester passes to the setter half, so it must not be used after this call.
  setter_->Send(std::move(requester), message);
}

void DatabaseServiceClient::SetPlatformDevice(const std::string& serial_number) {
  service::PlatformDeviceMessage message;
  *message.mutable_platform_device() = MakePlatformDeviceRecord(serial_number);
  // The serial number is read back from the finished message, so Write checks exactly what would
  // be sent.
  Write<PlatformDeviceRequester>(message, message.platform_device().serial_number());
}

void DatabaseServiceClient::SetParentDevice(
    const gateway_protocol::ParentDeviceInfoPayload& payload) {
  service::ParentDeviceMessage message;
  *message.mutable_parent_device() = MakeParentDeviceRecord(payload);
  Write<ParentDeviceRequester>(message, message.parent_device().serial_number());
}

void DatabaseServiceClient::SetChildDevice(
    const gateway_protocol::ChildDeviceJoinedPayload& payload, bool online) {
  service::ChildDeviceMessage message;
  *message.mutable_child_device() = MakeChildDeviceRecord(payload, online);
  Write<ChildDeviceRequester>(message, message.child_device().serial_number());
}

// The device is read only while the slot is being copied, on the calling thread; the write then
// works from the copy.
void DatabaseServiceClient::SetCurrentChildDeviceConfig(const ChildDevice& child_device) {
  SetCurrentChildDeviceConfig(GetChildDeviceNextSlot(child_device));
}

void DatabaseServiceClient::SetCurrentChildDeviceConfig(const ChildDeviceNextSlot& slot) {
  service::CurrentChildDeviceConfigMessage message;
  *message.mutable_current_child_device_config() = MakeCurrentChildDeviceConfigRecord(slot);
  Write<CurrentChildDeviceConfigRequester>(message,
                                           message.current_child_device_config().serial_number());
}

}  // namespace tessaro_sensor_agent
