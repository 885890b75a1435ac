/*
 * Stores and reads the device records as rows of three tables. The platform and the parent device
 * each have a single row with id 1, while child devices are keyed by serial number. Writes hand a
 * lambda to the committer together with the caller's cancel check; reads borrow a connection from
 * the pool and copy the columns into the message before giving it back. Table names carry the
 * main. prefix because SQLite would otherwise prefer a temporary table of the same name on that
 * connection.
 */
#include "database_service/device_records.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// The columns that ReadChildDevice reads, in its order.
#define SELECT_CHILD_DEVICE                                                                 \
  "SELECT serial_number, child_number, firmware_major, firmware_minor, online, node_type, " \
  "repeater_child_number FROM main.child_device "

// Columns are read by position, so SELECT_CHILD_DEVICE and these indexes must change together.
// Numbers are stored as signed 64-bit integers, so a 32-bit value such as 4294967295 comes back
// unchanged. node_type is the enum's number, so renumbering the enum would change the meaning of
// rows already stored.
void ReadChildDevice(const Statement& row, pb::ChildDevice* device) {
  device->set_serial_number(row.ColumnText(0));
  device->set_child_number(static_cast<std::uint32_t>(row.ColumnInt64(1)));
  device->mutable_firmware_version()->set_major(static_cast<std::uint32_t>(row.ColumnInt64(2)));
  device->mutable_firmware_version()->set_minor(static_cast<std::uint32_t>(row.ColumnInt64(3)));
  device->set_online(row.ColumnInt64(4) != 0);
  device->set_node_type(static_cast<pb::NodeType>(row.ColumnInt64(5)));
  device->set_repeater_child_number(static_cast<std::uint32_t>(row.ColumnInt64(6)));
}

}  // namespace

void DeviceRecords::SetPlatformDevice(const pb::PlatformDevice& device,
                                      const Cancelled& cancelled) {
  committer_.Write(
      [&](SqliteConnection& db) {
        // The constant id 1 keeps the table at one row: the first call inserts, and a later one
        // conflicts on id and overwrites the serial number.
        db.Prepare(
              "INSERT INTO main.platform_device (id, serial_number) VALUES (1, ?1) "
              "ON CONFLICT (id) DO UPDATE SET serial_number = excluded.serial_number")
            .Bind(1, device.serial_number())
            .Run();
      },
      cancelled);
}

bool DeviceRecords::GetPlatformDevice(pb::PlatformDevice* device) {
  return pool_.Read([&](SqliteConnection& db) {
    Statement row = db.Prepare("SELECT serial_number FROM main.platform_device WHERE id = 1");
    // On a miss `device` is left as the caller passed it.
    if (!row.Step()) return false;
    device->set_serial_number(row.ColumnText(0));
    return true;
  });
}

void DeviceRecords::SetParentDevice(const pb::ParentDevice& device, const Cancelled& cancelled) {
  committer_.Write(
      [&](SqliteConnection& db) {
        // Every column but id is repeated in the update list. A new column left out there would be
        // stored by the first write and then keep its old value on later ones.
        db.Prepare(
              "INSERT INTO main.parent_device (id, serial_number, firmware_major, firmware_minor, "
              "pan_id, channel_group_number) VALUES (1, ?1, ?2, ?3, ?4, ?5) "
              "ON CONFLICT (id) DO UPDATE SET serial_number = excluded.serial_number, "
              "firmware_major = excluded.firmware_major, "
              "firmware_minor = excluded.firmware_minor, pan_id = excluded.pan_id, "
              "channel_group_number = excluded.channel_group_number")
            .Bind(1, device.serial_number())
            .Bind(2, static_cast<std::int64_t>(device.firmware_version().major()))
            .Bind(3, static_cast<std::int64_t>(device.firmware_version().minor()))
            .Bind(4, static_cast<std::int64_t>(device.pan_id()))
            .Bind(5, static_cast<std::int64_t>(device.channel_group_number()))
            .Run();
      },
      cancelled);
}

bool DeviceRecords::GetParentDevice(pb::ParentDevice* device) {
  return pool_.Read([&](SqliteConnection& db) {
    Statement row = db.Prepare(
        "SELECT serial_number, firmware_major, firmware_minor, pan_id, channel_group_number "
        "FROM main.parent_device WHERE id = 1");
    if (!row.Step()) return false;
    device->set_serial_number(row.ColumnText(0));
    // This creates the firmware version even when both numbers are 0, so a record written without
    // a version reads back with version 0.0 present.
    device->mutable_firmware_version()->set_major(static_cast<std::uint32_t>(row.ColumnInt64(1)));
    device->mutable_firmware_version()->set_minor(static_cast<std::uint32_t>(row.ColumnInt64(2)));
    device->set_pan_id(static_cast<std::uint32_t>(row.ColumnInt64(3)));
    device->set_channel_group_number(static_cast<std::uint32_t>(row.ColumnInt64(4)));
    return true;
  });
}

void DeviceRecords::SetChildDevice(const pb::ChildDevice& device, const Cancelled& cancelled) {
  // Taken before the write is queued, so updated_at tells when the call was made and not when its
  // group was committed.
  const std::int64_t now = clock_();
  committer_.Write(
      [&](SqliteConnection& db) {
        // The upsert below resolves conflicts on serial_number only, so another holder of the
        // child number has to go first. If A holds 7 and B is stored with 7, A's row is deleted
        // and B's inserted. If A is stored again with 7, the <> test spares its row and the upsert
        // updates it. Both statements run in one lambda, so the number is not left without a
        // holder if the second fails.
        db.Prepare("DELETE FROM main.child_device WHERE child_number = ?1 AND serial_number <> ?2")
            .Bind(1, static_cast<std::int64_t>(device.child_number()))
            .Bind(2, device.serial_number())
            .Run();
        // updated_at is set on every write, even when nothing else differs. SELECT_CHILD_DEVICE
        // does not read it, so it does not appear in the messages.
        db.Prepare(
              "INSERT INTO main.child_device (serial_number, child_number, firmware_major, "
              "firmware_minor, online, node_type, repeater_child_number, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
              "ON CONFLICT (serial_number) DO UPDATE SET child_number = excluded.child_number, "
              "firmware_major = excluded.firmware_major, "
              "firmware_minor = excluded.firmware_minor, online = excluded.online, "
              "node_type = excluded.node_type, "
              "repeater_child_number = excluded.repeater_child_number, "
              "updated_at = excluded.updated_at")
            .Bind(1, device.serial_number())
            .Bind(2, static_cast<std::int64_t>(device.child_number()))
            .Bind(3, static_cast<std::int64_t>(device.firmware_version().major()))
            .Bind(4, static_cast<std::int64_t>(device.firmware_version().minor()))
            .Bind(5, static_cast<std::int64_t>(device.online() ? 1 : 0))
            .Bind(6, static_cast<std::int64_t>(device.node_type()))
            .Bind(7, static_cast<std::int64_t>(device.repeater_child_number()))
            .Bind(8, now)
            .Run();
      },
      cancelled);
}

bool DeviceRecords::GetChildDeviceBySerialNumber(const std::string& serial_number,
                                                 pb::ChildDevice* device) {
  return pool_.Read([&](SqliteConnection& db) {
    Statement row = db.Prepare(SELECT_CHILD_DEVICE "WHERE serial_number = ?1");
    row.Bind(1, serial_number);
    if (!row.Step()) return false;
    ReadChildDevice(row, device);
    return true;
  });
}

bool DeviceRecords::GetChildDeviceByChildNumber(std::uint32_t child_number,
                                                pb::ChildDevice* device) {
  return pool_.Read([&](SqliteConnection& db) {
    Statement row = db.Prepare(SELECT_CHILD_DEVICE "WHERE child_number = ?1");
    row.Bind(1, static_cast<std::int64_t>(child_number));
    if (!row.Step()) return false;
    ReadChildDevice(row, device);
    return true;
  });
}

void DeviceRecords::GetChildDeviceAll(
    google::protobuf::RepeatedPtrField<pb::ChildDevice>* devices) {
  pool_.Read([&](SqliteConnection& db) {
    // Rows are appended, so anything already in `devices` stays ahead of them, and an empty table
    // adds nothing.
    Statement row = db.Prepare(SELECT_CHILD_DEVICE "ORDER BY child_number");
    while (row.Step()) ReadChildDevice(row, devices->Add());
  });
}

}  // namespace tessaro_sensor_agent
