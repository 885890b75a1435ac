// A child device's sensor corrections as the agent applies them, and the
// entries that make the agent apply exactly the operator's corrections.
//
// The agent reads the stored entries in order on every conversion: an entry
// with a double value sets that quantity's correction, an entry without a
// value switches all of its chip's corrections off, and an entry that is
// simply left out changes nothing, so a removed entry would keep working in
// a running agent. The entries written here therefore start every chip the
// operator touched with an entry without value, followed by the values still
// wanted. Value object; one thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "database_service.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// A chip whose values the agent corrects, and the quantities it corrects.
struct CorrectionChip {
  tessaro_sensor_grpc_service::SensorDeviceProductId product;
  std::vector<tessaro_sensor_grpc_service::SensorDeviceClass> quantities;
};

const std::vector<CorrectionChip>& CorrectionChips();
const CorrectionChip* FindCorrectionChip(int product_id);

// adxl343, opt3001, si7021 or tmp117; throws std::invalid_argument.
tessaro_sensor_grpc_service::SensorDeviceProductId ParseCorrectionSensor(const std::string& text);
// acceleration-x, acceleration-y, acceleration-z, illuminance, temperature or
// humidity; throws std::invalid_argument.
tessaro_sensor_grpc_service::SensorDeviceClass ParseCorrectionQuantity(const std::string& text);
// The only chip that measures `quantity`; throws std::invalid_argument when
// several do (temperature).
tessaro_sensor_grpc_service::SensorDeviceProductId ChipOfQuantity(
    tessaro_sensor_grpc_service::SensorDeviceClass quantity);
// Throws std::invalid_argument when the chip does not correct `quantity`.
void CheckChipQuantity(tessaro_sensor_grpc_service::SensorDeviceProductId product,
                       tessaro_sensor_grpc_service::SensorDeviceClass quantity);

struct CorrectionKey {
  int product;
  int quantity;
  bool operator<(const CorrectionKey& other) const {
    return product != other.product ? product < other.product : quantity < other.quantity;
  }
};

class Corrections {
 public:
  // The corrections in effect after the agent applied `config`'s entries.
  static Corrections FromConfig(
      const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config);

  const std::map<CorrectionKey, double>& values() const { return values_; }
  // Why stored entries have no effect, one text per entry.
  const std::vector<std::string>& ignored() const { return ignored_; }

  void Set(int product, int quantity, double offset);
  void ClearAll();
  void ClearChip(int product);
  void ClearQuantity(int product, int quantity);

  // The entries to store for `serial_number` (see the top of this file);
  // entries for other products are kept as they were.
  tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig ToConfig(
      const std::string& serial_number) const;

 private:
  void Apply(int position, const tessaro_sensor_grpc_service::SensorCorrectionConfig& entry);

  std::map<CorrectionKey, double> values_;
  // Chips whose entries are rewritten.
  std::set<int> touched_chips_;
  std::vector<tessaro_sensor_grpc_service::SensorCorrectionConfig> other_entries_;
  std::vector<std::string> ignored_;
};

}  // namespace tessaro_sensor_agent::sensorctl
