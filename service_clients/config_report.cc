/*
 * Reads the configuration last reported for a child device out of two database tables and prints
 * it as text. ReadReportedConfig fetches the main row, converts it with ReportedFromRow and then
 * adds the event configurations from their own table. PrintReportedConfig writes the state line
 * and leaves the shared fields to PrintChildDeviceConfig, which can also print a configuration
 * that comes from elsewhere.
 */
#include "service_clients/config_report.h"

#include "sensor_data_json/sensor_names.h"
#include "sensor_data_json/time_text.h"
#include "service_clients/config_values.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Ends in a space because the callers append their WHERE clause directly; ReportedFromRow looks
// the columns up by these names.
constexpr char kSelectReported[] =
    "SELECT serial_number, state, child_number, interval_of_measurement, tx_power_level, "
    "sensor_register_config, disable_periodic_measurement, final_sensor_register_config, "
    "updated_at FROM current_child_device_config ";

// A text column without a value becomes an empty string, which the printing functions show as
// "none" for the register configurations. The event configurations are not in this row and stay
// empty here.
ReportedConfig ReportedFromRow(const SqlRow& row) {
  ReportedConfig reported;
  pb::CurrentChildDeviceConfig& current = reported.current;
  current.set_serial_number(row.Text("serial_number").value_or(""));
  current.set_state(static_cast<pb::CurrentChildDeviceConfigState>(row.Integer("state")));
  current.set_final_sensor_register_config(row.Text("final_sensor_register_config").value_or(""));
  pb::ChildDeviceConfig& config = *current.mutable_child_device_config();
  config.set_child_number(static_cast<std::uint32_t>(row.Integer("child_number")));
  config.set_interval_of_measurement(
      static_cast<std::uint32_t>(row.Integer("interval_of_measurement")));
  config.set_tx_power_level(static_cast<pb::TxPowerLevel>(row.Integer("tx_power_level")));
  config.set_sensor_register_config(row.Text("sensor_register_config").value_or(""));
  config.set_disable_periodic_measurement(row.Integer("disable_periodic_measurement") != 0);
  reported.updated_at = row.Integer("updated_at");
  return reported;
}

}  // namespace

void PrintChildDeviceConfig(std::ostream& out, const pb::ChildDeviceConfig& config,
                            const std::string& indent) {
  const std::uint32_t interval = config.interval_of_measurement();
  out << indent << "interval of measurement: " << interval << " s";
  // Both numbers are shown when they differ, so the operator sees the stored value and the one in
  // effect.
  if (EffectiveIntervalSeconds(interval) != interval) {
    out << " (the agent uses " << EffectiveIntervalSeconds(interval) << " s)";
  }
  out << "\n"
      << indent << "tx power level: " << TxPowerLevelName(config.tx_power_level()) << "\n"
      << indent << "event configurations: " << EventConfigListText(config) << "\n"
      << indent << "register configuration: "
      << (config.sensor_register_config().empty() ? "none" : config.sensor_register_config())
      << "\n"
      << indent
      << "periodic measurement: " << (config.disable_periodic_measurement() ? "off" : "on") << "\n";
}

std::optional<ReportedConfig> ReadReportedConfig(DatabaseClient& database,
                                                 const ChildTarget& target) {
  // A serial number picks out the device itself. A child number may match reports of several
  // devices, so the newest by updated_at is taken; it is passed as text and cast for the
  // comparison.
  const std::vector<SqlRow> rows =
      target.device ? database.ExecuteSql(std::string(kSelectReported) + "WHERE serial_number = ?1",
                                          {target.device->serial_number()})
                    : database.ExecuteSql(std::string(kSelectReported) +
                                              "WHERE child_number = CAST(?1 AS INTEGER) "
                                              "ORDER BY updated_at DESC LIMIT 1",
                                          {std::to_string(target.child_number)});
  // Without a row there is nothing for rows.front() to return.
  if (rows.empty()) return std::nullopt;
  ReportedConfig reported = ReportedFromRow(rows.front());
  // Uses the serial number from the row just read, not from the target, which has none when only
  // the child number is known. Ordering by position makes the list come out in its stored order.
  const std::vector<SqlRow> events = database.ExecuteSql(
      "SELECT event_config FROM current_child_device_config_event WHERE serial_number = ?1 "
      "ORDER BY position",
      {reported.current.serial_number()});
  for (const SqlRow& event : events) {
    reported.current.mutable_child_device_config()->add_event_configs(
        static_cast<pb::SensorEventConfig>(event.Integer("event_config")));
  }
  return reported;
}

void PrintReportedConfig(std::ostream& out, const ReportedConfig& reported) {
  out << "configuration on the device: " << ConfigStateName(reported.current.state())
      << " (reported " << FormatLocalTime(reported.updated_at) << " for "
      << reported.current.serial_number() << ")\n";
  PrintChildDeviceConfig(out, reported.current.child_device_config(), "  ");
  // Printed here because it belongs to the report and is not a field of ChildDeviceConfig.
  const std::string& final_text = reported.current.final_sensor_register_config();
  out << "  final register configuration: " << (final_text.empty() ? "none" : final_text) << "\n";
}

}  // namespace tessaro_sensor_agent::sensorctl
