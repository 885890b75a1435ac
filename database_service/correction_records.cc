/*
 * Stores each device's corrections as one device row plus one row per list entry, numbered by
 * position. The device row alone decides whether a device has a record, which tells an empty list
 * from no list. Set replaces all entries in one Write, while Get and GetAll look up devices first
 * and then their entries within one snapshot.
 */
#include "database_service/correction_records.h"

#include <map>

#include "database_service/typed_value.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// ReadCorrection relies on this order. Column 0 serves GetAll, which needs it to find the owner;
// value_case and value come last because ReadTypedValue starts at column 5.
#define SELECT_CORRECTION                                                                      \
  "SELECT serial_number, device_class, product_id, endpoint_address, value_type, value_case, " \
  "value FROM main.sensor_correction "

void ReadCorrection(const Statement& row, pb::SensorCorrectionConfig* correction) {
  pb::Sensor* sensor = correction->mutable_sensor();
  sensor->set_device_class(static_cast<pb::SensorDeviceClass>(row.ColumnInt64(1)));
  sensor->set_product_id(static_cast<pb::SensorDeviceProductId>(row.ColumnInt64(2)));
  sensor->set_endpoint_address(static_cast<std::uint32_t>(row.ColumnInt64(3)));
  correction->set_value_type(static_cast<pb::SensorValueType>(row.ColumnInt64(4)));
  ReadTypedValue(row, 5, correction);
}

}  // namespace

void CorrectionRecords::Set(const pb::ChildDeviceSensorCorrectionConfig& config,
                            const Cancelled& cancelled) {
  const std::string& serial_number = config.serial_number();
  committer_.Write(
      [&](SqliteConnection& db) {
        // Written even when the list is empty, so Get later returns true with no entries. An
        // existing device row is kept as it is, since it has nothing to update here.
        db.Prepare(
              "INSERT INTO main.sensor_correction_device (serial_number) VALUES (?1) "
              "ON CONFLICT (serial_number) DO NOTHING")
            .Bind(1, serial_number)
            .Run();
        // Clears the whole old list before positions start again at 0; otherwise entries past the
        // end of a shorter new list would remain.
        db.Prepare("DELETE FROM main.sensor_correction WHERE serial_number = ?1")
            .Bind(1, serial_number)
            .Run();
        std::int64_t position = 0;
        for (const pb::SensorCorrectionConfig& correction : config.sensor_correction_configs()) {
          Statement insert = db.Prepare(
              "INSERT INTO main.sensor_correction (serial_number, position, device_class, "
              "product_id, "
              "endpoint_address, value_type, value_case, value) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
          insert.Bind(1, serial_number)
              .Bind(2, position++)
              .Bind(3, static_cast<std::int64_t>(correction.sensor().device_class()))
              .Bind(4, static_cast<std::int64_t>(correction.sensor().product_id()))
              .Bind(5, static_cast<std::int64_t>(correction.sensor().endpoint_address()))
              .Bind(6, static_cast<std::int64_t>(correction.value_type()));
          // Fills the parameters from ?7 on, value_case and value, which the chain above leaves
          // unbound; it must come before Run.
          BindTypedValue(insert, 7, correction);
          insert.Run();
        }
      },
      cancelled);
}

bool CorrectionRecords::Get(const std::string& serial_number,
                            pb::ChildDeviceSensorCorrectionConfig* config) {
  return pool_.Read([&](SqliteConnection& db) {
    ReadTransaction snapshot(db);
    {
      Statement device =
          db.Prepare("SELECT 1 FROM main.sensor_correction_device WHERE serial_number = ?1");
      device.Bind(1, serial_number);
      // Returns before config is touched. Past this point the result is true, even if the next
      // query finds no rows.
      if (!device.Step()) return false;
    }
    config->set_serial_number(serial_number);
    Statement row = db.Prepare(SELECT_CORRECTION "WHERE serial_number = ?1 ORDER BY position");
    row.Bind(1, serial_number);
    while (row.Step()) ReadCorrection(row, config->add_sensor_correction_configs());
    return true;
  });
}

void CorrectionRecords::GetAll(
    google::protobuf::RepeatedPtrField<pb::ChildDeviceSensorCorrectionConfig>* configs) {
  pool_.Read([&](SqliteConnection& db) {
    ReadTransaction snapshot(db);
    // Finds the message for each entry in the second query. The pointers stay valid as configs
    // grows, because RepeatedPtrField does not move its elements.
    std::map<std::string, pb::ChildDeviceSensorCorrectionConfig*> by_serial_number;
    {
      Statement device = db.Prepare(
          "SELECT serial_number FROM main.sensor_correction_device ORDER BY serial_number");
      while (device.Step()) {
        pb::ChildDeviceSensorCorrectionConfig* config = configs->Add();
        config->set_serial_number(device.ColumnText(0));
        by_serial_number[config->serial_number()] = config;
      }
    }
    // Ordering by position within a serial number lets the loop simply append. Entries whose
    // device row is absent find no owner and are left out.
    Statement row = db.Prepare(SELECT_CORRECTION "ORDER BY serial_number, position");
    while (row.Step()) {
      auto owner = by_serial_number.find(row.ColumnText(0));
      if (owner != by_serial_number.end()) {
        ReadCorrection(row, owner->second->add_sensor_correction_configs());
      }
    }
  });
}

bool CorrectionRecords::Delete(const std::string& serial_number, const Cancelled& cancelled) {
  bool deleted = false;
  committer_.Write(
      [&](SqliteConnection& db) {
        db.Prepare("DELETE FROM main.sensor_correction_device WHERE serial_number = ?1")
            .Bind(1, serial_number)
            .Run();
        // Must directly follow the delete, as sqlite3_changes covers only the latest statement. It
        // counts device rows, so deleting a device with an empty list still gives true.
        deleted = sqlite3_changes(db.handle()) > 0;
      },
      cancelled);
  return deleted;
}

}  // namespace tessaro_sensor_agent
