/*
 * Wraps calls to the agent's service as plain methods that return nothing and throw on failure.
 * Each one fills a request, sends it through CallWithDeadline on the shared stub_, and hands the
 * reply to ExpectOk. A normal return therefore means that the agent answered and its reply was ok.
 */
#include "service_clients/agent_client.h"

#include "service_clients/service_paths.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Stub = pb::SensorDataSource::Stub;

}  // namespace

// endpoint_ is declared before stub_ and so is built first; the channel needs it.
AgentClient::AgentClient(const std::string& service_directory)
    : endpoint_{"the agent", AgentSocketPath(TrustedServiceDirectory(service_directory))},
      stub_(pb::SensorDataSource::NewStub(NewChannel(endpoint_))) {}

// A call can succeed in transport and still carry a refusal; its status code and reason go into
// the exception, with the procedure's name.
void AgentClient::ExpectOk(const char* procedure, const pb::ResultMessage& reply) const {
  if (!reply.ok()) throw Refusal(endpoint_, procedure, reply.status_code(), reply.reason());
}

void AgentClient::RegisterSink(const std::string& name,
                               const std::vector<pb::SensorDataFeature>& features) {
  pb::SensorDataSinkMessage request;
  request.set_name(name);
  for (pb::SensorDataFeature feature : features) request.add_features(feature);
  ExpectOk("RegisterSink",
           CallWithDeadline(endpoint_, "RegisterSink", *stub_, &Stub::RegisterSink, request));
}

void AgentClient::Unregister(const std::string& name) {
  pb::ApplicationMessage request;
  request.set_name(name);
  ExpectOk("Unregister",
           CallWithDeadline(endpoint_, "Unregister", *stub_, &Stub::Unregister, request));
}

void AgentClient::NotifyChildDeviceConfigChanged(std::uint32_t child_number) {
  pb::ChildDeviceConfigChangedMessage request;
  request.set_child_number(child_number);
  ExpectOk("NotifyChildDeviceConfigChanged",
           CallWithDeadline(endpoint_, "NotifyChildDeviceConfigChanged", *stub_,
                            &Stub::NotifyChildDeviceConfigChanged, request));
}

// The name passed as text is the one that errors show, so it matches the stub's method.
void AgentClient::NofityChildDeviceSensorCorrectionConfigChanged(const std::string& serial_number) {
  pb::ChildDeviceSensorCorrectionConfigChangedMessage request;
  request.set_serial_number(serial_number);
  ExpectOk("NofityChildDeviceSensorCorrectionConfigChanged",
           CallWithDeadline(endpoint_, "NofityChildDeviceSensorCorrectionConfigChanged", *stub_,
                            &Stub::NofityChildDeviceSensorCorrectionConfigChanged, request));
}

}  // namespace tessaro_sensor_agent::sensorctl
