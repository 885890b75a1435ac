// Requests the service refuses: each answers STATUS_CODE_INVALID_MESSAGE
// with a reason naming the field, and stores nothing.
#include <functional>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using InputCheckTest = ServiceTest;

// One row of the table: name labels a failure, send makes the call and hands back the reply, and
// reason_part must occur somewhere in the reply's reason. The std::function lets rows for
// different stub methods share one type.
struct BadRequest {
  const char* name;
  std::function<pb::ResultMessage(Stub&)> send;
  const char* reason_part;
};

// Child number 1 is filled in before change runs, so a row that spoils another field is refused
// for that field and not for a missing number. Rows about the child number itself simply overwrite
// it.
pb::ChildDeviceConfigMessage ConfigWith(std::function<void(pb::ChildDeviceConfig*)> change) {
  pb::ChildDeviceConfigMessage message;
  message.mutable_child_device_config()->set_child_number(1);
  change(message.mutable_child_device_config());
  return message;
}

pb::ResultMessage SetConfig(Stub& stub, std::function<void(pb::ChildDeviceConfig*)> change) {
  return Call(stub, &Stub::SetChildDeviceConfig, ConfigWith(std::move(change)));
}

// The serial number is set and one correction entry is added before change gets that entry, so
// whatever change spoils is the sole reason for the refusal.
pb::ResultMessage SetCorrection(Stub& stub,
                                std::function<void(pb::SensorCorrectionConfig*)> change) {
  pb::ChildDeviceSensorCorrectionConfigMessage message;
  message.mutable_child_device_sensor_correction_config()->set_serial_number("NSC1");
  change(message.mutable_child_device_sensor_correction_config()->add_sensor_correction_configs());
  return Call(stub, &Stub::SetChildDeviceSensorCorrectionConfig, message);
}

// As with the corrections, the serial number is there from the start, which leaves the field set
// by change as the one at fault.
pb::ResultMessage SetCurrent(Stub& stub,
                             std::function<void(pb::CurrentChildDeviceConfig*)> change) {
  pb::CurrentChildDeviceConfigMessage message;
  message.mutable_current_child_device_config()->set_serial_number("NSC1");
  change(message.mutable_current_child_device_config());
  return Call(stub, &Stub::SetCurrentChildDeviceConfig, message);
}

// Rows spoil one thing at a time, so that the expected reason is unambiguous. The child number is
// tried at 0, at 256 and at 4294967295, the largest 32-bit unsigned value; the last would show as
// -1 if it were handled as a signed number, and the reason must print it unsigned.
const BadRequest kBadRequests[] = {
    {"register text with a bad digit",
     [](Stub& s) {
       // This is the text 0101800104800A0700, accepted further down, with its ninth digit replaced
       // by G.
       return SetConfig(s, [](auto* c) { c->set_sensor_register_config("01018001G4800A0700"); });
     },
     "sensor_register_config is not a register list"},
    {"register text cut short",
     [](Stub& s) {
       // The accepted text without its last two digits: the length is still even, so it is the
       // list itself that ends too early.
       return SetConfig(s, [](auto* c) { c->set_sensor_register_config("0101800104800A07"); });
     },
     "sensor_register_config is not a register list"},
    {"register text with characters after the list",
     [](Stub& s) {
       // The accepted text with two more digits. The list parses to its end, and what is left over
       // gets a reason of its own.
       return SetConfig(s, [](auto* c) { c->set_sensor_register_config("0101800104800A070000"); });
     },
     "characters follow the list"},
    {"register text of odd length",
     [](Stub& s) { return SetConfig(s, [](auto* c) { c->set_sensor_register_config("0"); }); },
     "sensor_register_config is not a register list"},
    {"tx power level out of range",
     [](Stub& s) {
       // The cast puts a number into the message that the service does not accept, so the range
       // check is exercised on the service's side of the call.
       return SetConfig(s,
                        [](auto* c) { c->set_tx_power_level(static_cast<pb::TxPowerLevel>(3)); });
     },
     "tx_power_level is out of range: 3"},
    {"event config out of range",
     [](Stub& s) {
       return SetConfig(
           s, [](auto* c) { c->add_event_configs(static_cast<pb::SensorEventConfig>(11)); });
     },
     "event_configs is out of range: 11"},
    {"configuration of child number 0",
     [](Stub& s) { return SetConfig(s, [](auto* c) { c->set_child_number(0); }); },
     "child_number is out of range: 0"},
    {"configuration of child number 256",
     [](Stub& s) { return SetConfig(s, [](auto* c) { c->set_child_number(256); }); },
     "child_number is out of range: 256"},
    {"configuration of the largest child number",
     [](Stub& s) { return SetConfig(s, [](auto* c) { c->set_child_number(4294967295u); }); },
     "child_number is out of range: 4294967295"},
    {"missing configuration record",
     [](Stub& s) { return Call(s, &Stub::SetChildDeviceConfig, pb::ChildDeviceConfigMessage()); },
     "child_device_config is missing"},
    {"correction with a device class out of range",
     [](Stub& s) {
       return SetCorrection(s, [](auto* c) {
         c->mutable_sensor()->set_device_class(static_cast<pb::SensorDeviceClass>(20));
       });
     },
     "sensor.device_class is out of range: 20"},
    {"correction with a value type out of range",
     [](Stub& s) {
       // Enum fields are signed, so a negative number can arrive too; a check against the upper
       // bound alone would let -1 through.
       return SetCorrection(
           s, [](auto* c) { c->set_value_type(static_cast<pb::SensorValueType>(-1)); });
     },
     "value_type is out of range: -1"},
    {"correction without serial number",
     [](Stub& s) {
       pb::ChildDeviceSensorCorrectionConfigMessage m;
       // Calling the mutable accessor is enough to make the record present, though empty. Without
       // this line the request would lack the record altogether, which is a different error from
       // an empty serial number.
       m.mutable_child_device_sensor_correction_config();
       return Call(s, &Stub::SetChildDeviceSensorCorrectionConfig, m);
     },
     "serial_number is empty"},
    {"current config state out of range",
     [](Stub& s) {
       return SetCurrent(
           s, [](auto* c) { c->set_state(static_cast<pb::CurrentChildDeviceConfigState>(6)); });
     },
     "state is out of range: 6"},
    {"current config with a bad final register text",
     [](Stub& s) {
       // Two characters, so the length is even and the refusal comes from the digits.
       return SetCurrent(s, [](auto* c) { c->set_final_sensor_register_config("ZZ"); });
     },
     "final_sensor_register_config is not a register list"},
    {"child device without serial number",
     [](Stub& s) {
       pb::ChildDeviceMessage m;
       // Setting the child number makes the record present, which leaves the serial number as the
       // thing that is missing.
       m.mutable_child_device()->set_child_number(1);
       return Call(s, &Stub::SetChildDevice, m);
     },
     "serial_number is empty"},
    {"child device node type out of range",
     [](Stub& s) {
       pb::ChildDeviceMessage m;
       m.mutable_child_device()->set_serial_number("NSC1");
       m.mutable_child_device()->set_node_type(static_cast<pb::NodeType>(2));
       return Call(s, &Stub::SetChildDevice, m);
     },
     "node_type is out of range: 2"},
    {"platform device without serial number",
     [](Stub& s) {
       pb::PlatformDeviceMessage m;
       m.mutable_platform_device();
       return Call(s, &Stub::SetPlatformDevice, m);
     },
     "serial_number is empty"},
    {"parent device without serial number",
     [](Stub& s) {
       pb::ParentDeviceMessage m;
       // Any field would do here: it makes the record present while its serial number stays empty.
       m.mutable_parent_device()->set_pan_id(1);
       return Call(s, &Stub::SetParentDevice, m);
     },
     "serial_number is empty"},
    {"application without name",
     [](Stub& s) { return Call(s, &Stub::CreateApplicationConfig, pb::ApplicationMessage()); },
     "name is empty"},
    {"application config without name",
     [](Stub& s) {
       pb::ApplicationConfigMessage m;
       // The JSON is valid, so the empty name is the only ground for refusing.
       m.mutable_application_config()->set_config_json("{}");
       return Call(s, &Stub::SetApplicationConfig, m);
     },
     "name is empty"},
};

// The whole table runs against one service, and the tables are counted once at the end. A row
// stored by any of the requests therefore fails the last check, but that check does not tell which
// request it was.
TEST_F(InputCheckTest, InvalidRequestIsRefusedAndNothingIsStored) {
  for (const BadRequest& bad : kBadRequests) {
    pb::ResultMessage reply = bad.send(*stub_);
    EXPECT_FALSE(reply.ok()) << bad.name;
    EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_INVALID_MESSAGE) << bad.name;
    EXPECT_NE(reply.reason().find(bad.reason_part), std::string::npos)
        << bad.name << ": " << reply.reason();
  }
  // Counts cannot be negative, so a sum of 0 means that all seven tables are empty. A table that a
  // new kind of request writes to has to be added to the sum.
  EXPECT_EQ(
      Query("SELECT (SELECT count(*) FROM platform_device) + (SELECT count(*) FROM parent_device)"
            " + (SELECT count(*) FROM child_device) + (SELECT count(*) FROM child_device_config)"
            " + (SELECT count(*) FROM sensor_correction_device)"
            " + (SELECT count(*) FROM current_child_device_config)"
            " + (SELECT count(*) FROM application_config) AS n"),
      "[{\"n\":0}]");
}

TEST_F(InputCheckTest, GettersRefuseAnEmptyKey) {
  // A string field that was never set reads as empty in protobuf, so the default message stands
  // for a caller that forgot the key. It must be told that the request is invalid, not that
  // nothing was found.
  pb::SerialNumberMessage empty_serial;
  EXPECT_EQ(Call(&Stub::GetChildDeviceBySerialNumber, empty_serial).status_code(),
            pb::STATUS_CODE_INVALID_MESSAGE);
  EXPECT_EQ(Call(&Stub::GetChildDeviceSensorCorrectionConfig, empty_serial).status_code(),
            pb::STATUS_CODE_INVALID_MESSAGE);
  EXPECT_EQ(Call(&Stub::GetApplicationConfig, pb::ApplicationMessage()).status_code(),
            pb::STATUS_CODE_INVALID_MESSAGE);
}

TEST_F(InputCheckTest, RegisterTextsTheAgentWritesAreAccepted) {
  // The empty text is accepted as well, and the third and fourth texts differ only in the case of
  // one hex digit.
  for (const char* text :
       {"", "00", "0101800104800A0700", "0101800104800a0700",
        "070000000820BF02000D000000018000000280000003800000048000000580000006800000"}) {
    // All the texts go to child number 1, which SetConfig fills in, so from the second on they
    // meet a configuration that is already stored.
    EXPECT_TRUE(SetConfig(*stub_, [&](auto* c) { c->set_sensor_register_config(text); }).ok())
        << text;
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
