// A running tessaro-database-service on a temporary directory, with a stub
// and helpers to call it, for the tests of this folder.
#pragma once

#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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

inline pb::ApplicationConfigMessage ApplicationConfigMessage(const std::string& name,
                                                             const std::string& json) {
  pb::ApplicationConfigMessage message;
  message.mutable_application_config()->set_name(name);
  message.mutable_application_config()->set_config_json(json);
  return message;
}

inline bool Same(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

// Opens the service's file directly, as any other SQLite user would.
class DirectDatabase {
 public:
  explicit DirectDatabase(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~DirectDatabase() { sqlite3_close_v2(db_); }
  std::string Text(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    std::string text;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(statement, 0);
      text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    }
    sqlite3_finalize(statement);
    return text;
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
};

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

  // Polls `done` every 10 ms until it is true or 10 s have passed.
  template <typename Done>
  static bool WaitFor(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Waits until the service's log holds `text` at least `count` times.
  bool WaitForLog(const std::string& text, int count) {
    return WaitFor([&] {
      std::ifstream file(service_.log_path());
      const std::string log((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
      int found = 0;
      for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++found;
      }
      return found >= count;
    });
  }

  // Waits until someone holds the database's write lock: another connection
  // cannot begin a write transaction at once.
  bool WaitUntilWriterHeld() {
    DirectDatabase db(service_.database_path());
    return WaitFor([&] {
      if (db.Exec("BEGIN IMMEDIATE")) {
        db.Exec("ROLLBACK");
        return false;
      }
      return true;
    });
  }

  TemporaryDirectory directory_;
  ServiceProcess service_;
  std::unique_ptr<Stub> stub_;
};

}  // namespace tessaro_sensor_agent
