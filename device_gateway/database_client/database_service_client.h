// The agent's one client of the database service: blocking reads of the
// stored child configurations and corrections (getter half), and
// asynchronous writes of the device records (setter half), whose
// completions "thread-4" collects in Run. Both halves talk to
// service directory + "/database-service/__SERVICE__" on channels of their
// own.
//
// Threads: the agent thread constructs it, polls CanAccessServer and calls
// Init before other threads use it; then any thread may read or write,
// "thread-4" runs Run, and the agent thread calls Shutdown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device_gateway/database_client/database_record_mapping.h"
#include "device_gateway/database_client/database_service_getter_client.h"
#include "device_gateway/database_client/database_service_setter_client.h"
#include "device_gateway/devices/database_record_writer.h"

namespace tessaro_sensor_agent {

class DatabaseServiceClient final : public DatabaseRecordWriter {
 public:
  using ChildDeviceConfigPtr = DatabaseServiceGrpcGetterClient::ChildDeviceConfigPtr;
  using CorrectionConfigPtr = DatabaseServiceGrpcGetterClient::CorrectionConfigPtr;

  DatabaseServiceClient();
  ~DatabaseServiceClient() override;

  // True when the service's socket exists and the agent may write to it; a
  // missing file or a refused access is false, other system errors throw.
  static bool CanAccessServer(const std::string& service_directory);
  // "unix:" + the socket's path.
  static std::string GetTarget(const std::string& service_directory);

  // Creates both channels and stubs.
  void Init(const std::string& service_directory);

  // "thread-4"'s body: logs "Start", then collects the writes' completions;
  // leaves only by throwing (ShutdownDone after Shutdown).
  [[noreturn]] void Run();
  void Shutdown();

  // Getters: at most 5 s each; failures throw DatabaseServiceError.
  ChildDeviceConfigPtr GetChildDeviceConfig(unsigned char child_number);
  CorrectionConfigPtr GetChildDeviceSensorCorrectionConfig(const std::string& serial_number);
  std::vector<ChildDeviceConfigPtr> GetChildDeviceConfigAll();
  std::vector<CorrectionConfigPtr> GetChildDeviceSensorCorrectionConfigAll();

  // Setters: start a write and return; failures are only logged. A record
  // without a serial number (a device known only from a stored
  // configuration, before it joined) is refused by the database service:
  // it is not sent (one debug line), so it supersedes no other either.
  void SetPlatformDevice(const std::string& serial_number) override;
  void SetParentDevice(const gateway_protocol::ParentDeviceInfoPayload& payload) override;
  void SetChildDevice(const gateway_protocol::ChildDeviceJoinedPayload& payload,
                      bool online) override;
  // The record of the device's next configuration slot.
  void SetCurrentChildDeviceConfig(const ChildDevice& child_device) override;
  // The write of a next slot's record (what SetCurrentChildDeviceConfig
  // sends for a device).
  void SetCurrentChildDeviceConfig(const ChildDeviceNextSlot& slot);

  // The number of writes not yet settled (for tests and diagnostics).
  size_t pending_write_count() { return setter_->pending_count(); }
  // What became of the writes so far; any thread.
  const DatabaseWriteCounters& write_counters() const { return setter_->counters(); }

 private:
  template <typename RequesterType, typename Message>
  void Write(const Message& message, const std::string& serial_number);

  std::unique_ptr<DatabaseServiceGrpcSetterClient> setter_;
  std::unique_ptr<DatabaseServiceGrpcGetterClient> getter_;
};

}  // namespace tessaro_sensor_agent
