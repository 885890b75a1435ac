// Test helper: a database service on service directory +
// "/database-service/__SERVICE__" that records the writes it receives and
// answers the reads with replies the test sets. A write can be held until
// its caller gives up, to catch a call in flight. Stopping and starting it
// again simulates a restart of the service.
#pragma once

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_service.grpc.pb.h"

namespace tessaro_sensor_agent {

class FakeDatabaseService final : public tessaro_sensor_grpc_service::DatabaseService::Service {
 public:
  using ResultMessage = tessaro_sensor_grpc_service::ResultMessage;

  explicit FakeDatabaseService(const std::string& service_directory)
      : directory_(service_directory + "/database-service") {
    mkdir(directory_.c_str(), 0700);
  }
  ~FakeDatabaseService() override { Stop(); }

  void Start() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + directory_ + "/__SERVICE__",
                             grpc::InsecureServerCredentials());
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  void Stop() {
    if (!server_) return;
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    server_.reset();
  }

  // The name of every write received ("SetChildDevice" ...) with its
  // message in text form, in order; held writes count once they are let go.
  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  size_t arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  bool WaitForWrites(size_t count, long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return writes_.size() >= count; });
  }
  bool WaitForArrivals(size_t count, long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return arrivals_ >= count; });
  }

  // Waits until `count` held writes have seen their caller cancel them.
  bool WaitForCancelledHeldWrites(size_t count, long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return given_up_ >= count; });
  }

  // The next `count` writes wait until their caller cancels them (they
  // are then not recorded) or ReleaseHeldWrites lets them through.
  void HoldNextWrites(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = count;
    released_ = false;
  }
  void ReleaseHeldWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // The next `count` writes are answered with `ok` false, `status_code` and
  // `reason` (as a busy or full database would), and not recorded.
  void RefuseNextWrites(size_t count, tessaro_sensor_grpc_service::StatusCode status_code,
                        const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = count;
    refusal_code_ = status_code;
    refusal_reason_ = reason;
  }

  // Replies of the reads. Set them before Start, or inside ChangeReplies
  // once the server runs.
  tessaro_sensor_grpc_service::ChildDeviceConfigResultMessage config_reply;
  tessaro_sensor_grpc_service::ChildDeviceConfigAllResultMessage config_all_reply;
  tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigResultMessage correction_reply;
  tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigAllResultMessage
      correction_all_reply;
  // Changes the replies while the server runs. The reads copy them under
  // the mutex, which also shows ThreadSanitizer that the change came first
  // (the round trip through gRPC is hidden from it).
  template <typename Change>
  void ChangeReplies(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
  }

  // The arguments of the last single reads.
  unsigned last_child_number() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_child_number_;
  }
  std::string last_serial_number() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_serial_number_;
  }
  // How often each list was read.
  size_t config_all_reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_all_reads_;
  }
  size_t correction_all_reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return correction_all_reads_;
  }

  grpc::Status SetPlatformDevice(grpc::ServerContext* context,
                                 const tessaro_sensor_grpc_service::PlatformDeviceMessage* request,
                                 ResultMessage* reply) override {
    return Write(context, "SetPlatformDevice", request->ShortDebugString(), reply);
  }
  grpc::Status SetParentDevice(grpc::ServerContext* context,
                               const tessaro_sensor_grpc_service::ParentDeviceMessage* request,
                               ResultMessage* reply) override {
    return Write(context, "SetParentDevice", request->ShortDebugString(), reply);
  }
  grpc::Status SetChildDevice(grpc::ServerContext* context,
                              const tessaro_sensor_grpc_service::ChildDeviceMessage* request,
                              ResultMessage* reply) override {
    return Write(context, "SetChildDevice", request->ShortDebugString(), reply);
  }
  grpc::Status SetCurrentChildDeviceConfig(
      grpc::ServerContext* context,
      const tessaro_sensor_grpc_service::CurrentChildDeviceConfigMessage* request,
      ResultMessage* reply) override {
    return Write(context, "SetCurrentChildDeviceConfig", request->ShortDebugString(), reply);
  }

  grpc::Status GetChildDeviceConfig(
      grpc::ServerContext*, const tessaro_sensor_grpc_service::ChildNumberMessage* request,
      tessaro_sensor_grpc_service::ChildDeviceConfigResultMessage* reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_child_number_ = request->child_number();
    *reply = config_reply;
    return grpc::Status::OK;
  }
  grpc::Status GetChildDeviceConfigAll(
      grpc::ServerContext*, const tessaro_sensor_grpc_service::VoidMessage*,
      tessaro_sensor_grpc_service::ChildDeviceConfigAllResultMessage* reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++config_all_reads_;
    *reply = config_all_reply;
    return grpc::Status::OK;
  }
  grpc::Status GetChildDeviceSensorCorrectionConfig(
      grpc::ServerContext*, const tessaro_sensor_grpc_service::SerialNumberMessage* request,
      tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigResultMessage* reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_serial_number_ = request->serial_number();
    *reply = correction_reply;
    return grpc::Status::OK;
  }
  grpc::Status GetChildDeviceSensorCorrectionConfigAll(
      grpc::ServerContext*, const tessaro_sensor_grpc_service::VoidMessage*,
      tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigAllResultMessage* reply)
      override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++correction_all_reads_;
    *reply = correction_all_reply;
    return grpc::Status::OK;
  }

 private:
  grpc::Status Write(grpc::ServerContext* context, const std::string& name, const std::string& text,
                     ResultMessage* reply) {
    bool hold;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++arrivals_;
      hold = hold_ > 0;
      if (hold) --hold_;
      changed_.notify_all();
      if (refuse_ > 0) {
        --refuse_;
        reply->set_ok(false);
        reply->set_status_code(refusal_code_);
        reply->set_reason(refusal_reason_);
        return grpc::Status::OK;
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!released_ && !context->IsCancelled() && std::chrono::steady_clock::now() < end) {
        changed_.wait_for(lock, std::chrono::milliseconds(2));
      }
      if (!released_) {
        if (context->IsCancelled()) ++given_up_;
        changed_.notify_all();
        return grpc::Status(grpc::StatusCode::CANCELLED, "held");
      }
    }
    writes_.push_back(name + " " + text);
    changed_.notify_all();
    reply->set_ok(true);
    return grpc::Status::OK;
  }

  std::string directory_;
  std::unique_ptr<grpc::Server> server_;
  // Guards writes_, arrivals_, hold_, released_, the refusal, the last read arguments,
  // the read counts, and the replies once the server runs.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> writes_;
  size_t arrivals_ = 0;
  size_t hold_ = 0;
  bool released_ = false;
  size_t given_up_ = 0;  // held writes that their caller cancelled
  size_t refuse_ = 0;
  tessaro_sensor_grpc_service::StatusCode refusal_code_ =
      tessaro_sensor_grpc_service::STATUS_CODE_OK;
  std::string refusal_reason_;
  unsigned last_child_number_ = 0;
  std::string last_serial_number_;
  size_t config_all_reads_ = 0;
  size_t correction_all_reads_ = 0;
};

}  // namespace tessaro_sensor_agent
