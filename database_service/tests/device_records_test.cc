// Platform, parent and child device records through the real service.
#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using DeviceRecordsTest = ServiceTest;

// Gives an online repeater in which only the serial number and child number vary. Calling it again
// with the same arguments yields the expected record for a comparison.
pb::ChildDevice MakeChild(const std::string& serial_number, std::uint32_t child_number) {
  pb::ChildDevice device;
  device.set_serial_number(serial_number);
  device.set_child_number(child_number);
  device.mutable_firmware_version()->set_major(2);
  device.mutable_firmware_version()->set_minor(14);
  device.set_online(true);
  device.set_node_type(pb::NODE_TYPE_REPEATER);
  device.set_repeater_child_number(7);
  return device;
}

// Depends on the fixture starting with no device records, so nothing may be stored before these
// calls. The getters for a single record must answer not found with a reason, while the list
// getter must succeed with no entries.
TEST_F(DeviceRecordsTest, GettersAnswerNotFoundBeforeAnythingIsStored) {
  pb::PlatformDeviceResultMessage platform = Call(&Stub::GetPlatformDevice, pb::VoidMessage());
  EXPECT_FALSE(platform.ok());
  EXPECT_EQ(platform.status_code(), pb::STATUS_CODE_NOT_FOUND);
  EXPECT_FALSE(platform.reason().empty());
  EXPECT_EQ(Call(&Stub::GetParentDevice, pb::VoidMessage()).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  pb::SerialNumberMessage serial;
  serial.set_serial_number("NSX0000000001");
  EXPECT_EQ(Call(&Stub::GetChildDeviceBySerialNumber, serial).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  pb::ChildNumberMessage number;
  number.set_child_number(3);
  EXPECT_EQ(Call(&Stub::GetChildDeviceByChildNumber, number).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  // A list is never "not found": the agent treats an error as fatal at start.
  pb::ChildDeviceAllResultMessage all = Call(&Stub::GetChildDeviceAll, pb::VoidMessage());
  EXPECT_TRUE(all.ok());
  EXPECT_EQ(all.status_code(), pb::STATUS_CODE_OK);
  EXPECT_EQ(all.reason(), "OK");
  EXPECT_EQ(all.child_devices_size(), 0);
}

TEST_F(DeviceRecordsTest, PlatformAndParentDeviceReadBackAsLastWritten) {
  pb::PlatformDeviceMessage platform;
  platform.mutable_platform_device()->set_serial_number("NSX0123456789");
  EXPECT_TRUE(Call(&Stub::SetPlatformDevice, platform).ok());
  // The getter takes no key, so there is one platform device to return. Writing a second serial
  // number must replace the first, and the read below expects the later one.
  platform.mutable_platform_device()->set_serial_number("NSX9876543210");
  pb::ResultMessage set = Call(&Stub::SetPlatformDevice, platform);
  EXPECT_TRUE(set.ok());
  EXPECT_EQ(set.status_code(), pb::STATUS_CODE_OK);
  EXPECT_EQ(set.reason(), "OK");
  pb::PlatformDeviceResultMessage got = Call(&Stub::GetPlatformDevice, pb::VoidMessage());
  ASSERT_TRUE(got.ok()) << got.reason();
  EXPECT_TRUE(Same(got.platform_device(), platform.platform_device()));

  pb::ParentDeviceMessage parent;
  pb::ParentDevice* device = parent.mutable_parent_device();
  device->set_serial_number("NSP0000000042");
  device->mutable_firmware_version()->set_major(1);
  device->mutable_firmware_version()->set_minor(9);
  device->set_pan_id(0xBEEF);
  // The largest 32-bit unsigned value, 2^32 - 1. Passing through a signed 32-bit integer on the
  // way to or from the database would turn it into -1.
  device->set_channel_group_number(4294967295u);
  EXPECT_TRUE(Call(&Stub::SetParentDevice, parent).ok());
  pb::ParentDeviceResultMessage got_parent = Call(&Stub::GetParentDevice, pb::VoidMessage());
  ASSERT_TRUE(got_parent.ok()) << got_parent.reason();
  // `device` still points into the request, which has not changed since it was sent, so it serves
  // as the expected record.
  EXPECT_TRUE(Same(got_parent.parent_device(), *device)) << got_parent.DebugString();
}

TEST_F(DeviceRecordsTest, ChildDeviceIsFoundBySerialNumberAndByChildNumber) {
  pb::ChildDeviceMessage request;
  *request.mutable_child_device() = MakeChild("NSC0000000001", 3);
  ASSERT_TRUE(Call(&Stub::SetChildDevice, request).ok());
  *request.mutable_child_device() = MakeChild("NSC0000000002", 1);
  // The second child differs from the first in its online flag and node type as well as its keys,
  // so an answer that mixes fields of the two records does not match.
  request.mutable_child_device()->set_online(false);
  request.mutable_child_device()->set_node_type(pb::NODE_TYPE_SENSOR);
  ASSERT_TRUE(Call(&Stub::SetChildDevice, request).ok());

  pb::SerialNumberMessage serial;
  serial.set_serial_number("NSC0000000001");
  pb::ChildDeviceResultMessage by_serial = Call(&Stub::GetChildDeviceBySerialNumber, serial);
  ASSERT_TRUE(by_serial.ok()) << by_serial.reason();
  EXPECT_TRUE(Same(by_serial.child_device(), MakeChild("NSC0000000001", 3)));

  pb::ChildNumberMessage number;
  number.set_child_number(1);
  pb::ChildDeviceResultMessage by_number = Call(&Stub::GetChildDeviceByChildNumber, number);
  ASSERT_TRUE(by_number.ok()) << by_number.reason();
  // `request` was last filled with the second child, the one with child number 1, so it is the
  // expected answer here. The first child has to be built again for the comparison above.
  EXPECT_TRUE(Same(by_number.child_device(), request.child_device()));

  pb::ChildDeviceAllResultMessage all = Call(&Stub::GetChildDeviceAll, pb::VoidMessage());
  // Must stop the test on a wrong size, since the next lines index both elements.
  ASSERT_EQ(all.child_devices_size(), 2);
  // The children were written with numbers 3 and then 1, so the order of writing would fail here.
  EXPECT_EQ(all.child_devices(0).child_number(), 1u);  // ordered by child number
  EXPECT_EQ(all.child_devices(1).child_number(), 3u);
}

// Two serial numbers are stored with the same child number, 5. The later write takes the number
// over, and the earlier device's record goes away entirely instead of staying without a number.
TEST_F(DeviceRecordsTest, ChildNumberBelongsToTheDeviceThatJoinedWithItLast) {
  pb::ChildDeviceMessage request;
  *request.mutable_child_device() = MakeChild("NSC0000000001", 5);
  ASSERT_TRUE(Call(&Stub::SetChildDevice, request).ok());
  *request.mutable_child_device() = MakeChild("NSC0000000002", 5);
  ASSERT_TRUE(Call(&Stub::SetChildDevice, request).ok());

  pb::ChildNumberMessage number;
  number.set_child_number(5);
  // Looking up by number must give the second device; two records sharing number 5 would make this
  // answer ambiguous.
  EXPECT_EQ(Call(&Stub::GetChildDeviceByChildNumber, number).child_device().serial_number(),
            "NSC0000000002");
  pb::SerialNumberMessage serial;
  serial.set_serial_number("NSC0000000001");
  // The first device can no longer be found by its own serial number either, although no delete
  // was called for it.
  EXPECT_EQ(Call(&Stub::GetChildDeviceBySerialNumber, serial).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  // One record is left after two successful writes, which confirms that the first was removed and
  // not just hidden from the lookups.
  EXPECT_EQ(Call(&Stub::GetChildDeviceAll, pb::VoidMessage()).child_devices_size(), 1);
}

}  // namespace
}  // namespace tessaro_sensor_agent
