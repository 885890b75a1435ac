// Test helper: a sensor-data application that serves SensorDataSink.Notify
// on its socket in the sink directory of a service directory. It records
// every message it receives; a test-supplied behaviour chooses how each call
// is answered (at once by default). Destruction cancels calls still running.
#pragma once

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent {

class SinkTestServer final : public tessaro_sensor_grpc_service::SensorDataSink::Service {
 public:
  using Message = tessaro_sensor_grpc_service::SensorDataMessage;
  // Answers the `call_index`-th call (0 first).
  using Behaviour =
      std::function<grpc::Status(grpc::ServerContext*, const Message&, int call_index)>;

  // Listens on `sink_directory` + "/" + `name`.
  SinkTestServer(const std::string& sink_directory, const std::string& name,
                 Behaviour behaviour = nullptr)
      : behaviour_(std::move(behaviour)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + sink_directory + "/" + name,
                             grpc::InsecureServerCredentials());
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }

  ~SinkTestServer() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    // Shutdown has waited for every call, and each call's last step takes
    // the mutex; taking it here shows that order to ThreadSanitizer, which
    // cannot see gRPC's own wait.
    std::lock_guard<std::mutex> lock(mutex_);
  }

  bool started() const { return server_ != nullptr; }

  grpc::Status Notify(grpc::ServerContext* context, const Message* request,
                      tessaro_sensor_grpc_service::ResultMessage* reply) override {
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = calls_++;
      arrivals_.push_back(*request);
      changed_.notify_all();
    }
    grpc::Status status = behaviour_ ? behaviour_(context, *request, index) : grpc::Status::OK;
    std::lock_guard<std::mutex> lock(mutex_);
    if (status.ok() && !refusal_reason_.empty()) {
      reply->set_ok(false);
      reply->set_status_code(refusal_code_);
      reply->set_reason(refusal_reason_);
      return status;
    }
    reply->set_ok(true);
    if (status.ok()) {
      received_.push_back(*request);
      changed_.notify_all();
    }
    return status;
  }

  // From now on the calls that the behaviour answers with OK get a reply
  // with `ok` false, `code` and `reason` (as a full database service
  // answers); an empty reason ends that.
  void RefuseWith(tessaro_sensor_grpc_service::StatusCode code, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_code_ = code;
    refusal_reason_ = reason;
  }

  // The messages answered with OK, in order.
  std::vector<Message> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  // The calls that arrived so far, however they were answered.
  size_t arrival_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
  }

  // Waits until `count` messages were answered with OK.
  bool WaitForReceived(size_t count, long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return received_.size() >= count; });
  }

  // Waits until `count` calls have arrived, however they are answered.
  bool WaitForArrivals(size_t count, long milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return arrivals_.size() >= count; });
  }

  // Behaviours.
  static grpc::Status Sleep(long milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return grpc::Status::OK;
  }
  // Waits until the caller gives up (at most `milliseconds`).
  static grpc::Status HangUntilCancelled(grpc::ServerContext* context, long milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!context->IsCancelled() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return grpc::Status(grpc::StatusCode::CANCELLED, "gave up");
  }

 private:
  Behaviour behaviour_;
  std::unique_ptr<grpc::Server> server_;
  mutable std::mutex mutex_;  // guards calls_, arrivals_, received_, refusal_*
  mutable std::condition_variable changed_;
  int calls_ = 0;
  std::vector<Message> arrivals_;
  std::vector<Message> received_;
  tessaro_sensor_grpc_service::StatusCode refusal_code_ =
      tessaro_sensor_grpc_service::STATUS_CODE_OK;
  std::string refusal_reason_;
};

}  // namespace tessaro_sensor_agent
