// A running tessaro-database-service on a temporary directory, with a stub
// and helpers to call it, for the tests of this folder.
#pragma once

#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database_service/testing/service_process.h"

namespace tessaro_sensor_agent {

namespace pb = tessaro_sensor_grpc_service;
using Stub = pb::DatabaseService::Stub;

// Calls `method` with a 5 s deadline, expects gRPC status OK and returns the
// reply.
template <typename Request, typename Reply>
Reply Call(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
           const Request& request) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  Reply reply;
  const grpc::Status status = (stub.*method)(&context, request, &reply);
  EXPECT_TRUE(status.ok()) << status.error_code() << ": " << status.error_message();
  return reply;
}

inline pb::SQLMessage SqlMessage(const std::string& statement,
                                 const std::vector<std::string>& parameters = {}) {
  pb::SQLMessage message;
  message.mutable_sql()->set_statement(statement);
  for (const std::string& parameter : parameters) message.mutable_sql()->add_parameters(parameter);
  return message;
}

inline bool Same(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(std::vector<std::string> extra_arguments = {})
      : service_(ServiceProcess::ProgramPath(), directory_.path(), std::move(extra_arguments)) {}

  void SetUp() override {
    ASSERT_NO_THROW(service_.Start());
    stub_ = service_.NewStub();
  }

  void TearDown() override {
    // A clean exit also tells that the sanitizers found nothing in the
    // service (in their build).
    stub_.reset();
    if (service_.running()) {
      EXPECT_EQ(service_.Stop(), 0);
    }
    if (HasFailure()) std::cerr << "service log:\n" << service_.LogTail() << "\n";
  }

  // Restarts the service on the same directory and database.
  void Restart() {
    // An idle connection would hold the server's shutdown to its grace
    // period: this process does not poll it to see the server going away.
    stub_.reset();
    ASSERT_EQ(service_.Stop(), 0);
    // A service that does not start throws, which ends the test with that
    // failure (an assertion here would only leave this function).
    service_.Start();
    stub_ = service_.NewStub();
  }

  template <typename Request, typename Reply>
  Reply Call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
             const Request& request) {
    return tessaro_sensor_agent::Call(*stub_, method, request);
  }

  // The result_json of ExecuteSQL, expecting success.
  std::string Query(const std::string& statement, const std::vector<std::string>& parameters = {}) {
    pb::SQLResultMessage reply = Call(&Stub::ExecuteSQL, SqlMessage(statement, parameters));
    EXPECT_TRUE(reply.ok()) << statement << ": " << reply.reason();
    return reply.result_json();
  }

  TemporaryDirectory directory_;
  ServiceProcess service_;
  std::unique_ptr<Stub> stub_;
};

}  // namespace tessaro_sensor_agent
