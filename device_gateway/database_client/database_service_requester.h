// The four kinds of database write and what sets them apart: the message,
// the stub procedure that prepares its call, which older pending write a new
// one supersedes, and the log line that names the record. A requester is
// built by the setter's caller and then used by one thread at a time.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include <memory>
#include <utility>

#include "database_service.grpc.pb.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class Pthread;

class AbstractRequester : private NoCopy {
 public:
  using Reader =
      grpc::ClientAsyncResponseReaderInterface<tessaro_sensor_grpc_service::ResultMessage>;

  virtual ~AbstractRequester() = default;
  // Prepares (does not start) the call of this write.
  virtual std::unique_ptr<Reader> PrepareAsyncRequest(grpc::ClientContext* context,
                                                      grpc::CompletionQueue* queue) = 0;
  // True when a new write of `message` makes this one pointless.
  virtual bool IsSameTarget(const tessaro_sensor_grpc_service::PlatformDeviceMessage&) const {
    return false;
  }
  virtual bool IsSameTarget(const tessaro_sensor_grpc_service::ParentDeviceMessage&) const {
    return false;
  }
  virtual bool IsSameTarget(const tessaro_sensor_grpc_service::ChildDeviceMessage&) const {
    return false;
  }
  virtual bool IsSameTarget(
      const tessaro_sensor_grpc_service::CurrentChildDeviceConfigMessage&) const {
    return false;
  }
  // "<context>: <record kind>(<fields>)".
  virtual void WriteRequestLog(const Pthread* thread, LogLevel level,
                               const char* context) const = 0;

 protected:
  AbstractRequester() = default;
};

// A write of `Message` through the stub procedure `prepare_`.
template <typename Message>
class Requester : public AbstractRequester {
 public:
  using Stub = tessaro_sensor_grpc_service::DatabaseService::StubInterface;
  using Prepare = std::unique_ptr<Reader> (Stub::*)(grpc::ClientContext*, const Message&,
                                                    grpc::CompletionQueue*);

  Requester(std::shared_ptr<Stub> stub, Message message, Prepare prepare)
      : stub_(std::move(stub)), message_(std::move(message)), prepare_(prepare) {}

  std::unique_ptr<Reader> PrepareAsyncRequest(grpc::ClientContext* context,
                                              grpc::CompletionQueue* queue) override {
    return ((*stub_).*prepare_)(context, message_, queue);
  }

  const Message& message() const { return message_; }

 private:
  std::shared_ptr<Stub> stub_;
  Message message_;
  Prepare prepare_;
};

class PlatformDeviceRequester final
    : public Requester<tessaro_sensor_grpc_service::PlatformDeviceMessage> {
 public:
  PlatformDeviceRequester(std::shared_ptr<Stub> stub,
                          tessaro_sensor_grpc_service::PlatformDeviceMessage message);
  using AbstractRequester::IsSameTarget;
  bool IsSameTarget(const tessaro_sensor_grpc_service::PlatformDeviceMessage&) const override;
  void WriteRequestLog(const Pthread* thread, LogLevel level, const char* context) const override;
};

class ParentDeviceRequester final
    : public Requester<tessaro_sensor_grpc_service::ParentDeviceMessage> {
 public:
  ParentDeviceRequester(std::shared_ptr<Stub> stub,
                        tessaro_sensor_grpc_service::ParentDeviceMessage message);
  using AbstractRequester::IsSameTarget;
  bool IsSameTarget(const tessaro_sensor_grpc_service::ParentDeviceMessage&) const override;
  void WriteRequestLog(const Pthread* thread, LogLevel level, const char* context) const override;
};

class ChildDeviceRequester final
    : public Requester<tessaro_sensor_grpc_service::ChildDeviceMessage> {
 public:
  ChildDeviceRequester(std::shared_ptr<Stub> stub,
                       tessaro_sensor_grpc_service::ChildDeviceMessage message);
  using AbstractRequester::IsSameTarget;
  // The same child number.
  bool IsSameTarget(const tessaro_sensor_grpc_service::ChildDeviceMessage& other) const override;
  void WriteRequestLog(const Pthread* thread, LogLevel level, const char* context) const override;
};

class CurrentChildDeviceConfigRequester final
    : public Requester<tessaro_sensor_grpc_service::CurrentChildDeviceConfigMessage> {
 public:
  CurrentChildDeviceConfigRequester(
      std::shared_ptr<Stub> stub,
      tessaro_sensor_grpc_service::CurrentChildDeviceConfigMessage message);
  using AbstractRequester::IsSameTarget;
  // The same serial number.
  bool IsSameTarget(
      const tessaro_sensor_grpc_service::CurrentChildDeviceConfigMessage& other) const override;
  void WriteRequestLog(const Pthread* thread, LogLevel level, const char* context) const override;
};

}  // namespace tessaro_sensor_agent
