/*
 * Turns each gRPC call into one operation on a record group or on the SQL executor. Every
 * procedure hands Answer its name, the reply and a lambda holding the work, so a failure leaves
 * the lambda as an exception and not as a return value. Where input is checked, that comes before
 * the group is called, so refused input never gets as far as the database. Writes and client SQL
 * also carry a cancel check built from the call's context, while the Get procedures take none. No
 * call leaves anything in this class itself: what calls share is the groups and the pool and
 * committer given to them.
 */
#include "database_service/database_service_impl.h"

#include "database_service/input_check.h"
#include "database_service/reply.h"
#include "database_service/service_error.h"

namespace tessaro_sensor_agent {

namespace pb = tessaro_sensor_grpc_service;

namespace {

// A request without its record would store defaults nobody sent.
void CheckPresent(bool present, const char* field) {
  // An unset protobuf submessage reads as an empty default record, so only the has_ flag tells a
  // missing record from one filled with zeros. `field` is the proto field's name and ends up in
  // the reason, for example "platform_device is missing".
  if (!present) throw InvalidMessage(std::string(field) + " is missing");
}

// True once the caller gave up or its deadline passed: an answer would reach
// nobody, and a write would be made behind its back.
Cancelled CancelCheck(grpc::ServerContext* context) {
  // The lambda keeps the bare context pointer, so it may be called only while its RPC is running.
  // It is evaluated afresh each time: with a deadline 2 s away it is false at first, but true if
  // the write's turn comes after 3 s. A call without a deadline has one in the far future, which
  // leaves IsCancelled to decide.
  return [context] {
    return std::chrono::system_clock::now() > context->deadline() || context->IsCancelled();
  };
}

}  // namespace

// All groups work on the same pool, and the writing groups share one committer, so writes of
// different kinds can meet in the same group commit. Only devices_ and configs_ are given the
// clock. sql_ gets the pool but not the committer, so client SQL takes another path than the
// service's own writes. Pool and committer must outlive this object, since DeviceRecords holds
// them by reference.
DatabaseServiceImpl::DatabaseServiceImpl(ConnectionPool& pool, GroupCommitter& committer,
                                         WallClock clock, std::int64_t max_client_bytes)
    : devices_(pool, committer, clock),
      configs_(pool, committer, clock),
      corrections_(pool, committer),
      applications_(pool, committer),
      sql_(pool, max_client_bytes) {}

grpc::Status DatabaseServiceImpl::SetPlatformDevice(Context* context,
                                                    const pb::PlatformDeviceMessage* request,
                                                    Result* reply) {
  // The pattern of the writing procedures that take a record: presence first, then content, then
  // the write. In another order the content check would judge an empty default record and give a
  // misleading reason. The lambda captures by reference, so it must have run by the time this
  // method returns.
  return Answer("SetPlatformDevice", reply, [&] {
    CheckPresent(request->has_platform_device(), "platform_device");
    CheckPlatformDevice(request->platform_device());
    devices_.SetPlatformDevice(request->platform_device(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::GetPlatformDevice(Context*, const Void*,
                                                    pb::PlatformDeviceResultMessage* reply) {
  return Answer("GetPlatformDevice", reply, [&] {
    // mutable_platform_device() creates the submessage before the lookup runs, so on a miss it is
    // already present, though empty, when NotFound is thrown. A caller therefore has to go by the
    // status in the reply and not by the presence of the record.
    if (!devices_.GetPlatformDevice(reply->mutable_platform_device())) {
      throw NotFound("platform device");
    }
  });
}

grpc::Status DatabaseServiceImpl::SetParentDevice(Context* context,
                                                  const pb::ParentDeviceMessage* request,
                                                  Result* reply) {
  return Answer("SetParentDevice", reply, [&] {
    CheckPresent(request->has_parent_device(), "parent_device");
    CheckParentDevice(request->parent_device());
    devices_.SetParentDevice(request->parent_device(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::GetParentDevice(Context*, const Void*,
                                                  pb::ParentDeviceResultMessage* reply) {
  return Answer("GetParentDevice", reply, [&] {
    if (!devices_.GetParentDevice(reply->mutable_parent_device())) throw NotFound("parent device");
  });
}

grpc::Status DatabaseServiceImpl::SetChildDevice(Context* context,
                                                 const pb::ChildDeviceMessage* request,
                                                 Result* reply) {
  return Answer("SetChildDevice", reply, [&] {
    CheckPresent(request->has_child_device(), "child_device");
    CheckChildDevice(request->child_device());
    // One request can change two records here: the device's own, and that of another device which
    // held the same child number until now.
    devices_.SetChildDevice(request->child_device(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceBySerialNumber(
    Context*, const pb::SerialNumberMessage* request, pb::ChildDeviceResultMessage* reply) {
  return Answer("GetChildDeviceBySerialNumber", reply, [&] {
    CheckSerialNumber(request->serial_number());
    if (!devices_.GetChildDeviceBySerialNumber(request->serial_number(),
                                               reply->mutable_child_device())) {
      throw NotFound("child device '" + request->serial_number() + "'");
    }
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceByChildNumber(Context*,
                                                              const pb::ChildNumberMessage* request,
                                                              pb::ChildDeviceResultMessage* reply) {
  return Answer("GetChildDeviceByChildNumber", reply, [&] {
    // The number is not checked first: one that no device holds matches no row and ends as
    // NotFound, the same answer as for a device never stored.
    if (!devices_.GetChildDeviceByChildNumber(request->child_number(),
                                              reply->mutable_child_device())) {
      throw NotFound("child device " + std::to_string(request->child_number()));
    }
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceAll(Context*, const Void*,
                                                    pb::ChildDeviceAllResultMessage* reply) {
  // Unlike the single lookups this has no NotFound: with no devices stored the list stays empty
  // and the call still succeeds.
  return Answer("GetChildDeviceAll", reply,
                [&] { devices_.GetChildDeviceAll(reply->mutable_child_devices()); });
}

grpc::Status DatabaseServiceImpl::SetChildDeviceConfig(Context* context,
                                                       const pb::ChildDeviceConfigMessage* request,
                                                       Result* reply) {
  return Answer("SetChildDeviceConfig", reply, [&] {
    CheckPresent(request->has_child_device_config(), "child_device_config");
    // The number is tested ahead of the rest of the config, so when both are wrong the reason
    // names the number.
    CheckChildNumber(request->child_device_config().child_number());
    CheckChildDeviceConfig(request->child_device_config());
    configs_.SetChildDeviceConfig(request->child_device_config(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceConfig(Context*,
                                                       const pb::ChildNumberMessage* request,
                                                       pb::ChildDeviceConfigResultMessage* reply) {
  return Answer("GetChildDeviceConfig", reply, [&] {
    if (!configs_.GetChildDeviceConfig(request->child_number(),
                                       reply->mutable_child_device_config())) {
      throw NotFound("child device config " + std::to_string(request->child_number()));
    }
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceConfigAll(
    Context*, const Void*, pb::ChildDeviceConfigAllResultMessage* reply) {
  return Answer("GetChildDeviceConfigAll", reply,
                [&] { configs_.GetChildDeviceConfigAll(reply->mutable_child_device_configs()); });
}

grpc::Status DatabaseServiceImpl::DeleteChildDeviceConfig(Context* context,
                                                          const pb::ChildNumberMessage* request,
                                                          Result* reply) {
  return Answer("DeleteChildDeviceConfig", reply, [&] {
    // A false result means there was nothing to delete, and it is reported as NotFound. A client
    // that repeats a delete after losing the first answer must be ready for that.
    if (!configs_.DeleteChildDeviceConfig(request->child_number(), CancelCheck(context))) {
      throw NotFound("child device config " + std::to_string(request->child_number()));
    }
  });
}

grpc::Status DatabaseServiceImpl::SetChildDeviceSensorCorrectionConfig(
    Context* context, const pb::ChildDeviceSensorCorrectionConfigMessage* request, Result* reply) {
  return Answer("SetChildDeviceSensorCorrectionConfig", reply, [&] {
    CheckPresent(request->has_child_device_sensor_correction_config(),
                 "child_device_sensor_correction_config");
    CheckSensorCorrectionConfig(request->child_device_sensor_correction_config());
    // Corrections are keyed by serial number, whereas child device configs are keyed by child
    // number. If a device moves from child number 3 to 5, its correction is still found under its
    // serial number, but its config is then looked up under 5.
    corrections_.Set(request->child_device_sensor_correction_config(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceSensorCorrectionConfig(
    Context*, const pb::SerialNumberMessage* request,
    pb::ChildDeviceSensorCorrectionConfigResultMessage* reply) {
  return Answer("GetChildDeviceSensorCorrectionConfig", reply, [&] {
    CheckSerialNumber(request->serial_number());
    if (!corrections_.Get(request->serial_number(),
                          reply->mutable_child_device_sensor_correction_config())) {
      throw NotFound("sensor correction config '" + request->serial_number() + "'");
    }
  });
}

grpc::Status DatabaseServiceImpl::GetChildDeviceSensorCorrectionConfigAll(
    Context*, const Void*, pb::ChildDeviceSensorCorrectionConfigAllResultMessage* reply) {
  return Answer("GetChildDeviceSensorCorrectionConfigAll", reply, [&] {
    corrections_.GetAll(reply->mutable_child_device_sensor_correction_configs());
  });
}

grpc::Status DatabaseServiceImpl::DeleteChildDeviceSensorCorrectionConfig(
    Context* context, const pb::SerialNumberMessage* request, Result* reply) {
  return Answer("DeleteChildDeviceSensorCorrectionConfig", reply, [&] {
    CheckSerialNumber(request->serial_number());
    // The serial number gets the same check as in the lookup, so a malformed one is refused as bad
    // input and is not reported as NotFound.
    if (!corrections_.Delete(request->serial_number(), CancelCheck(context))) {
      throw NotFound("sensor correction config '" + request->serial_number() + "'");
    }
  });
}

grpc::Status DatabaseServiceImpl::CreateApplicationConfig(Context* context,
                                                          const pb::ApplicationMessage* request,
                                                          Result* reply) {
  return Answer("CreateApplicationConfig", reply, [&] {
    CheckApplicationName(request->name());
    // Create gives no result that is tested here, so a name it cannot accept has to be signalled
    // by an exception from applications_.
    applications_.Create(request->name(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::DeleteApplicationConfig(Context* context,
                                                          const pb::ApplicationMessage* request,
                                                          Result* reply) {
  return Answer("DeleteApplicationConfig", reply, [&] {
    CheckApplicationName(request->name());
    if (!applications_.Delete(request->name(), CancelCheck(context))) {
      throw NotFound("application config '" + request->name() + "'");
    }
  });
}

grpc::Status DatabaseServiceImpl::SetApplicationConfig(Context* context,
                                                       const pb::ApplicationConfigMessage* request,
                                                       Result* reply) {
  return Answer("SetApplicationConfig", reply, [&] {
    CheckPresent(request->has_application_config(), "application_config");
    // The name checked next lies inside the nested record, so presence has to be settled first:
    // otherwise a missing record would be reported as an empty name.
    CheckApplicationName(request->application_config().name());
    applications_.Set(request->application_config(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::GetApplicationConfig(Context*,
                                                       const pb::ApplicationMessage* request,
                                                       pb::ApplicationConfigResultMessage* reply) {
  return Answer("GetApplicationConfig", reply, [&] {
    CheckApplicationName(request->name());
    if (!applications_.Get(request->name(), reply->mutable_application_config())) {
      throw NotFound("application config '" + request->name() + "'");
    }
  });
}

grpc::Status DatabaseServiceImpl::ExecuteSQL(Context* context, const pb::SQLMessage* request,
                                             pb::SQLResultMessage* reply) {
  return Answer("ExecuteSQL", reply, [&] {
    // Only presence is tested here. Which statements a client may run is decided in sql_, so a new
    // restriction belongs there, where it covers ExecuteMultiSQL as well.
    CheckPresent(request->has_sql(), "sql");
    *reply->mutable_result_json() = sql_.Execute(request->sql(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::ExecuteMultiSQL(Context* context,
                                                  const pb::MultiSQLMessage* request,
                                                  pb::SQLResultMessage* reply) {
  // There is no presence check for the list, so an empty one goes on to ExecuteMulti. One cancel
  // check serves the whole list, and the deadline covers all its statements together, not each of
  // them.
  return Answer("ExecuteMultiSQL", reply, [&] {
    *reply->mutable_result_json() = sql_.ExecuteMulti(request->sqls(), CancelCheck(context));
  });
}

grpc::Status DatabaseServiceImpl::SetCurrentChildDeviceConfig(
    Context* context, const pb::CurrentChildDeviceConfigMessage* request, Result* reply) {
  return Answer("SetCurrentChildDeviceConfig", reply, [&] {
    CheckPresent(request->has_current_child_device_config(), "current_child_device_config");
    CheckCurrentChildDeviceConfig(request->current_child_device_config());
    // This shares configs_ with the per-child config procedures but is a separate operation with
    // its own input check, so a rule added to CheckChildDeviceConfig does not by itself apply
    // here.
    configs_.SetCurrentChildDeviceConfig(request->current_child_device_config(),
                                         CancelCheck(context));
  });
}

}  // namespace tessaro_sensor_agent
