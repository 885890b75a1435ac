// Test fixture of the sensor data source server: a service directory with a
// fake database service, the shared objects the agent gives the server
// (queue, sink fan-out, child device set, database client), the server run
// the way "thread-3" runs it, and a stub of the kind applications use.
#pragma once

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "device_gateway/database_client/database_service_client.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"
#include "device_gateway/sinks/sensor_data_source_server.h"
#include "device_gateway/sinks/tests/sink_fan_out_fixture.h"
#include "device_gateway/testing/fake_database_service.h"
#include "device_gateway/testing/recording_logger.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent {

// Runs the server; keeps what Run threw.
class SourceServerThread : public BasicPthread {
 public:
  explicit SourceServerThread(SensorDataSourceServer& server) : server_(server) {}
  const std::string& failure() const { return failure_; }  // read after Join

 protected:
  void DoExecute() override {
    try {
      server_.Run();
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }

 private:
  SensorDataSourceServer& server_;
  std::string failure_;
};

class SourceServerTest : public ::testing::Test {
 protected:
  using ResultMessage = tessaro_sensor_grpc_service::ResultMessage;
  using Stub = tessaro_sensor_grpc_service::SensorDataSource::Stub;

  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    database_ = std::make_unique<FakeDatabaseService>(directory_.path());
    database_client_.Init(directory_.path());
    queue_.Init(100);
    sink_client_ = std::make_shared<SensorDataSinkClient>(directory_.path(), queue_);
    child_devices_.SetDefaultConfig(16);
    server_ = std::make_unique<SensorDataSourceServer>(directory_.path(), sink_client_,
                                                       child_devices_, database_client_);
  }

  void TearDown() override {
    if (server_thread_) {
      EXPECT_TRUE(StopServer());
    }
    if (fan_out_thread_) {
      sink_client_->Shutdown();
      EXPECT_TRUE(fan_out_thread_->Join(GetDeadline(ClockId::kRealTime, 3000)));
    }
  }

  void StartServer() {
    server_thread_ = std::make_unique<SourceServerThread>(*server_);
    server_thread_->set_name("thread-3");
    server_thread_->Fork();
    // A channel that connects before the socket exists backs off for a second.
    const std::string socket = server_->address().substr(5);
    for (int i = 0; i < 5000 && access(socket.c_str(), F_OK) != 0; ++i) usleep(1000);
    stub_ = tessaro_sensor_grpc_service::SensorDataSource::NewStub(
        grpc::CreateChannel(server_->address(), grpc::InsecureChannelCredentials()));
  }

  // Shutdown, then join within `milliseconds`.
  bool StopServer(long milliseconds = 3000) {
    server_->Shutdown();
    bool joined = server_thread_->Join(GetDeadline(ClockId::kRealTime, milliseconds));
    if (joined) server_thread_.reset();
    return joined;
  }

  // "thread-1": needed where a registration waits for the fan-out.
  void StartFanOut() {
    fan_out_thread_ = std::make_unique<FanOutThread>(*sink_client_);
    fan_out_thread_->set_name("thread-1");
    fan_out_thread_->Fork();
  }

  // A call that waits (at most 10 s) for the server to come up.
  template <typename Request, typename Method>
  grpc::Status Call(Method method, const Request& request, ResultMessage* reply) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    context.set_wait_for_ready(true);
    return ((*stub_).*method)(&context, request, reply);
  }

  ResultMessage Register(const std::string& name) {
    tessaro_sensor_grpc_service::ApplicationMessage request;
    request.set_name(name);
    ResultMessage reply;
    EXPECT_TRUE(Call(&Stub::Register, request, &reply).ok());
    return reply;
  }

  ResultMessage RegisterSink(const std::string& name, std::initializer_list<int> features) {
    tessaro_sensor_grpc_service::SensorDataSinkMessage request;
    request.set_name(name);
    for (int feature : features) {
      request.add_features(static_cast<tessaro_sensor_grpc_service::SensorDataFeature>(feature));
    }
    ResultMessage reply;
    EXPECT_TRUE(Call(&Stub::RegisterSink, request, &reply).ok());
    return reply;
  }

  ResultMessage Unregister(const std::string& name) {
    tessaro_sensor_grpc_service::ApplicationMessage request;
    request.set_name(name);
    ResultMessage reply;
    EXPECT_TRUE(Call(&Stub::Unregister, request, &reply).ok());
    return reply;
  }

  // name -> feature bits of every registered sink.
  std::map<std::string, unsigned> Registered() {
    std::map<std::string, unsigned> sinks;
    for (const auto& client : sink_client_->GetActiveClientList()) {
      sinks[client->name()] = client->features();
    }
    return sinks;
  }

  RecordingLogger log_;  // first member: outlives everything that logs
  TemporaryDirectory directory_;
  std::unique_ptr<FakeDatabaseService> database_;
  DatabaseServiceClient database_client_;
  SensorDataMessageQueue queue_;
  std::shared_ptr<SensorDataSinkClient> sink_client_;
  ChildDeviceSet child_devices_;
  std::unique_ptr<SensorDataSourceServer> server_;
  std::unique_ptr<SourceServerThread> server_thread_;
  std::unique_ptr<FanOutThread> fan_out_thread_;
  std::unique_ptr<Stub> stub_;
};

}  // namespace tessaro_sensor_agent
